/*
 * Exercises the controller calls of the stack against a device object whose faults, replies and
 * pauses the tests script. The fixture gives every test a temporary root, a device on it and a
 * running session, and the session is torn down before the heap figures are checked. Calls that
 * complete through a callback are made blocking by waiting on a CallbackRecord, so a test reads as
 * a plain sequence. Tests that need active mode load both images first, in maintenance mode,
 * because the controller does not boot into active mode without firmware.
 */
#include "nfc_images/NfcImages.h"
#include "nfcdev/NfcDevice.h"
#include "nfcdev/StackHarness.h"
#include "opennfc/DriverProtocol.h"
#include "opennfc/NfcImage.h"
#include "opennfc/OpenNfc.h"
#include "opennfc_hal_runtime/Porting.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using nfcdev::CallbackRecord;
using nfcdev::NfcDevice;
using nfcdev::StackSession;

namespace {

// Reads a text property and narrows it one UTF-16 unit at a time, which holds for ASCII text. A
// failed read and an empty property both give an empty string, so a caller that must tell them
// apart passes result.
std::string textProperty(uint8_t property, W_ERROR* result = nullptr)
{
    char16_t text[128] = {};
    uint32_t length = 0;
    // The capacity counts characters, not bytes: 128 is the number of elements in text, and length
    // comes back in the same unit.
    W_ERROR r = WNFCControllerGetProperty(property, text, 128, &length);
    if (result != nullptr)
        *result = r;
    return r == W_SUCCESS ? std::string(text, text + length) : std::string();
}

// Starts an update and blocks until its completion has been called once. The result is the code
// handed to the completion, or W_ERROR_TIMEOUT when none arrives within the wait.
W_ERROR update(const uint8_t* image, uint32_t length, uint32_t mode = W_NFCC_MODE_MAINTENANCE)
{
    CallbackRecord done;
    WNFCControllerFirmwareUpdate(&CallbackRecord::completion, &done, image, length, mode);
    return done.waitFor(1) ? done.last() : W_ERROR_TIMEOUT;
}

// Takes an altered copy of an image and always asks for maintenance mode, the default of the
// overload above.
W_ERROR update(const std::vector<uint8_t>& image)
{
    return update(image.data(), static_cast<uint32_t>(image.size()));
}

// Members are built in the order declared and destroyed in reverse, so the root exists before the
// device and outlives it. The session is made later, in SetUp, when the device is already there to
// be opened.
class ControllerTest : public ::testing::Test {
protected:
    // The counters are reset after the members are built and before SetUp starts the session, so
    // the peak covers the session's whole life.
    ControllerTest() : m_quiet(false) { CMemoryResetStatistics(); }
    ~ControllerTest() override
    {
        // Must come before the statistics are read: a live session still holds heap blocks, and
        // the check for zero current bytes would count them as leaked.
        m_session.reset();
        uint32_t current = 0, peak = 0;
        CMemoryGetStatistics(&current, &peak);
        EXPECT_EQ(current, 0u);
        EXPECT_LE(peak, MAX_UMP_HEAP_USAGE);
    }
    // The session starts here and not in the constructor because ASSERT macros need a function
    // returning void. A fatal failure here also makes the framework skip the test body.
    void SetUp() override
    {
        m_session = std::make_unique<StackSession>();
        ASSERT_EQ(m_session->init(), W_SUCCESS);
    }
    // Loads both built-in images and puts the controller into active mode.
    void loadBuiltInImages()
    {
        // The order matters: updates are taken in maintenance mode, and the final reset into
        // active mode can boot only once the firmware is in place.
        ASSERT_EQ(StackSession::resetSync(W_NFCC_MODE_MAINTENANCE), W_SUCCESS);
        ASSERT_EQ(update(kBuiltInFirmwareImage, kBuiltInFirmwareImageLength), W_SUCCESS);
        ASSERT_EQ(update(kBuiltInRfParameterImage, kBuiltInRfParameterImageLength), W_SUCCESS);
        ASSERT_EQ(StackSession::resetSync(W_NFCC_MODE_ACTIVE), W_SUCCESS);
    }

