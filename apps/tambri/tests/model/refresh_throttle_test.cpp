// The road from the core's changes to refreshes, with a hand-driven clock and scheduler: any number
// of changes between two refreshes make one, a change during a refresh makes exactly one more, and
// refreshes start at least max(3 x the last one's duration, 0.15 s) apart.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <thread>
#include <vector>

#include "model/app_model.h"
#include "support/fake_scheduler.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

using namespace std::chrono_literals;

class RefreshThrottle : public testing::Test {
protected:
    RefreshThrottle() : model(Session::Places{temp / "data", temp / "Pictures", {}}, defaults, credentials, nullptr, &clock) {
        // Each change-driven refresh takes `cost` of the hand-driven clock.
        QObject::connect(&model, &AppModel::lookStarted, [this] {
            ++looks;
            clock.advance(cost);
            if (changeDuringLook) {
                changeDuringLook = false;
                model.coreChanged();
            }
        });
    }

    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    test::FakeScheduler clock;
    AppModel model;
    int looks = 0;
    std::chrono::duration<double> cost = 10ms;
    bool changeDuringLook = false;
};

TEST_F(RefreshThrottle, TwoHundredChangesBeforeTheMainThreadRunsMakeOneRefresh) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 50; ++i)
                model.coreChanged();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(clock.postedCount(), 1u);
    clock.runPosted();
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(clock.timerCount(), 0u);
}

TEST_F(RefreshThrottle, AChangeDuringARefreshMakesExactlyOneMore) {
    changeDuringLook = true;
    cost = 100ms;
    model.coreChanged();
    clock.runPosted();
    ASSERT_EQ(looks, 1);
    ASSERT_EQ(clock.postedCount(), 1u);  // raised again during the refresh
    clock.runPosted();                   // too soon: deferred to 3 x 0.1 s after the first started
    EXPECT_EQ(looks, 1);
    EXPECT_NEAR(clock.onlyTimerIn(), 0.2, 1e-6);
    model.coreChanged();  // the flag is still up: nothing more is started
    EXPECT_EQ(clock.postedCount(), 0u);
    ASSERT_TRUE(clock.runNextTimer());
    EXPECT_EQ(looks, 2);
    EXPECT_FALSE(clock.runNextTimer());
    clock.runPosted();
    EXPECT_EQ(looks, 2);
}

TEST_F(RefreshThrottle, TheGapIsThreeTimesTheLastRefreshAtLeastAFewHundredthsOfASecond) {
    struct Case {
        std::chrono::duration<double> cost;
        std::chrono::duration<double> nextChangeAfterStart;
        double deferredBy;  // seconds; 0 = at once
    };
    const std::vector<Case> cases = {
        {10ms, 50ms, 0.10},   // max(0.03, 0.15) - 0.05
        {500ms, 1000ms, 0.5}, // 1.5 - 1.0
        {10ms, 200ms, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deferredBy);
        looks = 0;
        cost = c.cost;
        clock.advance(1h);  // far from any earlier refresh
        model.coreChanged();
        clock.runPosted();
        ASSERT_EQ(looks, 1);
        clock.advance(c.nextChangeAfterStart - c.cost);
        model.coreChanged();
        clock.runPosted();
        if (c.deferredBy == 0) {
            EXPECT_EQ(looks, 2);
            continue;
        }
        EXPECT_EQ(looks, 1);
        EXPECT_NEAR(clock.onlyTimerIn(), c.deferredBy, 1e-6);
        ASSERT_TRUE(clock.runNextTimer());
        EXPECT_EQ(looks, 2);
    }
}

TEST_F(RefreshThrottle, BeforeStartARefreshChangesNothing) {
    QSignalSpy level(&model, &AppModel::syncLevelChanged);
    model.refresh(false);
    model.refresh(true);
    EXPECT_EQ(level.count(), 0);
    EXPECT_EQ(model.syncState(), SyncState::off);
}

}  // namespace
}  // namespace tambri
