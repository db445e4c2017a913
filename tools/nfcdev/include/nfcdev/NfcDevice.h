// The simulated NFC controller with the stack's driver half: listens on
// "/dev/nfc" under the platform root and answers the stack's driver requests
// (DriverProtocol.h) and the platform's own requests (SIM power during
// power-off, the REF_IOH pin, the eSE lock bit).
//
// Whoever plays the platform hosts it (tests in process, the nfcdev
// program), so it outlives the stacks that connect and disconnect. The eSE
// lock bit and the loaded images persist under the root in
// "/var/nfcdev/" and come back with the next device on the same root.
//
// The control side sets state, injects faults ("the next N calls of request
// X fail with E"), holds or delays completions, raises events and reads back
// every request received, in order.
//
// It also plays the RF world: cards placed in the field and taken away
// (RfCard.h), the reader listeners the stacks register, field events and
// reader collisions. A card goes to the listeners whose types it has, one
// at a time, highest priority first and equal priorities in registration
// order; each turn ends with the listener's work-performed request, which
// may pass the card on. A card that no listener can take waits in the field
// for one that registers later; one that a listener kept without passing on
// is seen again only when placed again. Exchanges with a card that has left
// the field fail with W_ERROR_TIMEOUT.
//
// The host card emulations the stacks open wait for an external reader
// (ExternalReader.h), which selects one by its card type, sends it commands
// and collects the answers; at most one emulation per card type is open.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nfcdev/P2PPeer.h"
#include "nfcdev/RfCard.h"
#include "nfcdev/SecureElements.h"
#include "opennfc/NfcImage.h"
#include "opennfc/OpenNfc.h"

class DeviceListener;

namespace nfcdev {

struct ControllerState {
    uint32_t mode = 0;
    uint32_t pulsePeriodMs = 0;
    bool volatileReaderLock = false;
    bool volatileCardLock = false;
    bool persistentReaderLock = false;
    bool persistentCardLock = false;
    bool eseLockBit = false;
    uint8_t simPowerInPowerOff = 0;
    uint8_t refIohPin = 0;
    bool swpLineActive = false;
    bool authenticated = false;
    // Empty while no image of that kind is loaded.
    std::string firmwareVersion;
    std::string rfParameterVersion;
    std::vector<NfcRegister> registers;
};

// A reader listener of a stack, as the device knows it.
struct ReaderListenerInfo {
    uint32_t connection = 0;
    uint32_t id = 0; // the stack's listener handle
    uint8_t priority = 0;
    std::vector<uint8_t> types;
};

// One listener's turn with a card.
struct CardVisit {
    uint32_t listener = 0;
    uint8_t priority = 0;
    bool ended = false;
    bool passedOn = false;
    bool applicationMatch = false;
};

struct CardDispatch {
    bool present = false;
    // A listener holds the card now.
    bool held = false;
    // A listener ended its turn without passing the card on.
    bool kept = false;
    std::vector<CardVisit> visits;
};

// What the external reader saw of a virtual tag (readVirtualTag).
struct VirtualTagVisit {
    // A virtual tag of the type was being emulated, and the reader selected it.
    bool selected = false;
    uint8_t tagType = 0;
    std::vector<uint8_t> identifier;
    // The tag's messages as the reader read them.
    std::vector<std::vector<uint8_t>> messages;
    // The write's result: W_SUCCESS, W_ERROR_LOCKED_TAG for a read-only
    // emulation, W_ERROR_TAG_FULL past the tag's maximum length.
    uint32_t writeResult = 0;
};

struct LoggedRequest {
    uint32_t connection = 0;
    int32_t request = 0;
    std::vector<uint8_t> input;
    // The answer's result; for a waiting event request, the result once answered is not kept.
    int32_t result = 0;
};

// A host card emulation a stack opened, with the parameters as the device
// received them (only the record of its card type counts).
struct HostEmulation {
    uint32_t connection = 0;
    uint32_t id = 0; // the stack's emulation handle
    WEmulConnectionInfo info;
    // The external reader has it selected.
    bool selected = false;
};

// Directory of the persistent state under the platform root.
inline constexpr char kNfcDeviceStateDir[] = "/var/nfcdev";
// Bytes the controller takes per loading step.
inline constexpr uint32_t kFirmwareBlockSize = 1024;

class NfcDevice {
public:
    explicit NfcDevice(const std::string& devicePath = "/dev/nfc");
    ~NfcDevice();
    NfcDevice(const NfcDevice&) = delete;
    NfcDevice& operator=(const NfcDevice&) = delete;