    LogCapture m_quiet;
    jvmpeer::TempRoot m_root;
    std::unique_ptr<NfcDevice> m_device = std::make_unique<NfcDevice>();
    std::unique_ptr<StackSession> m_session;
};

TEST_F(ControllerTest, ResetsIntoMaintenanceAndActiveModeWithTheCompletion)
{
    EXPECT_EQ(WNFCControllerGetMode(), W_NFCC_MODE_MAINTENANCE);
    // Without firmware the controller cannot boot into active mode.
    EXPECT_EQ(StackSession::resetSync(W_NFCC_MODE_ACTIVE), W_ERROR_DURING_FIRMWARE_BOOT);
    // 7 is no mode at all, so it is refused as a parameter, whereas active mode above is a valid
    // request whose boot fails.
    EXPECT_EQ(StackSession::resetSync(7), W_ERROR_BAD_PARAMETER);
    loadBuiltInImages();
    EXPECT_EQ(WNFCControllerGetMode(), W_NFCC_MODE_ACTIVE);
    EXPECT_EQ(StackSession::resetSync(W_NFCC_MODE_MAINTENANCE), W_SUCCESS);
    EXPECT_EQ(WNFCControllerGetMode(), W_NFCC_MODE_MAINTENANCE);
}

TEST_F(ControllerTest, ImagesLoadWithProgressAndSetTheFirmwareVersion)
{
    W_ERROR result;
    textProperty(W_NFCC_PROP_FIRMWARE_VERSION, &result);
    // With nothing loaded the version is reported as not found, not as a successful empty text.
    EXPECT_EQ(result, W_ERROR_ITEM_NOT_FOUND);
    // The stop has to be set before the update starts. It holds the transfer at eight blocks, so
    // progress and the missing completion can be checked without racing the load.
    m_device->pauseLoadingAt(8 * nfcdev::kFirmwareBlockSize);
    CallbackRecord done;
    // Called directly because the update() helper would wait for a completion that cannot come
    // while loading is paused.
    WNFCControllerFirmwareUpdate(&CallbackRecord::completion, &done, kBuiltInFirmwareImage, kBuiltInFirmwareImageLength,
                                 W_NFCC_MODE_MAINTENANCE);
    ASSERT_TRUE(m_device->waitLoaded(8 * nfcdev::kFirmwareBlockSize));
    EXPECT_EQ(WNFCControllerFirmwareUpdateState(), 8 * nfcdev::kFirmwareBlockSize);
    EXPECT_EQ(done.calls(), 0u);
    m_device->resumeLoading();
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.last(), W_SUCCESS);
    EXPECT_EQ(textProperty(W_NFCC_PROP_FIRMWARE_VERSION), "Firmware v7.17A (3.4 OR 00 233)");
    EXPECT_EQ(update(kBuiltInRfParameterImage, kBuiltInRfParameterImageLength), W_SUCCESS);
    EXPECT_EQ(m_device->state().rfParameterVersion, kRfParameterImageVersion);
    // The device must end up with the whole image, byte for byte, although the transfer was
    // interrupted midway.
    EXPECT_EQ(m_device->firmwareImage(),
              std::vector<uint8_t>(kBuiltInFirmwareImage, kBuiltInFirmwareImage + kBuiltInFirmwareImageLength));
}

TEST_F(ControllerTest, AnUpdateThatFailsKTimesLoadsOnTheNextTry)
{
    constexpr uint32_t kFailures = 2;
    m_device->failNext(kDriverFirmwareUpdate, kFailures, static_cast<int32_t>(W_ERROR_NFCC_COMMUNICATION));
    for (uint32_t i = 0; i < kFailures; ++i) {
        EXPECT_EQ(update(kBuiltInFirmwareImage, kBuiltInFirmwareImageLength), W_ERROR_NFCC_COMMUNICATION);
        // Each failed try is followed by a reset into maintenance mode, which must itself succeed
        // for the next try to start from a known mode.
        EXPECT_EQ(StackSession::resetSync(W_NFCC_MODE_MAINTENANCE), W_SUCCESS);
    }
    EXPECT_EQ(update(kBuiltInFirmwareImage, kBuiltInFirmwareImageLength), W_SUCCESS);
    // Two injected failures and one success make three update requests at the device, so the stack
    // neither retries by itself nor answers without asking the driver.
    EXPECT_EQ(m_device->countOf(kDriverFirmwareUpdate), kFailures + 1);
    EXPECT_EQ(textProperty(W_NFCC_PROP_FIRMWARE_VERSION), kFirmwareImageVersion);
}

