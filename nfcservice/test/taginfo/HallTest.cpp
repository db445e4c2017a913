// notifyHall against the HALL-sensor peer. The HALL state is the process's
// own, so the whole story runs in one test, in order.
#include "Hall.h"

#include "nfcdev/HallPeer.h"

#include "jvmpeer/ServiceProcess.h"
#include "platform/InputService.h"
#include "platform/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using nfcdev::HallPeer;

namespace {

// A field-check timer driven by hand: it remembers the round it was last
// started for, and whether it may start at all.
struct HandTimer {
    static inline uint32_t round = 0;
    static inline bool pending = false;
    static inline bool refuse = false;
    static bool restart(uint32_t r)
    {
        if (refuse)
            return false;
        round = r;
        pending = true;
        return true;
    }
    static void stop() { pending = false; }
    // What the timer does once its ticks are over.
    static void fire()
    {
        pending = false;
        fieldCheckTimerExpired(round);
    }
};

TEST(NotifyHall, OpensOnFirstUseRetriesAfterAFailureAndNeverRepeatsTheLastState)
{
    LogCapture log(false);
    jvmpeer::TempRoot root;
    auto hall = std::make_unique<HallPeer>(false);
    installFieldCheckTimer({HandTimer::restart, HandTimer::stop});

    struct Step {
        const char* what;
        void (*action)();
        bool listening;
        std::vector<int64_t> states; // what the peer has then
        const char* logged;
    };
    const Step steps[] = {
        {"no service yet",
         [] { notifyHall(kHallFieldOn); },
         false,
         {},
         "Could not open HALL service: No such file or directory"},
        {"the service is there on the next call", [] { notifyHall(kHallFieldOn); }, true, {1}, "Notifying OS field ON"},
        {"the same state again",
         [] { notifyHall(kHallFieldOn); },
         true,
         {1},
         "No change in field state -> DOING NOTHING"},
        {"field off", [] { notifyHall(kHallFieldOff); }, true, {1, 0}, "Notifying OS field OFF"},
        {"a card mutes the holster", [] { muteHolster(); }, true, {1, 0, 1}, "Muting holster for 600ms"},
        {"muted again", [] { muteHolster(); }, true, {1, 0, 1}, "No change in field state -> DOING NOTHING"},
        {"the field check finds no activity",
         [] { HandTimer::fire(); },
         true,
         {1, 0, 1, 0},
         "Field check timeout => notifying OS of field OFF"},
        {"a field on is told at once", [] { hallFieldEvent(true); }, true, {1, 0, 1, 0, 1}, "Notifying OS field ON"},
        {"a field off waits for the field check", [] { hallFieldEvent(false); }, true, {1, 0, 1, 0, 1}, ""},
        {"the field comes back before the check",
         [] { hallFieldEvent(true); },
         true,
         {1, 0, 1, 0, 1},
         "No change in field state -> DOING NOTHING"},
        {"a timer overtaken by the field on reports nothing",
         [] { fieldCheckTimerExpired(HandTimer::round); },
         true,
         {1, 0, 1, 0, 1},
         ""},
        {"no timer to be had: the field off is told at once",
         [] {
             HandTimer::refuse = true;
             hallFieldEvent(false);
         },
         true,
         {1, 0, 1, 0, 1, 0},
         "Could not start field check timer"},
        {"and a card cannot mute the holster",
         [] { muteHolster(); },
         true,
         {1, 0, 1, 0, 1, 0},
         "Could not start field check timer"},
        {"a link up starts the check",
         [] {
             HandTimer::refuse = false;
             LinkStatusNotifyCB(1);
         },
         true,
         {1, 0, 1, 0, 1, 0},
         ""},
        {"a link down reports the field on",
         [] { LinkStatusNotifyCB(0); },
         true,
         {1, 0, 1, 0, 1, 0, 1},
         "Notifying OS field ON"},
        {"the direct field check",
         [] { fieldCheckTimeout(); },
         true,
         {1, 0, 1, 0, 1, 0, 1, 0},
         "Field check timeout => notifying OS of field OFF"},
    };
    for (const Step& step : steps) {
        log.clear();
        ASSERT_TRUE(hall->setListening(step.listening)) << step.what;
        step.action();
        if (!step.states.empty()) {
            ASSERT_TRUE(hall->waitForMessages(step.states.size())) << step.what;
        }
        EXPECT_EQ(hall->states(), step.states) << step.what;
        if (step.logged[0] != '\0') {
            EXPECT_TRUE(log.contains(step.logged)) << step.what << ": " << step.logged;
        }
        if (std::string(step.what) == "a field off waits for the field check") {
            EXPECT_TRUE(HandTimer::pending);
        }
    }
    EXPECT_EQ(hall->clientsAccepted(), 1u);
    for (const auto& message : hall->messages())
        EXPECT_EQ(message.bytes.size(), kHallMessageSize);

    // The service restarts: the write to the old channel fails, the state
    // counts as not sent, and the next call opens the new service.
    hall = std::make_unique<HallPeer>();
    log.clear();
    notifyHall(kHallFieldOn);
    EXPECT_TRUE(log.contains("Could not write full msg to HALL driver: Broken pipe"));
    notifyHall(kHallFieldOn);
    ASSERT_TRUE(hall->waitForMessages(1));
    EXPECT_EQ(hall->states(), (std::vector<int64_t>{1}));

    // Both the event-loop and the signal threads notify: the service still
    // hears whole messages and never the same state twice in a row.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                notifyHall((i + t) % 2 == 0 ? kHallFieldOn : kHallFieldOff);
        });
    for (auto& thread : threads)
        thread.join();
    notifyHall(kHallFieldOn);
    notifyHall(kHallFieldOff);
    // The last call sends 0: the peer's last message is it, once all arrived.
    ASSERT_TRUE(hall->waitForMessages(2));
    std::vector<int64_t> states;
    for (int i = 0; i < 100 && (states = hall->states()).back() != 0; ++i)
        hall->waitForMessages(states.size() + 1, 100);
    states = hall->states();
    for (size_t i = 1; i < states.size(); ++i)
        EXPECT_NE(states[i], states[i - 1]) << i;
    for (int64_t state : states)
        EXPECT_TRUE(state == 0 || state == 1);
}

} // namespace