    bool listening() const;

    ControllerState state() const;
    // Replaces the whole state (the persistent parts are written back).
    void setState(const ControllerState& state);
    void setMode(uint32_t mode);
    void setEseLockBit(bool set);

    // The next `count` requests `request` answer `result` (with `error` as
    // errno when negative). An asynchronous request that fails with a
    // non-negative result completes with it.
    void failNext(int32_t request, uint32_t count, int32_t result, int32_t error = 0);
    // Completions of `request` arrive `ms` later.
    void setCompletionDelay(int32_t request, uint32_t ms);
    // Completions of `request` wait until released.
    void holdCompletions(int32_t request);
    void releaseCompletions(int32_t request);
    // The next production test answers exactly these bytes.
    void scriptProductionTestReply(std::vector<uint8_t> reply);
    // A standby switch shows in the mode after this many mode reads; asking
    // again for the mode on its way (a poll that repeats the switch) does
    // not restart the count, so the mode arrives at the reads-th poll.
    void setStandbySwitchReads(uint32_t reads);
    // Image loading stops once this many bytes are in, until resumed.
    void pauseLoadingAt(uint32_t bytes);
    void resumeLoading();
    // Waits (at most `timeoutMs`) until the loading reached `bytes`.
    bool waitLoaded(uint32_t bytes, uint32_t timeoutMs = 10000);

    // Events to every connection that monitors them.
    void raiseException(uint32_t code);
    void fieldEvent(uint32_t code);
    // A reader collision (W_READER_ERROR_COLLISION) to the stacks that
    // registered for reader errors.
    void collision();

    // Puts a card in the field; the returned number names it (also after
    // the card has left).
    uint32_t placeCard(RfCard card);
    // The next `count` listeners that would get a card get `error` and no
    // connection instead; the card then goes on to the listener after.
    void failNextDetections(uint32_t count, uint32_t error);
    // The card leaves the field: every connection to it hears so.
    void removeCard(uint32_t card);
    std::vector<ReaderListenerInfo> readerListeners() const;
    CardDispatch cardDispatch(uint32_t card) const;
    // Waits (at most `timeoutMs`) until `done` holds for the card's dispatch.
    bool waitForCard(uint32_t card, const std::function<bool(const CardDispatch&)>& done, uint32_t timeoutMs = 10000);

    // The peer-to-peer peer (P2PPeer.h). It comes into range with its link
    // properties; a pending establishment then succeeds (or fails with the
    // info's establishError). Leaving releases the link: pending connects,
    // reads and writes complete with W_ERROR_BAD_STATE.
    void p2pPeerEnter(const P2PPeerInfo& info);
    void p2pPeerLeave();
    // A service the peer offers to our client sockets (by URI, else by SAP).
    void p2pPeerOffer(const P2PPeerService& service);
    // The peer connects to our listening server socket on the URI (or, when
    // empty, the SAP); the connection's number, 0 when no socket listens.
    uint32_t p2pPeerConnect(const std::u16string& uri, uint8_t sap = 0);
    // One unit to our side of the connection; false when the connection is
    // not open or the unit exceeds our socket's MIU.
    bool p2pPeerSend(uint32_t connection, const std::vector<uint8_t>& unit);
    void p2pPeerShutdown(uint32_t connection);
    // While held, our writes stay pending (the peer's receive window is
    // closed); releasing delivers and completes them.
    void p2pPeerHoldAcknowledgements(bool hold);
    P2PPeerState p2pPeer() const;
    bool waitForP2PPeer(const std::function<bool(const P2PPeerState&)>& done, uint32_t timeoutMs = 10000);

    // The secure elements (SecureElements.h): set or read back their state.
    void setEse(EmbeddedSe ese);
    EmbeddedSe ese() const;
    void setUicc(Uicc uicc);
    Uicc uicc() const;
    // The end of an eSE transaction with these protocols (Open NFC bits) and
    // AID buffer, to the stacks that monitor them.
    void eseTransaction(uint32_t protocols, std::vector<uint8_t> aids);
    void uiccTransaction(std::vector<uint8_t> aid);
    // Every command APDU sent to the eSE, in order.
    std::vector<std::vector<uint8_t>> eseApdus() const;
    // Open eSE connections and logical channels.
    size_t eseConnections() const;
    size_t eseChannels() const;

    // The open host card emulations, in the order they were opened. The
    // external reader (ExternalReader.h) talks to them.
    std::vector<HostEmulation> hostEmulations() const;

