// The application model's settings, page switch and settings page, with the in-memory defaults:
// what each stored value reads as, what each setter stores, and which changes are announced.
#include <gtest/gtest.h>

#include <QLocale>

#include <ctime>

#include <QSignalSpy>

#include <functional>
#include <string>
#include <vector>

#include "model/app_model.h"
#include "model/formats.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

class AppModelTest : public testing::Test {
protected:
    // The model is built on the first call and the same one is returned after that, so a test can
    // fill the defaults before calling it.
    AppModel& model() {
        if (!m_model)
            m_model = std::make_unique<AppModel>(Session::Places{temp / "data", temp / "Pictures", {}}, defaults,
                                                 credentials);
        return *m_model;
    }

    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;

private:
    // Declared last so that it is destroyed first, while the temp folder, the defaults and the
    // credentials it was built with still exist.
    std::unique_ptr<AppModel> m_model;
};

TEST_F(AppModelTest, AFirstStartReadsEveryDefault) {
    AppModel& m = model();
    EXPECT_EQ(m.mode(), Mode::live);
    EXPECT_EQ(m.appearance(), Appearance::system);
    EXPECT_EQ(m.capturesKept(), 100);
    EXPECT_EQ(m.reachHours(), 12);
    EXPECT_EQ(m.patienceSeconds(), 120);
    EXPECT_EQ(m.sessionAtStart(), SessionStart::prompt);
    EXPECT_TRUE(m.warnUnplugged());
    EXPECT_TRUE(m.importScanOnAttach());
    EXPECT_EQ(m.transferHistoryDays(), 7);
    EXPECT_FALSE(m.settingsOpen());
    EXPECT_GT(m.startedAt(), 0);
}