TEST_F(ControllerTest, ADamagedImageIsRefusedAndTheLoadedFirmwareStays)
{
    loadBuiltInImages();
    ASSERT_EQ(StackSession::resetSync(W_NFCC_MODE_MAINTENANCE), W_SUCCESS);
    struct Case {
        const char* what;
        size_t offset;
        W_ERROR expected;
    };
    // Each offset falls in a different part of the image, and the expected code shows which check
    // caught the damage.
    const Case cases[] = {
        {"magic", 1, W_ERROR_BAD_FIRMWARE_FORMAT},
        {"length field", 9, W_ERROR_BAD_FIRMWARE_FORMAT},
        {"version text", 12, W_ERROR_BAD_FIRMWARE_VERSION},
        {"payload", 30000, W_ERROR_BAD_FIRMWARE_SIGNATURE},
    };
    for (const Case& c : cases) {
        // A new copy per case keeps the damage to one byte; reusing the copy would let an earlier
        // fault answer for a later one.
        std::vector<uint8_t> image(kBuiltInFirmwareImage, kBuiltInFirmwareImage + kBuiltInFirmwareImageLength);
        // Flipping one bit with XOR changes the byte whatever its value was.
        image[c.offset] ^= 0x20;
        EXPECT_EQ(update(image), c.expected) << c.what;
        // Read after every refusal, since a refused image must leave the firmware loaded before it
        // in place.
        EXPECT_EQ(textProperty(W_NFCC_PROP_FIRMWARE_VERSION), kFirmwareImageVersion) << c.what;
    }
    // Only in maintenance mode.
    ASSERT_EQ(StackSession::resetSync(W_NFCC_MODE_ACTIVE), W_SUCCESS);
    // The image is the undamaged one, so the mode is the only ground left for refusing it.
    EXPECT_EQ(update(kBuiltInFirmwareImage, kBuiltInFirmwareImageLength, W_NFCC_MODE_ACTIVE), W_ERROR_BAD_NFCC_MODE);
}

TEST_F(ControllerTest, PropertiesAfterLoadingAnswerEveryRowOfTheDump)
{
    loadBuiltInImages();
    EXPECT_EQ(textProperty(W_NFCC_PROP_LIBRARY_VERSION), "4.3.4");
    for (uint8_t property : {W_NFCC_PROP_LIBRARY_IMPL, W_NFCC_PROP_LOADER_VERSION, W_NFCC_PROP_FIRMWARE_VERSION,
                             W_NFCC_PROP_HARDWARE_VERSION, W_NFCC_PROP_HARDWARE_SN, W_NFCC_PROP_NFC_HAL_VERSION}) {
        W_ERROR result;
        EXPECT_FALSE(textProperty(property, &result).empty()) << int(property);
        EXPECT_EQ(result, W_SUCCESS) << int(property);
    }
    // Relies on the integer properties having consecutive numbers between these two. Each must
    // answer as an integer and be refused as a boolean, so the two getters do not overlap here.
    for (uint8_t property = W_NFCC_PROP_SE_NUMBER; property <= W_NFCC_PROP_STANDBY_TIMEOUT; ++property) {
        uint32_t value = 0;
        EXPECT_EQ(WNFCControllerGetIntegerProperty(property, &value), W_SUCCESS) << int(property);
        bool flag;
        EXPECT_EQ(WNFCControllerGetBooleanProperty(property, &flag), W_ERROR_BAD_PARAMETER) << int(property);
    }
    // Listed one by one because the numbers have gaps: 64 to 66, 80 to 87, and 96.
    const uint8_t booleans[] = {64, 65, 66, 80, 81, 82, 83, 84, 85, 86, 87, 96};
    for (uint8_t property : booleans) {
        bool flag;
        EXPECT_EQ(WNFCControllerGetBooleanProperty(property, &flag), W_SUCCESS) << int(property);
    }
    uint32_t value;
    EXPECT_EQ(WNFCControllerGetIntegerProperty(41, &value), W_ERROR_BAD_PARAMETER);
    char16_t small[4];
    uint32_t length = 0;
    // Four characters cannot hold the version. The call fails but still reports the length needed,
    // so a caller can size its buffer and ask again.
    EXPECT_EQ(WNFCControllerGetProperty(W_NFCC_PROP_FIRMWARE_VERSION, small, 4, &length), W_ERROR_BUFFER_TOO_SHORT);
    // sizeof counts the terminating zero of the constant and the reported length does not, hence
    // the minus one.
    EXPECT_EQ(length, sizeof kFirmwareImageVersion - 1);
}

