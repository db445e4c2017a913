// libFuzzer target of the NFC service's request switch: each input is a
// sequence of steps, each either a request of the protocol (or an id it does
// not list) handed to NFCBridge as the main thread hands it, or an event of
// the RF world (a card placed or removed, the field, a collision, the
// peer-to-peer peer coming, going, offering, connecting and sending, secure
// element transactions). The service runs in this process as tapwell runs
// it: the real stack with its event-loop thread on the simulated controller
// and world, every family initialised in start-up's order, the coarse
// timers ticking; only the JVM's channel is replaced by a bridge that keeps
// the notifications.
//
// Requests are written well formed from the input (NfcRequestLayouts.h):
// a request that runs short is the bridge's own fatal check, not a question
// for the handlers. Integer arguments are often a handle a reply or a
// notification handed out, so inputs reach connections, messages and
// sockets. Every reply must be reserved at exactly its size and decode to
// exactly its layout (an id the protocol does not list: nothing); every
// notification must have a known id. A violation aborts with the reason,
// so the fuzzer records the input.
//
// The service keeps its state for the life of the process, as tapwell does.
// After each input the fuzzer undoes what the input left: it closes the
// connections, messages and sockets it was handed and removes the listeners
// it registered, takes its cards out of the field and sends the peer away,
// so that the registration limits are not used up. A crash may still owe to
// state from earlier inputs, or to a race with the event-loop thread: the
// inputs since the last multiple of kWindowInputs are kept, joined by
// kWindowSeparator, in "<artifact prefix>tapwell-fuzz-window-<pid>" (written
// as they come, so it survives a crash; removed at a normal exit).
//
// Environment: TAPWELL_FUZZ_LOG=1 echoes the service's log; TAPWELL_FUZZ_TRACE=1
// prints every step.
#include "FamilyInit.h"
#include "NfcRequestLayouts.h"
#include "Startup.h"

#include "bridge/DataList.h"
#include "nfcdev/HallPeer.h"
#include "nfcdev/NfcDevice.h"
#include "nfcdev/WorldConsole.h"
#include "nfcservice/NFCBridge.h"
#include "platform/DeviceLog.h"
#include "platform/MediaMount.h"
#include "platform/PlatformSignals.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHandlePool = 32;
constexpr size_t kMaxArrayBytes = 300;
constexpr size_t kMaxStringUnits = 300;
constexpr size_t kMaxArrays = 4;
constexpr size_t kMaxSteps = 64;
constexpr size_t kWindowInputs = 64;
constexpr char kWindowSeparator[] = "\n--- next input ---\n";
// A moment for the event loop after a world event, so that listeners see a
// card before the input takes it away.
constexpr auto kWorldPause = std::chrono::microseconds(200);

const char* const kServiceNames[] = {"urn:nfc:sn:echo", "urn:nfc:sn:snep", "urn:nfc:sn:kavro", "U", "T", ""};

// A notification's handles: which of its i32 fields name what the fuzzer
// must close afterwards, and with which request (or the async close, 261).
struct Cleanup {
    int16_t request; // a request id, or 261 for the async close
    int32_t handle;
};

std::mutex g_mutex;
std::vector<int32_t> g_handles;  // under g_mutex
std::vector<Cleanup> g_cleanups; // under g_mutex
bool g_trace = false;
std::string g_artifactPrefix = "./";
std::string g_root;

void keepHandle(int32_t handle)
{
    if (handle == 0)
        return;
    if (g_handles.size() >= kHandlePool)
        g_handles.erase(g_handles.begin());
    g_handles.push_back(handle);
}