TEST(AppModelSettings, StoredValuesReadWithinTheirRanges) {
    struct Case {
        const char* name;
        std::function<void(MemoryDefaults&)> store;
        std::function<void(const AppModel&)> check;
    };
    // Numbers out of range go to the nearest bound: 5 frames become 10, 900 become 500, and 200
    // hours become 168. Numbers that match no choice fall back to what a first start uses instead:
    // mode 9 opens live, appearance 7 is the system's and sessionAtStart 7 is prompt. A text under
    // a flag key is not interpreted, so "no" does not turn the warning off.
    const std::vector<Case> cases = {
        {"5 frames read as 10", [](auto& d) { d.setInteger("liveCapturesKept", 5); },
         [](const AppModel& m) { EXPECT_EQ(m.capturesKept(), 10); }},
        {"900 frames read as 500", [](auto& d) { d.setInteger("liveCapturesKept", 900); },
         [](const AppModel& m) { EXPECT_EQ(m.capturesKept(), 500); }},
        {"patience 0 reads as 10", [](auto& d) { d.setInteger("fullSizePatience", 0); },
         [](const AppModel& m) { EXPECT_EQ(m.patienceSeconds(), 10); }},
        {"reach 200 reads as 168", [](auto& d) { d.setInteger("liveReachHours", 200); },
         [](const AppModel& m) { EXPECT_EQ(m.reachHours(), 168); }},
        {"mode 4 opens pair", [](auto& d) { d.setInteger("selectedMode", 4); },
         [](const AppModel& m) { EXPECT_EQ(m.mode(), Mode::pair); }},
        {"mode 5 opens importing", [](auto& d) { d.setInteger("selectedMode", 5); },
         [](const AppModel& m) { EXPECT_EQ(m.mode(), Mode::importing); }},
        {"mode 9 opens live", [](auto& d) { d.setInteger("selectedMode", 9); },
         [](const AppModel& m) { EXPECT_EQ(m.mode(), Mode::live); }},
        {"appearance 2 is dark", [](auto& d) { d.setInteger("appearance", 2); },
         [](const AppModel& m) { EXPECT_EQ(m.appearance(), Appearance::dark); }},
        {"appearance 7 is the system's", [](auto& d) { d.setInteger("appearance", 7); },
         [](const AppModel& m) { EXPECT_EQ(m.appearance(), Appearance::system); }},
        {"sessionAtStart 7 is prompt", [](auto& d) { d.setInteger("sessionAtStart", 7); },
         [](const AppModel& m) { EXPECT_EQ(m.sessionAtStart(), SessionStart::prompt); }},
        {"sessionAtStart 0 is last", [](auto& d) { d.setInteger("sessionAtStart", 0); },
         [](const AppModel& m) { EXPECT_EQ(m.sessionAtStart(), SessionStart::last); }},
        {"sessionAtStart 1 is none", [](auto& d) { d.setInteger("sessionAtStart", 1); },
         [](const AppModel& m) { EXPECT_EQ(m.sessionAtStart(), SessionStart::none); }},
        {"a text under a flag key reads true", [](auto& d) { d.setText("warnCameraUnplugged", "no"); },
         [](const AppModel& m) { EXPECT_TRUE(m.warnUnplugged()); }},
        {"a stored false reads false", [](auto& d) { d.setFlag("importScanOnAttach", false); },
         [](const AppModel& m) { EXPECT_FALSE(m.importScanOnAttach()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, defaults and credentials, so a value stored by one cannot
        // reach the next.
        test::TempFolder temp;
        MemoryDefaults defaults;
        MemoryCredentialStore credentials;
        // The value is stored before the model exists, and start() is never called, so the
        // settings must be readable as soon as the model is constructed.
        c.store(defaults);
        const AppModel model(Session::Places{temp / "data", temp / "Pictures", {}}, defaults, credentials);
        c.check(model);
    }
}

TEST_F(AppModelTest, SettersStoreUnchangedAndAnnounceOnlyChanges) {
    AppModel& m = model();
    QSignalSpy kept(&m, &AppModel::capturesKeptChanged);
    // 1000 is above the upper bound of 500 and is still stored as given, since the range applies
    // when the value is read at a start. The second, equal call announces nothing, which keeps the
    // count at 1.
    m.setCapturesKept(1000);
    m.setCapturesKept(1000);
    EXPECT_EQ(kept.count(), 1);
    EXPECT_EQ(defaults.integer("liveCapturesKept"), 1000);
    // Prompt is already in effect as the default, yet setting it must still write its number: an
    // equal value may skip the announcement but not the storing.
    m.setSessionAtStart(SessionStart::prompt);
    EXPECT_EQ(defaults.integer("sessionAtStart"), 2);
    m.setSessionAtStart(SessionStart::last);
    EXPECT_EQ(defaults.integer("sessionAtStart"), 0);
    QSignalSpy applied(&m, &AppModel::applyAppearance);
    m.setAppearance(Appearance::dark);
    EXPECT_EQ(defaults.integer("appearance"), 2);
    // An assertion that ends the test, because the next line reads the first recorded signal and
    // there must be one.
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied.at(0).at(0).toInt(), 2);
    m.setWarnUnplugged(false);
    EXPECT_EQ(defaults.storedFlag("warnCameraUnplugged"), false);
    m.setPatienceSeconds(5);
    EXPECT_EQ(defaults.integer("fullSizePatience"), 5);

    // The next start reads them back within their ranges.
    const AppModel next(Session::Places{temp / "data", temp / "Pictures", {}}, defaults, credentials);
    // The stored 1000 and 5 come back as 500 and 10, the nearest bounds.
    EXPECT_EQ(next.capturesKept(), 500);
    EXPECT_EQ(next.patienceSeconds(), 10);
    EXPECT_EQ(next.appearance(), Appearance::dark);
    EXPECT_FALSE(next.warnUnplugged());
}

TEST_F(AppModelTest, TheSameModeAgainStillClosesSettingsAndAForcedModeIsNotStored) {
    AppModel& m = model();
    QSignalSpy modes(&m, &AppModel::modeChanged);
    m.showSettings();
    ASSERT_TRUE(m.settingsOpen());
    // Live is already the mode, so this call only has the settings to close.
    m.setMode(Mode::live);
    EXPECT_FALSE(m.settingsOpen());
    EXPECT_EQ(modes.count(), 0);  // the same page: nothing to redraw
    EXPECT_EQ(defaults.integer("selectedMode"), 0);

    // Forcing covers one switch: the change to pair goes unstored and uses the force up, so the
    // change to photos after it is stored as 1 again.
    m.forceNextMode();
    m.setMode(Mode::pair);
    EXPECT_EQ(m.mode(), Mode::pair);
    EXPECT_EQ(defaults.integer("selectedMode"), 0);  // forced: not the user's choice
    EXPECT_FALSE(m.modeForced());
    m.setMode(Mode::photos);
    EXPECT_EQ(defaults.integer("selectedMode"), 1);
    // Pair and photos were announced; the earlier switch from live to live was not.
    EXPECT_EQ(modes.count(), 2);
}

TEST(Formats, AgesByWholeUnits) {
    constexpr int64_t now = 1'700'000'000'000'000;
    struct Case {
        int64_t before;  // microseconds before now
        const char* text;
    };
    // Ages are cut down to whole units, never rounded up: 59.9 seconds is 59s. Seconds show from 2
    // on, and hours run past a day up to 47, with days starting at 48 hours, which is 172,800
    // seconds. A time 5 seconds in the future reads as just now.
    const std::vector<Case> cases = {
        {1'900'000, "just now"}, {2'000'000, "2s ago"},           {59'900'000, "59s ago"},
        {60'000'000, "1m ago"},  {3'599'000'000, "59m ago"},      {3'600'000'000, "1h ago"},
        {172'799'000'000, "47h ago"}, {172'800'000'000, "2d ago"}, {-5'000'000, "just now"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Formats::ago(now - c.before, now), c.text) << c.before;
    // Zero and negative times stand for no time and give an empty text, not a very long age.
    EXPECT_EQ(Formats::ago(0, now), "");
    EXPECT_EQ(Formats::ago(-1, now), "");
    EXPECT_EQ(Formats::grouped(1234567), "1,234,567");
    // The sign is not counted as a digit when the commas are placed.
    EXPECT_EQ(Formats::grouped(-1234), "-1,234");
    EXPECT_EQ(Formats::grouped(999), "999");
    EXPECT_EQ(Formats::grouped(0), "0");
}

TEST(Formats, DurationsClockTimesAndDates) {
    // Seconds are cut down and negative lengths show as zero. Minutes are not carried into hours:
    // 3725 seconds is 62 minutes and 5 seconds, shown as 62:05.
    for (const auto& [seconds, text] : std::vector<std::pair<double, std::string>>{
             {0, "0:00"}, {59.9, "0:59"}, {-5, "0:00"}, {600, "10:00"}, {3725, "62:05"}})
        EXPECT_EQ(Formats::duration(seconds), text) << seconds;
    for (const int64_t none : {int64_t{0}, int64_t{-1}}) {
        EXPECT_EQ(Formats::clock(none), "");
        EXPECT_EQ(Formats::exact(none), "");
    }
    // 2026-06-12 12:05:09.5 UTC, read in two zones.
    constexpr int64_t at = 1'781'265'909'500'000;
    // TZ belongs to the whole process, so the value found here is put back at the end; otherwise
    // later tests would run in the last zone set.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "UTC");
    // Has the C library take up the changed TZ; without it, local times could still be worked out
    // in the zone before.
    tzset();
    EXPECT_EQ(Formats::clock(at), "12:05:09");
    EXPECT_EQ(Formats::exact(at), "2026-06-12 12:05:09");
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    // Kolkata is 5 hours 30 minutes ahead of UTC, so 12:05:09 becomes 17:35:09. The half second is
    // dropped.
    EXPECT_EQ(Formats::clock(at), "17:35:09");
    EXPECT_EQ(Formats::exact(at), "2026-06-12 17:35:09");
    // A null array means TZ was not set at all, which differs from set but empty, so it is removed
    // again and not stored as an empty text. The checks above are EXPECTs, so a failed one still
    // lets the test get here.
    zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
    tzset();
}

TEST(Formats, GroupedWithCommasInAnyLocale) {
    // A default-constructed QLocale is the default locale of the moment, kept here because
    // setDefault below changes it for the whole process.
    const QLocale before;
    // German and French group digits with other signs than a comma, so a formatter that followed
    // the default locale would fail on them.
    for (const char* name : {"de_DE", "fr_FR", "en_US", "C"}) {
        QLocale::setDefault(QLocale(name));
        EXPECT_EQ(Formats::grouped(1234567), "1,234,567") << name;
    }
    QLocale::setDefault(before);
}

}  // namespace
}  // namespace tambri
