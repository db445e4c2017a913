// Host card emulation in the RF world: the emulations the stacks open, with
// the parameters they gave, and the external reader's side of them
// (ExternalReader.h). A command the reader sends waits at its target until
// the target answers it or the reader sends the next one.
#include "nfcdev/NfcDevice.h"

#include "DeviceInternal.h"
#include "opennfc/OpenNfc.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace nfcdev {

namespace {

// Reads the open request's record (DriverProtocol.h) behind the id and the
// card type; false when it is short or of an unknown card type.
class RecordReader {
public:
    // Keeps a reference to the input, so the reader must not outlive the vector it was made from.
    explicit RecordReader(const std::vector<uint8_t>& input) : m_input(input) { }
    // Past the end of the input this gives 0 but still moves m_at on, so a single complete() after
    // the last field covers the whole record. With 10 input bytes the first call wants bytes 8 to
    // 11, gives 0 and leaves m_at at 12, and complete() is then false.
    uint32_t word()
    {
        uint32_t value = m_at + 4 <= m_input.size() ? getDriverU32(m_input.data() + m_at) : 0;
        m_at += 4;
        return value;
    }
    // Fills the whole of out, with zeros once the input has run out.
    void bytes(uint8_t* out, size_t length)
    {
        for (size_t i = 0; i < length; ++i, ++m_at)
            out[i] = m_at < m_input.size() ? m_input[m_at] : 0;
    }
    // Bytes left over behind the last field are accepted; a field that reached past the end is
    // not.
    bool complete() const { return m_at <= m_input.size(); }

private:
    const std::vector<uint8_t>& m_input;
    size_t m_at = 8;
};

// The reads must follow the order of the record, since the reader has no other way to find a
// field. Array fields travel at their full width whatever their length field says. The lengths
// themselves are left to checkRecord.
bool parseRecord(const std::vector<uint8_t>& input, WEmulConnectionInfo* info)
{
    info->cardType = static_cast<uint8_t>(inputWord(input, 1));
    RecordReader reader(input);
    if (info->cardType == NFC_PROP_ISO_14443_4_A) {
        WEmul14AInfo& a = info->a;
        a.atqa = static_cast<uint16_t>(reader.word());
        a.sak = static_cast<uint8_t>(reader.word());
        a.atsT0 = static_cast<uint8_t>(reader.word());
        reader.bytes(a.reserved, sizeof a.reserved);
        a.uidLength = static_cast<uint8_t>(reader.word());
        reader.bytes(a.uid, sizeof a.uid);
        a.applicationDataLength = reader.word();
        reader.bytes(a.applicationData, sizeof a.applicationData);
    } else if (info->cardType == NFC_PROP_ISO_14443_4_B) {
        WEmul14BInfo& b = info->b;
        b.afi = static_cast<uint8_t>(reader.word());
        b.atqbProtocolInfo = reader.word();
        reader.bytes(b.reserved, sizeof b.reserved);
        b.pupiLength = static_cast<uint8_t>(reader.word());
        reader.bytes(b.pupi, sizeof b.pupi);
        b.higherLayerResponseLength = reader.word();
        reader.bytes(b.higherLayerResponse, sizeof b.higherLayerResponse);
    } else {
        return false;
    }
    return reader.complete();
}

// Runs after parseRecord, which lets two card types through, so whatever is not type A is read as
// type B here. A length of the wrong form is a bad parameter, one over its array's limit is too
// large a buffer.
W_ERROR checkRecord(const WEmulConnectionInfo& info)
{
    if (info.cardType == NFC_PROP_ISO_14443_4_A) {
        uint8_t uid = info.a.uidLength;
        if (uid != 1 && uid != 4 && uid != 7 && uid != 10)
            return W_ERROR_BAD_PARAMETER;
        return info.a.applicationDataLength > W_EMUL_MAX_APPLICATION_DATA ? W_ERROR_BUFFER_TOO_LARGE : W_SUCCESS;
    }
    if (info.b.pupiLength != 0 && info.b.pupiLength != 4)
        return W_ERROR_BAD_PARAMETER;
    return info.b.higherLayerResponseLength > W_EMUL_MAX_HIGHER_LAYER_RESPONSE ? W_ERROR_BUFFER_TOO_LARGE : W_SUCCESS;
}

// Lays out the same four-word head as complete() does. The fourth word is the length of the
// payload there, and is 0 here because nothing follows.
std::vector<uint8_t> eventRecord(uint32_t kind, uint32_t id, uint32_t value)
{
    std::vector<uint8_t> record;
    putWord(&record, kind);
    putWord(&record, id);
    putWord(&record, value);
    putWord(&record, 0);
    return record;
}

using Slot = NfcDevice::EmulationWorld::Slot;

// The id comes from the stack, so two connections may use the same number and both parts must
// match. The pointer leads into world.slots and is void once a slot is added or erased.
Slot* findSlot(NfcDevice::EmulationWorld& world, const std::shared_ptr<NfcDevice::Connection>& connection, uint32_t id)
{
    for (Slot& slot : world.slots)
        if (slot.connection == connection && slot.emulation.id == id)
            return &slot;
    return nullptr;
}

// While nothing is selected targetConnection is null, which equals no slot's connection.
bool isTarget(const NfcDevice::EmulationWorld& world, const Slot& slot)
{
    return world.targetConnection == slot.connection && world.targetId == slot.emulation.id;
}

} // namespace