int32_t readI32(const uint8_t* bytes)
{
    int32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The JVM's end of the bridge: nothing is sent; each notification's id is
// checked and its handles kept.
class FuzzBridge : public NFCBridge {
protected:
    bool postNotification(NfcNotification id, const DataListWriter& writer) override
    {
        const uint8_t* payload = writer.getBuffer();
        size_t size = writer.getSize();
        auto field = [&](size_t index) { return size >= 4 * (index + 1) ? readI32(payload + 4 * index) : 0; };
        std::lock_guard<std::mutex> lock(g_mutex);
        switch (id) {
        case NfcNotification::CardDetected:
        case NfcNotification::UnknownCardDetected:
            keepHandle(field(1));
            g_cleanups.push_back({nfcCode(NfcAsync::CloseConnection), field(1)});
            break;
        case NfcNotification::NdefMessageDetected:
            keepHandle(field(1));
            g_cleanups.push_back({nfcCode(NfcRequest::CloseNdefMessage), field(1)});
            break;
        case NfcNotification::P2PConnectionComplete:
            keepHandle(field(2));
            g_cleanups.push_back({nfcCode(NfcRequest::P2PCloseConnection), field(2)});
            break;
        case NfcNotification::CloseConnectionResult:
        case NfcNotification::VirtualTagEventDetected:
        case NfcNotification::UiccEventDetected:
        case NfcNotification::SeEventDetected:
        case NfcNotification::ReceiveIso14443Command:
        case NfcNotification::VirtualIso14443TargetEventDetected:
        case NfcNotification::FieldEventDetected:
        case NfcNotification::NfcServiceChange:
        case NfcNotification::P2PWriteComplete:
        case NfcNotification::P2PReadComplete:
        case NfcNotification::DetectionErrorOccurred:
        case NfcNotification::EmulationChangeOccurred:
            keepHandle(field(0));
            break;
        default:
            std::fprintf(stderr, "tapwell_fuzz: notification with an id the protocol does not list: %d\n",
                         static_cast<int>(nfcCode(id)));
            std::abort();
        }
        return true;
    }
};

FuzzBridge* g_bridge = nullptr;
nfcdev::NfcDevice* g_device = nullptr;

const NfcRequestLayout* layoutOf(int16_t id)
{
    for (size_t i = 0; i < kNfcRequestLayoutCount; ++i)
        if (nfcCode(kNfcRequestLayouts[i].id) == id)
            return &kNfcRequestLayouts[i];
    return nullptr;
}

void fail(int16_t id, const char* what)
{
    std::fprintf(stderr, "tapwell_fuzz: reply of request %d %s\n", static_cast<int>(id), what);
    std::abort();
}

// Checks that the reply decodes to exactly the layout.
void checkReply(int16_t id, const char* layout, const uint8_t* bytes, size_t size)
{
    size_t at = 0;
    auto take = [&](size_t n) {
        if (at + n > size)
            fail(id, "is shorter than its layout");
        at += n;
    };
    auto count = [&]() {
        take(4);
        return readI32(bytes + at - 4);
    };
    for (const char* kind = layout; *kind != '\0'; ++kind) {
        switch (*kind) {
        case 'i':
            take(4);
            break;
        case 'h':
            take(2);
            break;
        case 'b':
            take(1);
            break;
        case 'y': {
            int32_t n = count();
            if (n > 0)
                take(static_cast<size_t>(n));
            break;
        }
        case 's': {
            take(1);
            uint8_t width = bytes[at - 1];
            if (width == 0)
                break;
            if (width != 2)
                fail(id, "has a string of a width other than 0 and 2");
            int32_t n = count();
            if (n > 0)
                take(2 * static_cast<size_t>(n));
            break;
        }
        case 'a': {
            int32_t arrays = count();
            for (int32_t i = 0; i < arrays; ++i) {
                int32_t n = count();
                if (n > 0)
                    take(static_cast<size_t>(n));
            }
            break;
        }
        default:
            fail(id, "has a layout the fuzzer does not know");
        }
    }
    if (at != size)
        fail(id, "is longer than its layout");
}

// Serves one request and checks its reply; the reply's bytes.
Bytes serve(int16_t id, const Bytes& request)
{
    auto* buffer = static_cast<uint8_t*>(std::malloc(request.size() + 1));
    if (!request.empty())
        std::memcpy(buffer, request.data(), request.size());
    DataListReader reader(buffer, request.size());
    DataListWriter writer;
    auto start = std::chrono::steady_clock::now();
    g_bridge->handleSyncRequest(id, reader, writer);
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    size_t size = writer.getSize();
    size_t capacity = size == 0 ? 0 : std::max(size, DataListWriter::kInlineCapacity);
    if (writer.getCapacity() != capacity)
        fail(id, "was not reserved at exactly its size");
    const NfcRequestLayout* layout = layoutOf(id);
    if (layout == nullptr && size != 0)
        fail(id, "is not empty although the protocol does not list the id");
    if (layout != nullptr)
        checkReply(id, layout->reply, writer.getBuffer(), size);
    if (g_trace)
        std::fprintf(stderr, "tapwell_fuzz: request %d (%zu bytes) -> %zu bytes in %lld us\n", id, request.size(), size,
                     static_cast<long long>(took.count()));
    return Bytes(writer.getBuffer(), writer.getBuffer() + size);
}

void serveAsync(int16_t id, const Bytes& message)
{
    auto* buffer = static_cast<uint8_t*>(std::malloc(message.size() + 1));
    if (!message.empty())
        std::memcpy(buffer, message.data(), message.size());
    DataListReader reader(buffer, message.size());
    g_bridge->handleAsyncMessage(id, reader);
    if (g_trace)
        std::fprintf(stderr, "tapwell_fuzz: async %d (%zu bytes)\n", id, message.size());
}

void putI32(Bytes& out, int32_t value)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    out.insert(out.end(), bytes, bytes + 4);
}

