// The secure elements of the simulated controller (SecureElements.h): the
// stack's WSE, W7816 and WUICC driver requests and the control side.
#include "DeviceInternal.h"

#include "opennfc/OpenNfc.h"

#include <algorithm>

namespace nfcdev {

namespace {

// An ISO SELECT by name is 00 A4 04 P2 Lc followed by Lc bytes of AID; isSelectByName leaves P2
// open.
constexpr uint8_t kClaIso = 0x00;
constexpr uint8_t kInsSelect = 0xA4;
constexpr uint8_t kSelectByName = 0x04;
// Length of the issuer security domain's scripted response before the status word, so the full
// answer is 28 + 2 = 30 bytes.
constexpr uint32_t kIsdResponseLength = 28;
// Index in that response at which a test's counter bytes replace the filler.
constexpr size_t kCounterOffset = 12;
constexpr uint32_t kMaxAid = 16;
// The response APDU of "instruction not supported" and "file not found".
const std::vector<uint8_t> kInsNotSupported{0x6D, 0x00};
const std::vector<uint8_t> kFileNotFound{0x6A, 0x82};
const std::vector<uint8_t> kSuccess{0x90, 0x00};

// A prefix rule ignores what follows its own bytes: 80 C2 matches 80 C2 00 00 as well. An exact
// rule needs the same length and content.
bool ruleMatches(const SeApduRule& rule, const std::vector<uint8_t>& command)
{
    // The size test has to come first, since std::equal would otherwise read past the end of a
    // shorter command.
    if (rule.prefix)
        return command.size() >= rule.command.size() &&
               std::equal(rule.command.begin(), rule.command.end(), command.begin());
    return rule.command == command;
}

// Writes the byte count as a word and then the bytes, so an empty vector still gives a readable
// answer, the word 0.
void putLengthPrefixed(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes)
{
    putWord(out, static_cast<uint32_t>(bytes.size()));
    out->insert(out->end(), bytes.begin(), bytes.end());
}

// The leading size test guards the reads of bytes 0 to 4. The last one proves that the whole AID
// is there, which eseRespond relies on when it cuts the AID out; bytes after the AID are accepted.
bool isSelectByName(const std::vector<uint8_t>& command)
{
    return command.size() >= 5 && command[0] == kClaIso && command[1] == kInsSelect && command[2] == kSelectByName &&
           command.size() >= 5u + command[4];
}

} // namespace

// Builds an applet with a single prefix rule, so the bytes a caller sends after 80 50 00 00 08
// don't change the answer. The answer is filler with the counter laid over it and ends with 90 00.
SeApplet issuerSecurityDomain(std::vector<uint8_t> selectStatus, std::vector<uint8_t> counter)
{
    SeApplet isd;
    isd.aid = kIsdAid;
    isd.selectResponse = std::move(selectStatus);
    std::vector<uint8_t> response(kIsdResponseLength, 0x11);
    // Counter bytes that would run past the response are dropped. A two-byte counter lands at 12
    // and 13; at most 28 - 12 = 16 bytes fit.
    for (size_t i = 0; i < counter.size() && kCounterOffset + i < response.size(); ++i)
        response[kCounterOffset + i] = counter[i];
    response.insert(response.end(), kSuccess.begin(), kSuccess.end());
    isd.rules.push_back(SeApduRule{{0x80, 0x50, 0x00, 0x00, 0x08}, response, true});
    return isd;
}

// Scripts a dialogue in which a client asks for the number of wipe APDUs, fetches them by index
// and can then send them. For one wipe APDU, 80 C2 answers 01 90 00 and 80 C3 00 00 00 answers
// that APDU followed by 90 00.
SeApplet lockApplet(const std::vector<std::vector<uint8_t>>& wipeApdus)
{
    SeApplet applet;
    applet.aid = kLockAppletAid;
    applet.rules.push_back(SeApduRule{{0x80, 0xC2}, {static_cast<uint8_t>(wipeApdus.size()), 0x90, 0x00}, true});
    for (size_t i = 0; i < wipeApdus.size(); ++i) {
        std::vector<uint8_t> response = wipeApdus[i];
        response.insert(response.end(), kSuccess.begin(), kSuccess.end());
        applet.rules.push_back(SeApduRule{{0x80, 0xC3, static_cast<uint8_t>(i), 0x00, 0x00}, response, false});
    }
    // The wipe APDUs are accepted by this same applet, each as an exact rule. They only answer
    // success; no state of the element changes.
    for (const std::vector<uint8_t>& apdu : wipeApdus)
        applet.rules.push_back(SeApduRule{apdu, kSuccess, false});
    applet.rules.push_back(SeApduRule{{0x80, 0xC6, 0x00, 0x00, 0x00}, kSuccess, false});
    return applet;
}

// Finds the exact rule for a command or creates one that answers 90 00, for the caller to adjust.
// The reference points into applet.rules, so adding another rule can invalidate it.
SeApduRule& appletRule(SeApplet& applet, const std::vector<uint8_t>& command)
{
    for (SeApduRule& rule : applet.rules)
        if (!rule.prefix && rule.command == command)
            return rule;
    // Inserted at the front because eseRespond takes the first match; behind a prefix rule that
    // covers the same command it would not be reached.
    applet.rules.insert(applet.rules.begin(), SeApduRule{command, kSuccess, false});
    return applet.rules.front();
}

// Under m_mutex: the response of the eSE to a command on a connection or
// channel that exists.
std::vector<uint8_t> NfcDevice::eseRespond(uint32_t handle, const std::vector<uint8_t>& command)
{
    // operator[] would create an entry for an unknown handle, hence the precondition that the
    // handle exists.
    SeChannel& channel = m_seHandles[handle];
    if (isSelectByName(command)) {
        // Takes Lc bytes after the five header bytes: 00 A4 04 00 02 A0 01 00 gives the AID A0 01,
        // and the final 00 is ignored. The AID must match in full, not just in part.
        std::vector<uint8_t> aid(command.begin() + 5, command.begin() + 5 + command[4]);
        for (size_t i = 0; i < m_ese.applets.size(); ++i) {
            if (m_ese.applets[i].aid == aid) {
                channel.applet = static_cast<int32_t>(i);
                return m_ese.applets[i].selectResponse;
            }
        }
        // A failed SELECT leaves channel.applet as it was, so later commands still go to the
        // applet selected before.
        return kFileNotFound;
    }
    // A negative index means that no applet is selected. The upper bound matters because setEse
    // can install a shorter applet list while handles are open.
    if (channel.applet < 0 || static_cast<size_t>(channel.applet) >= m_ese.applets.size())
        return kInsNotSupported;
    // Rules are tried in list order and the first match answers.
    for (const SeApduRule& rule : m_ese.applets[static_cast<size_t>(channel.applet)].rules)
        if (ruleMatches(rule, command))
            return rule.response;
    return kInsNotSupported;
}

// Removes the connections and channels that a given stack connection owns. It takes no lock
// itself, so the caller has to hold m_mutex.
void NfcDevice::dropSecureElementState(const std::shared_ptr<Connection>& connection)
{
    // erase returns the next iterator, which keeps the loop valid while entries disappear.
    for (auto it = m_seHandles.begin(); it != m_seHandles.end();)
        it = it->second.owner == connection->number ? m_seHandles.erase(it) : std::next(it);
}

// The return value says whether the request is known at all; the outcome of a known request goes
// to *result. A refused request therefore still returns true. The caller holds m_mutex.
bool NfcDevice::answerSecureElement(const std::shared_ptr<Connection>& connection, int32_t request,
                                    const std::vector<uint8_t>& input, std::vector<uint8_t>* output, int32_t* result)
{
    *result = W_SUCCESS;
    // The first input word is the handle for requests on a connection or channel. Info, policy and
    // open requests require it to be 0.
    uint32_t handle = inputWord(input, 0);
    auto known = m_seHandles.find(handle);
    bool isHandle = known != m_seHandles.end();
    switch (request) {
    case kDriverSeGetInfo:
        if (handle != 0 || !m_ese.present) {
            *result = W_ERROR_BAD_PARAMETER;
            return true;
        }
        putWord(output, m_ese.present ? 1 : 0);
        putWord(output, m_ese.supportedProtocols);
        putWord(output, m_ese.capabilities);
        putWord(output, m_ese.volatilePolicy);
        putWord(output, m_ese.persistentPolicy);
        {
            // The text is cut before its length is written, so the length word matches the bytes
            // that follow.
            std::string text = m_ese.description.substr(0, kMaxSeDescription);
            putWord(output, static_cast<uint32_t>(text.size()));
            output->insert(output->end(), text.begin(), text.end());
        }
        return true;
    case kDriverSeSetPolicy: {
        uint32_t storage = inputWord(input, 1);
        uint32_t protocols = inputWord(input, 2);
        // At least one storage flag is needed, and nothing above the two combined is accepted.
        if (handle != 0 || storage == 0 || storage > (W_STORAGE_VOLATILE | W_STORAGE_PERSISTENT))
            *result = W_ERROR_BAD_PARAMETER;
        else if ((protocols & ~m_ese.supportedProtocols) != 0)
            *result = W_ERROR_FEATURE_NOT_SUPPORTED;
        // Both checks come before the first assignment, so a refused request changes neither
        // policy. One request may set both.
        if (*result != W_SUCCESS)
            return true;
        if (storage & W_STORAGE_VOLATILE)
            m_ese.volatilePolicy = protocols;
        if (storage & W_STORAGE_PERSISTENT)
            m_ese.persistentPolicy = protocols;
        return true;
    }
    case kDriverSeOpenConnection: {
        if (handle != 0 || !m_ese.present) {
            *result = W_ERROR_BAD_PARAMETER;
            return true;
        }
        bool force = inputWord(input, 1) != 0;
        // An entry whose connection field is 0 is a connection itself; a channel holds the handle
        // of its connection there.
        bool open = std::any_of(m_seHandles.begin(), m_seHandles.end(),
                                [](const auto& entry) { return entry.second.connection == 0; });
        if (open && !force) {
            *result = W_ERROR_EXCLUSIVE_REJECTED;
            return true;
        }
        // A forced open ends every connection and channel, whichever stack owns them; their
        // handles get W_ERROR_BAD_HANDLE from then on.
        m_seHandles.clear();
        // The counter isn't reset when the table is cleared, so an old handle isn't mistaken for
        // the new connection.
        uint32_t handleOut = kSeHandleBase | m_nextSeHandle++;
        SeChannel opened;
        opened.owner = connection->number;
        m_seHandles[handleOut] = opened;
        putWord(output, handleOut);
        return true;
    }
    case kDriverSeClose:
        if (!isHandle) {
            *result = W_ERROR_BAD_HANDLE;
        } else if (known->second.connection == 0) {
            // Closing a connection also removes the channels opened on it, which would otherwise
            // refer to a handle that is gone. Closing a channel removes that entry alone.
            for (auto it = m_seHandles.begin(); it != m_seHandles.end();)
                it = it->second.connection == handle || it->first == handle ? m_seHandles.erase(it) : std::next(it);
        } else {
            m_seHandles.erase(known);
        }
        return true;
    case kDriverSeGetAtr:
        // The ATR belongs to the connection, so a channel's handle is refused here.
        if (!isHandle || known->second.connection != 0)
            *result = W_ERROR_BAD_HANDLE;
        else
            putLengthPrefixed(output,
                              std::vector<uint8_t>(m_ese.atr.begin(),
                                                   m_ese.atr.begin() + std::min<size_t>(m_ese.atr.size(), kMaxSeAtr)));
        return true;
    case kDriverSeOpenChannel: {
        if (!isHandle || known->second.connection != 0) {
            *result = W_ERROR_BAD_HANDLE;
            return true;
        }
        // The AID is the rest of the input after the handle word. The min keeps the iterator in
        // range for shorter input, which then counts as an empty AID and is refused.
        std::vector<uint8_t> aid(input.begin() + std::min<size_t>(4, input.size()), input.end());
        if (aid.empty() || aid.size() > kMaxAid) {
            *result = W_ERROR_BAD_PARAMETER;
            return true;
        }
        for (size_t i = 0; i < m_ese.applets.size(); ++i) {
            if (m_ese.applets[i].aid == aid) {
                uint32_t channel = kSeHandleBase | m_nextSeHandle++;
                // The channel starts with its applet already selected, so commands work without a
                // SELECT. Its last response is empty until the first exchange.
                m_seHandles[channel] = SeChannel{connection->number, handle, static_cast<int32_t>(i), {}};
                putWord(output, channel);
                return true;
            }
        }
        *result = W_ERROR_ITEM_NOT_FOUND;
        return true;
    }
    case kDriverSeExchangeApdu: {
        if (!isHandle) {
            *result = W_ERROR_BAD_HANDLE;
            return true;
        }
        uint32_t capacity = inputWord(input, 1);
        // The command follows two words, the handle and the caller's capacity.
        std::vector<uint8_t> command(input.begin() + std::min<size_t>(8, input.size()), input.end());
        if (command.empty()) {
            *result = W_ERROR_BAD_PARAMETER;
            return true;
        }
        std::vector<uint8_t> response = eseRespond(handle, command);
        // Stored before the capacity check so that a response that doesn't fit isn't lost. With 30
        // bytes and a capacity of 16, the caller gets W_ERROR_BUFFER_TOO_SHORT and the word 30,
        // then fetches the bytes with kDriverSeGetResponse without running the command again.
        m_seHandles[handle].lastResponse = response;
        if (response.size() > capacity) {
            *result = W_ERROR_BUFFER_TOO_SHORT;
            putWord(output, static_cast<uint32_t>(response.size()));
            return true;
        }
        putLengthPrefixed(output, response);
        return true;
    }
    // Reading doesn't clear the stored response, so it can be fetched repeatedly until the next
    // exchange replaces it.
    case kDriverSeGetResponse:
        if (!isHandle)
            *result = W_ERROR_BAD_HANDLE;
        else
            putLengthPrefixed(output, known->second.lastResponse);
        return true;
    case kDriverSeTransactionAids:
        putLengthPrefixed(output, m_seTransactionAids);
        return true;
    default:
        // Requests not handled above are offered to the UICC; false from there means that neither
        // element knows the request.
        return answerUicc(request, input, output, result);
    }
}

// Under m_mutex: the UICC's requests.
bool NfcDevice::answerUicc(int32_t request, const std::vector<uint8_t>& input, std::vector<uint8_t>* output,
                           int32_t* result)
{
    *result = W_SUCCESS;
    uint32_t word = inputWord(input, 0);
    switch (request) {
    case kDriverUiccSlotInfo: {
        // Steps through the scripted statuses one per read and then stays on the last: three
        // statuses are read as 0, 1, 2, 2 and so on. An empty script reports 0.
        size_t index =
            std::min<size_t>(m_uicc.slotInfoReads, m_uicc.swpStatuses.empty() ? 0 : m_uicc.swpStatuses.size() - 1);
        ++m_uicc.slotInfoReads;
        putWord(output, m_uicc.swpStatuses.empty() ? 0 : m_uicc.swpStatuses[index]);
        return true;
    }
    case kDriverUiccSetAccessPolicy: {
        uint32_t storage = word;
        // The policy must have exactly kUiccPolicyBytes bytes after the storage word; shorter or
        // longer input changes nothing.
        if (storage == 0 || storage > (W_STORAGE_VOLATILE | W_STORAGE_PERSISTENT) ||
            input.size() != 4 + kUiccPolicyBytes) {
            *result = W_ERROR_BAD_PARAMETER;
            return true;
        }
        std::vector<uint8_t> policy(input.begin() + 4, input.end());
        if (storage & W_STORAGE_VOLATILE)
            m_uicc.volatilePolicy = policy;
        if (storage & W_STORAGE_PERSISTENT)
            m_uicc.persistentPolicy = policy;
        return true;
    }
    // Reads one storage at a time, so both flags together are refused, unlike in the set request.
    case kDriverUiccGetAccessPolicy:
        if (word == W_STORAGE_VOLATILE)
            *output = m_uicc.volatilePolicy;
        else if (word == W_STORAGE_PERSISTENT)
            *output = m_uicc.persistentPolicy;
        else
            *result = W_ERROR_BAD_PARAMETER;
        // Brings the answer to the fixed length, zero-filled where a policy is shorter, for
        // instance one that setUicc installed. This runs in the error case too.
        output->resize(kUiccPolicyBytes);
        return true;
    case kDriverUiccTransactionAid:
        putLengthPrefixed(output, m_uiccTransactionAid);
        return true;
    default:
        return false;
    }
}

// Replaces the whole element, policies included, but leaves open handles alone. Their applet
// indexes then refer to the new list.
void NfcDevice::setEse(EmbeddedSe ese)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ese = std::move(ese);
}