// Keeps the record and the reply buffer together, as both must stay alive until the completion has
// run. The six bytes hold a status, a length and up to four bytes of value.
struct Reading {
    CallbackRecord done;
    uint8_t reply[6] = {};
};

// The returned code tells only whether the exchange took place. The controller's own verdict is in
// reply[0], so a read can return W_SUCCESS and still carry an error status.
W_ERROR readRegister(uint8_t pipe, uint8_t parameter, Reading* reading)
{
    const uint8_t command[3] = {pipe, 2, parameter};
    WNFCControllerProductionTest(command, 3, reading->reply, sizeof reading->reply, &CallbackRecord::data,
                                 &reading->done);
    return reading->done.waitFor(1) ? reading->done.last() : W_ERROR_TIMEOUT;
}

TEST_F(ControllerTest, ProductionTestReadsReturnTheImagesRegisterValues)
{
    loadBuiltInImages();
    Reading active;
    // The same read that is answered in maintenance mode is refused in active mode.
    EXPECT_EQ(readRegister(17, 0x12, &active), W_ERROR_BAD_NFCC_MODE);
    ASSERT_EQ(StackSession::resetSync(W_NFCC_MODE_MAINTENANCE), W_SUCCESS);
    NfcImageView view;
    ASSERT_EQ(parseNfcImage(kBuiltInRfParameterImage, kBuiltInRfParameterImageLength, &view), NfcImageCheck::kOk);
    ASSERT_EQ(view.registerCount, 28u);
    for (uint32_t i = 0; i < view.registerCount; ++i) {
        NfcRegister row = nfcImageRegister(view, i);
        // A new record for each row: waitFor(1) on a used one would be satisfied by the completion
        // of an earlier row.
        Reading reading;
        ASSERT_EQ(readRegister(row.pipe, row.parameter, &reading), W_SUCCESS);
        // Status and length, then as much of the value as the 6-byte buffer holds.
        uint32_t shown = std::min<uint32_t>(row.length, 4);
        // A value of 2 bytes gives a reply of 4, and one of 10 bytes is cut to 4 and gives 6, the
        // size of the buffer.
        ASSERT_EQ(reading.done.lastLength(), 2 + shown) << "row " << i;
        EXPECT_EQ(reading.reply[0], 0);
        EXPECT_EQ(std::vector<uint8_t>(reading.reply + 2, reading.reply + 2 + shown),
                  std::vector<uint8_t>(row.value, row.value + shown))
            << "row " << i;
    }
    Reading unknown;
    EXPECT_EQ(readRegister(99, 0x12, &unknown), W_SUCCESS);
    // For pipe 99 the reply is a single byte with no length or value after it, yet the call itself
    // succeeds.
    EXPECT_EQ(unknown.done.lastLength(), 1u);
    m_device->scriptProductionTestReply({0x6F});
    Reading scripted;
    EXPECT_EQ(readRegister(17, 0x12, &scripted), W_SUCCESS);
    EXPECT_EQ(scripted.done.lastLength(), 1u);
    // The scripted byte reaches the caller unchanged, and a status other than zero does not turn
    // the call into an error.
    EXPECT_EQ(scripted.reply[0], 0x6F);
}

TEST_F(ControllerTest, ExceptionEventsArriveWithAndWithoutTheTopBit)
{
    CallbackRecord exceptions;
    WHandle monitor = W_NULL_HANDLE;
    ASSERT_EQ(WNFCControllerMonitorException(&CallbackRecord::event, &exceptions, &monitor), W_SUCCESS);
    // Two codes are sent both plain and with W_NFCC_EXCEPTION_SELF set, followed by a bare 5; all
    // must arrive unmasked and in the order raised.
    const std::vector<uint32_t> codes = {W_NFCC_EXCEPTION_RESET, W_NFCC_EXCEPTION_SELF | W_NFCC_EXCEPTION_RESET,
                                         W_NFCC_EXCEPTION_PROTOCOL, W_NFCC_EXCEPTION_SELF | W_NFCC_EXCEPTION_PROTOCOL,
                                         5};
    for (uint32_t code : codes)
        m_device->raiseException(code);
    ASSERT_TRUE(exceptions.waitFor(codes.size()));
    EXPECT_EQ(exceptions.values(), codes);
    // Events are delivered on the session's loop thread, not on the thread that raised them.
    EXPECT_EQ(exceptions.thread(), m_session->loopThread());
    // The monitor is closed while the record it points to is still in scope.
    EXPECT_EQ(WBasicCloseHandle(monitor), W_SUCCESS);
}