int32_t integerArgument(FuzzedDataProvider& data)
{
    switch (data.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
    case 1:
    case 2:
    case 3: {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_handles.empty())
            return g_handles[data.ConsumeIntegralInRange<size_t>(0, g_handles.size() - 1)];
        return 0;
    }
    case 4:
    case 5:
        return data.ConsumeIntegralInRange<int32_t>(-2, 300);
    default:
        return data.ConsumeIntegral<int32_t>();
    }
}

void putBytes(Bytes& out, FuzzedDataProvider& data)
{
    if (data.ConsumeIntegralInRange<int>(0, 15) == 0) {
        putI32(out, -1);
        return;
    }
    Bytes bytes = data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, kMaxArrayBytes));
    putI32(out, static_cast<int32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void putString(Bytes& out, FuzzedDataProvider& data)
{
    int choice = data.ConsumeIntegralInRange<int>(0, 7);
    if (choice == 0) {
        out.push_back(0);
        return;
    }
    std::string text = choice < 4 ? kServiceNames[data.ConsumeIntegralInRange<size_t>(0, std::size(kServiceNames) - 1)]
                                  : data.ConsumeRandomLengthString(kMaxStringUnits);
    out.push_back(2);
    putI32(out, static_cast<int32_t>(text.size()));
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
}

Bytes arguments(const char* layout, FuzzedDataProvider& data)
{
    Bytes out;
    for (const char* kind = layout; *kind != '\0'; ++kind) {
        switch (*kind) {
        case 'i':
            putI32(out, integerArgument(data));
            break;
        case 'b':
            out.push_back(data.ConsumeIntegral<uint8_t>());
            break;
        case 'y':
            putBytes(out, data);
            break;
        case 's':
            putString(out, data);
            break;
        case 'a': {
            size_t arrays = data.ConsumeIntegralInRange<size_t>(0, kMaxArrays);
            putI32(out, static_cast<int32_t>(arrays));
            for (size_t i = 0; i < arrays; ++i)
                putBytes(out, data);
            break;
        }
        default:
            break;
        }
    }
    return out;
}

// Requests that take the service tens of milliseconds (the eSE wipe's APDUs,
// the UICC's activation poll): drawn an eighth as often as the others.
bool slowRequest(NfcRequest id)
{
    return id == NfcRequest::SeWipe || id == NfcRequest::GetUiccActivationStatus;
}

void request(FuzzedDataProvider& data)
{
    const NfcRequestLayout* chosen =
        &kNfcRequestLayouts[data.ConsumeIntegralInRange<size_t>(0, kNfcRequestLayoutCount - 1)];
    if (slowRequest(chosen->id) && data.ConsumeIntegralInRange<int>(0, 7) != 0)
        chosen = &kNfcRequestLayouts[data.ConsumeIntegralInRange<size_t>(0, kNfcRequestLayoutCount - 1)];
    const NfcRequestLayout& layout = *chosen;
    int16_t id = nfcCode(layout.id);
    Bytes reply = serve(id, arguments(layout.arguments, data));
    if (reply.size() >= 8 && readI32(reply.data()) == kNfcStatusSuccess && layout.reply[1] == 'i') {
        int32_t handle = readI32(reply.data() + 4);
        std::lock_guard<std::mutex> lock(g_mutex);
        keepHandle(handle);
        if (layout.undo)
            g_cleanups.push_back({nfcCode(*layout.undo), handle});
        else if (layout.id == NfcRequest::CreateVirtualNdefTag)
            g_cleanups.push_back({nfcCode(NfcAsync::CloseConnection), handle});
    }
}

// The world's events; the cards an input placed, to take away after it.
void worldEvent(FuzzedDataProvider& data, std::vector<uint32_t>* cards)
{
    nfcdev::NfcDevice& device = *g_device;
    switch (data.ConsumeIntegralInRange<int>(0, 10)) {
    case 0: {
        std::vector<std::string> kinds = nfcdev::consoleCardKinds();
        std::string kind = kinds[data.ConsumeIntegralInRange<size_t>(0, kinds.size() - 1)];
        Bytes uid = data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(4, 10));
        uid.resize(std::max<size_t>(uid.size(), 4), 0x04);
        if (std::optional<nfcdev::RfCard> card = nfcdev::consoleCard(kind, uid))
            cards->push_back(device.placeCard(std::move(*card)));
        break;
    }
    case 1:
        if (!cards->empty()) {
            size_t index = data.ConsumeIntegralInRange<size_t>(0, cards->size() - 1);
            device.removeCard((*cards)[index]);
            cards->erase(cards->begin() + static_cast<long>(index));
        }
        break;
    case 2:
        device.fieldEvent(data.ConsumeBool() ? W_FIELD_ON : W_FIELD_OFF);
        break;
    case 3:
        device.collision();
        break;
    case 4: {
        nfcdev::P2PPeerInfo info;
        info.weInitiate = data.ConsumeBool();
        device.p2pPeerEnter(info);
        break;
    }
    case 5:
        device.p2pPeerLeave();
        break;
    case 6: {
        nfcdev::P2PPeerService service;
        std::string name = kServiceNames[data.ConsumeIntegralInRange<size_t>(0, std::size(kServiceNames) - 1)];
        service.uri = std::u16string(name.begin(), name.end());
        service.sap = data.ConsumeIntegralInRange<uint8_t>(0, 63);
        service.accept = data.ConsumeBool();
        device.p2pPeerOffer(service);
        break;
    }
    case 7: {
        std::string name = kServiceNames[data.ConsumeIntegralInRange<size_t>(0, std::size(kServiceNames) - 1)];
        device.p2pPeerConnect(std::u16string(name.begin(), name.end()), data.ConsumeIntegralInRange<uint8_t>(0, 63));
        break;
    }
    case 8: {
        uint32_t connection = data.ConsumeIntegralInRange<uint32_t>(1, 8);
        device.p2pPeerSend(connection, data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, 64)));
        break;
    }
    case 9:
        device.eseTransaction(data.ConsumeIntegral<uint32_t>(),
                              data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, 32)));
        break;
    default:
        device.uiccTransaction(data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, 32)));
        break;
    }
    if (g_trace)
        std::fprintf(stderr, "tapwell_fuzz: world event\n");
    std::this_thread::sleep_for(kWorldPause);
}