    // The external reader and virtual tags (VirtualTagReader.cpp): it comes
    // near, selects the virtual tag of `tagType` (NFC_PROP_NFC_TAG_TYPE_4_A
    // or _4_B) being emulated, reads its messages, writes `write` as its one
    // message when given, and leaves (unless `leave` is false: it stays near
    // until leaveVirtualTag). The emulation hears of each step in that
    // order (selection, read, write, left).
    VirtualTagVisit readVirtualTag(uint8_t tagType, const std::optional<std::vector<uint8_t>>& write = std::nullopt,
                                   bool leave = true);
    // The reader that stayed near the emulated tag of the type leaves; false
    // when no such tag is emulated.
    bool leaveVirtualTag(uint8_t tagType);
    // The virtual tags the stacks created, and whether each is emulated.
    size_t virtualTags() const;
    size_t emulatedVirtualTags() const;

    std::vector<LoggedRequest> log() const;
    std::vector<int32_t> requestsSeen() const; // every request code, in order
    size_t countOf(int32_t request) const;
    void clearLog();
    // Waits (at most `timeoutMs`) until `count` requests `request` arrived.
    bool waitForRequests(int32_t request, size_t count, uint32_t timeoutMs = 10000);
    // The loaded images (empty when none).
    std::vector<uint8_t> firmwareImage() const;
    std::vector<uint8_t> rfParameterImage() const;

    struct Connection;
    struct FieldCard;
    struct ReaderListener;
    struct CardConnection;
    struct P2PWorld;
    struct EmulationWorld;
    struct VirtualTag;
    struct Fault {
        uint32_t count = 0;
        int32_t result = 0;
        int32_t error = 0;
    };

private:
    friend class ExternalReader;
    struct Task {
        uint64_t due;
        uint64_t sequence;
        std::function<void()> run;
        bool operator>(const Task& other) const
        {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };
    struct Loading {
        std::shared_ptr<Connection> connection;
        uint32_t id = 0;
        std::vector<uint8_t> image;
        uint32_t loaded = 0;
    };

    void acceptLoop();
    void serve(std::shared_ptr<Connection> connection);
    void handle(const std::shared_ptr<Connection>& connection, uint32_t id, int32_t request,
                const std::vector<uint8_t>& input, uint32_t capacity);
    bool takeFault(int32_t request, Fault* fault);
    int32_t answerSync(const std::shared_ptr<Connection>& connection, int32_t request,
                       const std::vector<uint8_t>& input, std::vector<uint8_t>* output, int32_t* error);
    void startAsync(const std::shared_ptr<Connection>& connection, int32_t request, const std::vector<uint8_t>& input,
                    int32_t faultResult, bool faulted);
    void complete(const std::shared_ptr<Connection>& connection, int32_t request, uint32_t id, uint32_t result,
                  std::vector<uint8_t> reply);
    void deliver(const std::shared_ptr<Connection>& connection, std::vector<uint8_t> record);
    void broadcast(uint32_t kind, uint32_t code);
    void loadStep();
    void finishLoading();
    void schedule(uint64_t delayMs, std::function<void()> run);
    void workerLoop();
    void loadPersistent();
    void savePersistent();
    std::vector<uint8_t> propertyAnswer(uint32_t property, int32_t* result);
    std::vector<uint8_t> productionTestReply(const std::vector<uint8_t>& command, uint32_t capacity, uint32_t* result);
    void applyImage(const std::vector<uint8_t>& image);
    // The RF world (RfWorld.cpp), under m_mutex.
    bool answerReader(const std::shared_ptr<Connection>& connection, int32_t request, const std::vector<uint8_t>& input,
                      std::vector<uint8_t>* output, int32_t* result);
    void startCardOperation(const std::shared_ptr<Connection>& connection, int32_t request, uint32_t id,
                            const std::vector<uint8_t>& input);
    void dispatchCard(FieldCard& card);
    void endCardConnection(uint32_t cardConnection, bool passOn, bool applicationMatch);
    void dropReaderState(const std::shared_ptr<Connection>& connection);
    CardConnection* findCardConnection(const std::shared_ptr<Connection>& connection, uint32_t id);
    // The peer-to-peer peer (P2PPeer.cpp), under m_mutex.
    bool answerP2P(const std::shared_ptr<Connection>& connection, int32_t request, const std::vector<uint8_t>& input,
                   std::vector<uint8_t>* output, int32_t* result);
    void startP2POperation(const std::shared_ptr<Connection>& connection, int32_t request, uint32_t id,
                           const std::vector<uint8_t>& input);
    void dropP2PState(const std::shared_ptr<Connection>& connection);
    void releaseP2PLink(uint32_t result);