TEST_F(ControllerTest, FieldEventsArriveOnDemand)
{
    CallbackRecord field;
    WHandle monitor = W_NULL_HANDLE;
    // Before anyone monitors, the controller keeps its field events.
    m_device->fieldEvent(W_FIELD_ON);
    ASSERT_EQ(WNFCControllerMonitorFieldEvents(&CallbackRecord::event, &field, &monitor), W_SUCCESS);
    m_device->fieldEvent(W_FIELD_ON);
    m_device->fieldEvent(W_FIELD_OFF);
    ASSERT_TRUE(field.waitFor(2));
    // Exactly two values: the W_FIELD_ON raised before monitoring began is not delivered
    // afterwards, or the list would start with it twice.
    EXPECT_EQ(field.values(), (std::vector<uint32_t>{W_FIELD_ON, W_FIELD_OFF}));
    EXPECT_EQ(WBasicCloseHandle(monitor), W_SUCCESS);
}

TEST_F(ControllerTest, PulsePeriodRfLocksStandbyAndSwpLine)
{
    loadBuiltInImages();
    uint32_t period = 0;
    EXPECT_EQ(WReaderSetPulsePeriodSync(430), W_SUCCESS);
    EXPECT_EQ(WReaderGetPulsePeriod(&period), W_SUCCESS);
    EXPECT_EQ(period, 430u);

    // The volatile and persistent locks get opposite values, so a mix-up of the two stores would
    // show when they are read back.
    EXPECT_EQ(WNFCControllerSetRFLockSync(W_STORAGE_VOLATILE, false, true), W_SUCCESS);
    EXPECT_EQ(WNFCControllerSetRFLockSync(W_STORAGE_PERSISTENT, true, false), W_SUCCESS);
    EXPECT_EQ(WNFCControllerSetRFLockSync(9, true, true), W_ERROR_BAD_PARAMETER);
    // Preset to the opposite of what is expected, so outputs left unwritten would fail the checks.
    bool reader = true, card = false;
    EXPECT_EQ(WNFCControllerGetRFLock(W_STORAGE_VOLATILE, &reader, &card), W_SUCCESS);
    EXPECT_FALSE(reader);
    EXPECT_TRUE(card);
    // A reset clears the volatile lock and keeps the persistent one.
    ASSERT_EQ(StackSession::resetSync(W_NFCC_MODE_ACTIVE), W_SUCCESS);
    EXPECT_EQ(WNFCControllerGetRFLock(W_STORAGE_VOLATILE, &reader, &card), W_SUCCESS);
    EXPECT_FALSE(reader || card);
    EXPECT_EQ(WNFCControllerGetRFLock(W_STORAGE_PERSISTENT, &reader, &card), W_SUCCESS);
    EXPECT_TRUE(reader);
    EXPECT_FALSE(card);

    // The mode follows a standby switch after the scripted number of reads.
    m_device->setStandbySwitchReads(3);
    EXPECT_EQ(WNFCControllerSwitchStandbyMode(true), W_SUCCESS);
    // With a count of three, the first two reads still show active mode and the third shows
    // standby.
    EXPECT_EQ(WNFCControllerGetMode(), W_NFCC_MODE_ACTIVE);
    EXPECT_EQ(WNFCControllerGetMode(), W_NFCC_MODE_ACTIVE);
    EXPECT_EQ(WNFCControllerGetMode(), W_NFCC_MODE_STANDBY);
    m_device->setStandbySwitchReads(0);
    // With the count at zero the switch is already visible at the very next read.
    EXPECT_EQ(WNFCControllerSwitchStandbyMode(false), W_SUCCESS);
    EXPECT_EQ(WNFCControllerGetMode(), W_NFCC_MODE_ACTIVE);
    EXPECT_EQ(WUICCActivateSWPLineSync(), W_SUCCESS);
    EXPECT_TRUE(m_device->state().swpLineActive);

    ASSERT_EQ(StackSession::resetSync(W_NFCC_MODE_MAINTENANCE), W_SUCCESS);
    EXPECT_EQ(WNFCControllerSwitchStandbyMode(true), W_ERROR_BAD_NFCC_MODE);
    EXPECT_EQ(WUICCActivateSWPLineSync(), W_ERROR_BAD_NFCC_MODE);
}