// Closes and removes what the inputs were handed, then empties the field.
void undoInput(std::vector<uint32_t>* cards)
{
    for (uint32_t card : *cards)
        g_device->removeCard(card);
    cards->clear();
    g_device->p2pPeerLeave();
    for (int round = 0; round < 2; ++round) {
        std::vector<Cleanup> cleanups;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            cleanups.swap(g_cleanups);
            g_handles.clear();
        }
        // Newest first: a connection goes before the listener that made it.
        for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
            Bytes message;
            putI32(message, it->handle);
            if (it->request == nfcCode(NfcAsync::CloseConnection)) {
                message.push_back(0);
                serveAsync(it->request, message);
            } else {
                serve(it->request, message);
            }
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cleanups.clear();
}

// The inputs since the window was last emptied, in a file.
class InputWindow {
public:
    void open(const std::string& path)
    {
        m_path = path;
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }

    void append(const uint8_t* data, size_t size)
    {
        if (m_fd < 0)
            return;
        if (m_inputs == kWindowInputs && ftruncate(m_fd, 0) == 0 && lseek(m_fd, 0, SEEK_SET) == 0)
            m_inputs = 0;
        if (m_inputs > 0)
            writeAll(reinterpret_cast<const uint8_t*>(kWindowSeparator), sizeof kWindowSeparator - 1);
        writeAll(data, size);
        ++m_inputs;
    }