// Returns a copy, so changes to it reach the device only through setEse.
EmbeddedSe NfcDevice::ese() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ese;
}

// Also replaces the read count, and with it the position in the scripted slot statuses.
void NfcDevice::setUicc(Uicc uicc)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uicc = std::move(uicc);
}

Uicc NfcDevice::uicc() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uicc;
}

// The AIDs are stored before the event goes out, so a stack that asks for them on receiving it
// gets this transaction's. A later transaction overwrites them.
void NfcDevice::eseTransaction(uint32_t protocols, std::vector<uint8_t> aids)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cuts the raw bytes to the limit; shorter data isn't padded.
        aids.resize(std::min<size_t>(aids.size(), kMaxSeTransactionAids));
        m_seTransactionAids = std::move(aids);
    }
    broadcast(kEventSeTransaction, protocols);
}

// Works like eseTransaction, with the same size limit, but the event carries no protocols.
void NfcDevice::uiccTransaction(std::vector<uint8_t> aid)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        aid.resize(std::min<size_t>(aid.size(), kMaxSeTransactionAids));
        m_uiccTransactionAid = std::move(aid);
    }
    broadcast(kEventUiccTransaction, 0);
}

// Recovers the commands from the request log by dropping the handle and capacity words. It looks
// at the input alone, so exchanges that were refused can appear too.
std::vector<std::vector<uint8_t>> NfcDevice::eseApdus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::vector<uint8_t>> out;
    for (const LoggedRequest& entry : m_log)
        if (entry.request == kDriverSeExchangeApdu && entry.input.size() > 8)
            out.emplace_back(entry.input.begin() + 8, entry.input.end());
    return out;
}

// Opening a connection empties the table first, so this is 0 or 1.
size_t NfcDevice::eseConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_seHandles.begin(), m_seHandles.end(),
                                             [](const auto& entry) { return entry.second.connection == 0; }));
}

size_t NfcDevice::eseChannels() const
{
    // Each entry is either a connection or a channel, so the channels are what remains after the
    // connections.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seHandles.size() -
           static_cast<size_t>(std::count_if(m_seHandles.begin(), m_seHandles.end(),
                                             [](const auto& entry) { return entry.second.connection == 0; }));
}

} // namespace nfcdev