// A poll that repeats the switch at each mode read sees the new mode at the
// scripted read; asking for the mode it is in calls a pending switch off.
TEST_F(ControllerTest, RepeatedStandbySwitchesKeepTheCountAndASwitchBackCallsItOff)
{
    // Set on the device directly, so this test needs no images to be in active mode.
    m_device->setMode(W_NFCC_MODE_ACTIVE);
    m_device->setStandbySwitchReads(3);
    std::vector<uint32_t> modes;
    // Polls 1 and 2 read active, 3 and 4 read standby. If a repeated switch restarted the count,
    // the third read would never be reached.
    for (int poll = 0; poll < 4; ++poll) {
        EXPECT_EQ(WNFCControllerSwitchStandbyMode(true), W_SUCCESS);
        modes.push_back(WNFCControllerGetMode());
    }
    EXPECT_EQ(modes, (std::vector<uint32_t>{W_NFCC_MODE_ACTIVE, W_NFCC_MODE_ACTIVE, W_NFCC_MODE_STANDBY,
                                            W_NFCC_MODE_STANDBY}));

    // The controller is in standby now, so this starts a switch to active that the next call
    // cancels. Left pending, it would show at the third of the five reads below.
    EXPECT_EQ(WNFCControllerSwitchStandbyMode(false), W_SUCCESS);
    EXPECT_EQ(WNFCControllerSwitchStandbyMode(true), W_SUCCESS);
    for (int read = 0; read < 5; ++read)
        EXPECT_EQ(WNFCControllerGetMode(), W_NFCC_MODE_STANDBY) << read;
}

TEST_F(ControllerTest, SynchronousFaultsAnswerTheInjectedError)
{
    // Faults are queued per request kind: two for the pulse period, so its third call succeeds,
    // and one for the mode.
    m_device->failNext(kDriverSetPulsePeriod, 2, static_cast<int32_t>(W_ERROR_RF_COMMUNICATION));
    m_device->failNext(kDriverGetMode, 1, -1, EIO);
    EXPECT_EQ(WReaderSetPulsePeriodSync(100), W_ERROR_RF_COMMUNICATION);
    EXPECT_EQ(WReaderSetPulsePeriodSync(100), W_ERROR_RF_COMMUNICATION);
    EXPECT_EQ(WReaderSetPulsePeriodSync(100), W_SUCCESS);
    // The getter returns only a mode, so a failed read appears as 0 and not as an error code.
    EXPECT_EQ(WNFCControllerGetMode(), 0u);
    EXPECT_EQ(WNFCControllerGetMode(), W_NFCC_MODE_MAINTENANCE);
}

TEST_F(ControllerTest, LoadedImagesSurviveANewDeviceOnTheSameRoot)
{
    loadBuiltInImages();
    // The session goes first, as it must not be running while the device under it is replaced.
    m_session.reset();
    {
        // A device on another root starts without firmware, which shows that the loaded state
        // belongs to the root and not to the process.
        jvmpeer::TempRoot other;
        NfcDevice fresh;
        EXPECT_TRUE(fresh.state().firmwareVersion.empty());
    }
    // The test's device stands for the controller across a service restart.
    m_device.reset();
    m_device = std::make_unique<NfcDevice>();
    nfcdev::ControllerState state = m_device->state();
    EXPECT_EQ(state.firmwareVersion, kFirmwareImageVersion);
    EXPECT_EQ(state.rfParameterVersion, kRfParameterImageVersion);
    EXPECT_EQ(state.mode, W_NFCC_MODE_ACTIVE);
    // The same count as the registers parsed from the RF parameter image, so the register table is
    // restored as well as the versions and the mode.
    EXPECT_EQ(state.registers.size(), 28u);
}

} // namespace