    void remove()
    {
        if (m_fd >= 0) {
            close(m_fd);
            unlink(m_path.c_str());
            m_fd = -1;
        }
    }

private:
    void writeAll(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            ssize_t n = write(m_fd, data, size);
            if (n <= 0)
                return;
            data += n;
            size -= static_cast<size_t>(n);
        }
    }

    std::string m_path;
    int m_fd = -1;
    size_t m_inputs = 0;
};

InputWindow g_window;

void atNormalExit()
{
    g_window.remove();
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
}

bool environmentFlag(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The platform root, the platform's peers and tapwell's start-up up to the
// point where it would connect to the JVM.
void startService()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tapwell-fuzz-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    char* made = mkdtemp(name.data());
    if (made == nullptr) {
        std::perror("tapwell_fuzz: mkdtemp");
        std::abort();
    }
    g_root = made;
    setenv("KAVRO_PLATFORM_ROOT", g_root.c_str(), 1);
    mountMedia("/media/usd/");
    // Never deleted: the world and the service live as long as the process.
    g_device = new nfcdev::NfcDevice();
    auto* hall = new nfcdev::HallPeer();
    if (!g_device->listening() || !hall->listening()) {
        std::fprintf(stderr, "tapwell_fuzz: cannot host the controller or the HALL service under %s\n", g_root.c_str());
        std::abort();
    }
    nfcdev::EmbeddedSe ese;
    ese.applets.push_back(nfcdev::issuerSecurityDomain());
    ese.applets.push_back(nfcdev::lockApplet({{0x80, 0xE4, 0x00, 0x00, 0x02, 0x4F, 0x00}}));
    g_device->setEse(ese);

    // InitStack without the crash handlers: the fuzzer's and the
    // sanitizers' own take those signals.
    createApiClients();
    if (WBasicInit(u"4.2") != W_SUCCESS) {
        std::fprintf(stderr, "tapwell_fuzz: the stack did not start\n");
        std::abort();
    }
    static std::thread loop([] { WBasicExecuteEventLoop(); });
    loop.detach();
    WSecurityAuthenticate(nullptr, 0);
    updateFirmware(true);
    InitNfcFeatures();
    InitDetection();
    P2PInit();
    InitSE();
    activateSim();
    InitUICC();
    ApplyNfcFeatures(0);
    registerInternalFieldListener();
    checkSecureElementLock();
    g_bridge = new FuzzBridge();
    setNfcBridgeInstance(g_bridge);
    secureElementWipeBridgeReady(g_bridge);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Before any thread of the service exists: the coarse timers' signal is
    // taken on the platform's signal thread only.
    platformBlockServiceSignals();
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0)
            g_artifactPrefix = (*argv)[i] + 17;
    if (kNfcRequestLayoutCount != static_cast<size_t>(kNfcRequestCount)) {
        std::fprintf(stderr, "tapwell_fuzz: %zu request layouts for %d requests\n", kNfcRequestLayoutCount,
                     kNfcRequestCount);
        std::abort();
    }
    setDeviceLogEcho(environmentFlag("TAPWELL_FUZZ_LOG"));
    g_trace = environmentFlag("TAPWELL_FUZZ_TRACE");
    startService();
    g_window.open(g_artifactPrefix + "tapwell-fuzz-window-" + std::to_string(getpid()));
    std::atexit(atNormalExit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    g_window.append(bytes, size);
    FuzzedDataProvider data(bytes, size);
    std::vector<uint32_t> cards;
    for (size_t step = 0; step < kMaxSteps && data.remaining_bytes() > 0; ++step) {
        switch (data.ConsumeIntegralInRange<int>(0, 15)) {
        case 0:
        case 1:
        case 2:
            worldEvent(data, &cards);
            break;
        case 3: {
            // An id the protocol does not list, or the async messages.
            int16_t id = data.ConsumeIntegralInRange<int16_t>(250, 350);
            Bytes payload = data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, 16));
            if (layoutOf(id) == nullptr)
                serve(id, payload);
            if (id == nfcCode(NfcAsync::CloseConnection) || id == nfcCode(NfcAsync::Iso14443ResponseTimeout)) {
                Bytes message;
                putI32(message, integerArgument(data));
                message.push_back(data.ConsumeIntegral<uint8_t>());
                serveAsync(id, message);
            }
            break;
        }
        default:
            request(data);
            break;
        }
    }
    undoInput(&cards);
    return 0;
}