// Runs under m_mutex, called from answerSync. False means the request is not one of the emulation
// requests and the caller should offer it to the next world; a refused emulation request returns
// true with the error in result.
bool NfcDevice::answerEmulation(const std::shared_ptr<Connection>& connection, int32_t request,
                                const std::vector<uint8_t>& input, std::vector<uint8_t>* output, int32_t* result)
{
    EmulationWorld& world = *m_emulation;
    *result = W_SUCCESS;
    uint32_t id = inputWord(input, 0);
    switch (request) {
    case kDriverEmulationOpen: {
        HostEmulation emulation;
        emulation.connection = connection->number;
        emulation.id = id;
        if (!parseRecord(input, &emulation.info)) {
            *result = W_ERROR_BAD_PARAMETER;
            return true;
        }
        *result = checkRecord(emulation.info);
        if (*result != W_SUCCESS)
            return true;
        // One emulation per card type over all connections, so readerSelect has at most one slot
        // to find for a type. The second stack to open a type A card is refused until the first
        // closes its own or goes.
        bool taken = std::any_of(world.slots.begin(), world.slots.end(), [&](const Slot& slot) {
            return slot.emulation.info.cardType == emulation.info.cardType;
        });
        if (taken) {
            *result = W_ERROR_EXCLUSIVE_REJECTED;
            return true;
        }
        world.slots.push_back(Slot{connection, emulation});
        m_changed.notify_all();
        return true;
    }
    case kDriverEmulationClose:
    case kDriverEmulationAnswer:
    case kDriverEmulationMessage:
        break;
    default:
        return false;
    }
    // Closing, answering and fetching the command need an emulation this connection opened itself;
    // another stack's id is a bad handle.
    Slot* slot = findSlot(world, connection, id);
    if (slot == nullptr) {
        *result = W_ERROR_BAD_HANDLE;
        return true;
    }
    bool target = isTarget(world, *slot);
    if (request == kDriverEmulationClose) {
        // Closing the selected emulation ends the reader's session too: readerSend then fails
        // until readerSelect picks a target again.
        if (target) {
            world.targetConnection.reset();
            world.targetId = 0;
            world.commandWaiting = false;
        }
        // The slots lie in one vector, so the pointer difference is the index. slot is void after
        // the erase.
        world.slots.erase(world.slots.begin() + (slot - world.slots.data()));
        m_changed.notify_all();
        return true;
    }
    // Both remaining requests need a command that still waits. A second answer to the same command
    // ends here, since the first one cleared commandWaiting.
    if (!target || !world.commandWaiting) {
        *result = W_ERROR_BAD_STATE;
        return true;
    }
    if (request == kDriverEmulationAnswer) {
        // The answer is what follows the id word, and may be empty. The min keeps the start of the
        // range inside an input shorter than four bytes.
        world.answers.emplace_back(input.begin() + std::min<size_t>(4, input.size()), input.end());
        world.commandWaiting = false;
        m_changed.notify_all();
        return true;
    }
    // The size goes out before the check, so a stack whose buffer is too short learns how much to
    // offer. The command stays waiting and can be fetched again.
    putWord(output, static_cast<uint32_t>(world.command.size()));
    if (world.command.size() > inputWord(input, 1)) {
        *result = W_ERROR_BUFFER_TOO_SHORT;
        return true;
    }
    output->insert(output->end(), world.command.begin(), world.command.end());
    return true;
}