    // NDEF contents of cards and virtual tags (NdefWorld.cpp), under m_mutex.
    bool answerNdef(const std::shared_ptr<Connection>& connection, int32_t request, const std::vector<uint8_t>& input,
                    std::vector<uint8_t>* output, int32_t* result);
    void dropNdefState(const std::shared_ptr<Connection>& connection);
    // The card behind a card connection of the stack, null for none;
    // `present` tells whether it is still in the field (RfWorld.cpp).
    RfCard* cardOfConnection(const std::shared_ptr<Connection>& connection, uint32_t id, bool* present);

    // The secure elements (SecureElements.cpp), under m_mutex.
    bool answerSecureElement(const std::shared_ptr<Connection>& connection, int32_t request,
                             const std::vector<uint8_t>& input, std::vector<uint8_t>* output, int32_t* result);
    bool answerUicc(int32_t request, const std::vector<uint8_t>& input, std::vector<uint8_t>* output, int32_t* result);
    // A stack's connection to the device ended: its eSE connections go.
    void dropSecureElementState(const std::shared_ptr<Connection>& connection);
    std::vector<uint8_t> eseRespond(uint32_t handle, const std::vector<uint8_t>& command);

    // Host card emulation and the external reader (HostEmulation.cpp), under m_mutex.
    bool answerEmulation(const std::shared_ptr<Connection>& connection, int32_t request,
                         const std::vector<uint8_t>& input, std::vector<uint8_t>* output, int32_t* result);
    void dropEmulationState(const std::shared_ptr<Connection>& connection);
    // The reader's side (ExternalReader.cpp calls them with m_mutex free).
    bool readerSelect(uint8_t cardType);
    bool readerSend(std::vector<uint8_t> command, uint32_t announced);
    std::optional<std::vector<uint8_t>> readerAnswer(uint32_t timeoutMs);
    void readerEvent(uint32_t code);
    void readerLeave();

    std::string m_devicePath;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::unique_ptr<::DeviceListener> m_listener;
    std::thread m_acceptThread;
    std::thread m_worker;
    std::vector<std::thread> m_connectionThreads;
    std::vector<std::shared_ptr<Connection>> m_connections;
    uint32_t m_nextConnection = 1;

    ControllerState m_state;
    std::vector<uint8_t> m_firmwareImage;
    std::vector<uint8_t> m_rfImage;
    std::map<int32_t, Fault> m_faults;
    std::map<int32_t, uint32_t> m_delays;
    std::set<int32_t> m_holds;
    std::vector<std::function<void()>> m_held;
    std::vector<std::vector<uint8_t>> m_scriptedReplies;
    uint32_t m_standbyReads = 0;
    uint32_t m_standbyCountdown = 0;
    uint32_t m_standbyTarget = 0;
    uint32_t m_pauseAt = UINT32_MAX;
    std::unique_ptr<Loading> m_loading;
    std::vector<LoggedRequest> m_log;

    std::map<uint32_t, std::shared_ptr<FieldCard>> m_cards;
    std::vector<std::shared_ptr<ReaderListener>> m_readerListeners;
    std::map<uint32_t, std::shared_ptr<CardConnection>> m_cardConnections;
    uint32_t m_nextCard = 1;
    uint32_t m_nextCardConnection = 1;
    uint64_t m_nextListenerOrder = 0;
    Fault m_detectionFaults;
    std::unique_ptr<P2PWorld> m_p2p;
    std::unique_ptr<EmulationWorld> m_emulation;

    struct SeChannel {
        uint32_t owner = 0;      // the stack's connection to the device
        uint32_t connection = 0; // 0: the handle is a connection itself
        int32_t applet = -1;     // index in m_ese.applets, -1 none selected
        std::vector<uint8_t> lastResponse;
    };
    EmbeddedSe m_ese;
    Uicc m_uicc;
    std::map<uint32_t, SeChannel> m_seHandles;
    uint32_t m_nextSeHandle = 1;
    std::vector<uint8_t> m_seTransactionAids;
    std::vector<uint8_t> m_uiccTransactionAid;

    std::map<uint32_t, std::shared_ptr<VirtualTag>> m_virtualTags;
    uint32_t m_nextVirtualTag = 1;

    std::vector<Task> m_tasks; // a heap ordered by due time
    uint64_t m_taskSequence = 0;
};

} // namespace nfcdev