// Under m_mutex: a stack that went takes its emulations with it.
void NfcDevice::dropEmulationState(const std::shared_ptr<Connection>& connection)
{
    EmulationWorld& world = *m_emulation;
    // The target is cleared along with the slots, or readerSend would go on accepting commands for
    // a stack that is gone.
    if (world.targetConnection == connection) {
        world.targetConnection.reset();
        world.targetId = 0;
        world.commandWaiting = false;
    }
    std::erase_if(world.slots, [&](const Slot& slot) { return slot.connection == connection; });
}

std::vector<HostEmulation> NfcDevice::hostEmulations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<HostEmulation> out;
    for (const Slot& slot : m_emulation->slots) {
        out.push_back(slot.emulation);
        // The selected flag is worked out on the copy; the slots don't keep it up to date.
        out.back().selected = isTarget(*m_emulation, slot);
    }
    return out;
}

// Starts a new session on the first open emulation of the type, dropping a waiting command and
// answers left from an earlier one. False when no stack emulates the type.
bool NfcDevice::readerSelect(uint8_t cardType)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EmulationWorld& world = *m_emulation;
    for (Slot& slot : world.slots) {
        if (slot.emulation.info.cardType != cardType || slot.connection->closed)
            continue;
        world.targetConnection = slot.connection;
        world.targetId = slot.emulation.id;
        world.commandWaiting = false;
        world.answers.clear();
        deliver(slot.connection, eventRecord(kEventEmulation, slot.emulation.id, W_EMUL_EVENT_SELECTION));
        m_changed.notify_all();
        return true;
    }
    return false;
}

// Stores the command and tells the target about it; the event carries no bytes, and the stack
// fetches them with kDriverEmulationMessage. The announced length is passed on as given and may
// differ from the real size, which the fetch reports.
bool NfcDevice::readerSend(std::vector<uint8_t> command, uint32_t announced)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EmulationWorld& world = *m_emulation;
    if (world.targetConnection == nullptr || command.size() > kMaxEmulationMessage)
        return false;
    // A command still unanswered is given up.
    world.command = std::move(command);
    world.commandWaiting = true;
    deliver(world.targetConnection, eventRecord(kEventEmulationCommand, world.targetId, announced));
    return true;
}

// Takes the oldest answer not yet collected. The wait lets go of m_mutex, so the stack's thread
// can get in to store one. A timeout of 0 just looks.
std::optional<std::vector<uint8_t>> NfcDevice::readerAnswer(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    EmulationWorld& world = *m_emulation;
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !world.answers.empty(); }))
        return std::nullopt;
    std::vector<uint8_t> answer = std::move(world.answers.front());
    world.answers.erase(world.answers.begin());
    return answer;
}

void NfcDevice::readerEvent(uint32_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EmulationWorld& world = *m_emulation;
    if (world.targetConnection != nullptr)
        deliver(world.targetConnection, eventRecord(kEventEmulation, world.targetId, code));
}

// The event must go out before the target is cleared, because the target says where to send it.
// The slots stay, so the reader can come back with readerSelect.
void NfcDevice::readerLeave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EmulationWorld& world = *m_emulation;
    if (world.targetConnection != nullptr)
        deliver(world.targetConnection, eventRecord(kEventEmulation, world.targetId, W_EMUL_EVENT_DEACTIVATE));
    world.targetConnection.reset();
    world.targetId = 0;
    world.commandWaiting = false;
    world.answers.clear();
    m_changed.notify_all();
}

} // namespace nfcdev
