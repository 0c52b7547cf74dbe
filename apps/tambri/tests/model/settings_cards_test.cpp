// The settings page without a window: the nine cards, the needle, which cards the filter leaves and
// the bar's count, and what the update row shows and gives the filter at every stage.
#include <gtest/gtest.h>

#include <QLocale>
#include <QObject>

#include <string>
#include <vector>

#include "model/settings_card.h"
#include "model/settings_filter.h"
#include "model/updates_row.h"
#include "update/updates_model.h"

namespace tambri {
namespace {

// The table is the order of the page. Ids, titles and the way back from an id are checked against
// it card by card, so a card added, moved or renamed has to be changed here too.
TEST(SettingsCards, NineCardsInOrderWithTheirIdsTitlesAndSentences) {
    const std::vector<std::pair<QString, QString>> expected = {
        {"photoFolder", "Photo folder"}, {"appearance", "Appearance"}, {"sessions", "Sessions"},
        {"cameras", "Cameras"},          {"importing", "Import"},      {"openingPhoto", "Opening a photo"},
        {"transfers", "Transfers"},      {"liveFeed", "Live feed"},    {"updates", "Updates"}};
    // Stops the test on a different count, since the loop indexes allSettingsCards() by the
    // positions of expected.
    ASSERT_EQ(allSettingsCards().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const SettingsCard card = allSettingsCards()[i];
        EXPECT_EQ(settingsCardId(card), expected[i].first);
        EXPECT_EQ(settingsCardTitle(card), expected[i].second);
        EXPECT_EQ(settingsCardFromId(expected[i].first), card);
        // Exactly two cards, the live feed and the updates, have no sentence under their title; an
        // empty one on any other card fails here.
        EXPECT_EQ(settingsCardBlurb(card).isEmpty(), card == SettingsCard::liveFeed || card == SettingsCard::updates);
    }
    EXPECT_EQ(settingsCardBlurb(SettingsCard::appearance), "Light, dark, or whatever this computer is set to.");
    // An id is matched whole and by case: the empty text, another capital, a space at the end, the
    // title and a shortened id all give no card.
    for (const char* other : {"", "PhotoFolder", "photoFolder ", "Photo folder", "update"})
        EXPECT_FALSE(settingsCardFromId(other).has_value()) << other;
}

TEST(SettingsCards, TheNeedleLosesSpacesAtItsEndsButNotLineBreaks) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {" \t  ", ""},
        {"  CAM\t", "cam"},
        {"\u00a0Forever\u2003", "forever"},
        {"\u3000two words\u202f", "two words"},
        {"\ncam\n", "\ncam\n"},
        {" \u2028x ", "\u2028x"},
    };
    for (const auto& [typed, needle] : cases)
        EXPECT_EQ(normalisedNeedle(typed), needle) << typed.toStdString();
}

TEST(SettingsCards, TheFilterNarrowsTheCardsByEveryTextTheyShow) {
    // The second member holds the update row's words in the order title, line, button; the empty
    // one stands for a row without a line.
    const SettingsTexts now{"/home/ana/Pictures/Shoots2026", {"Not checked yet", "", "Check now"}};
    struct Case {
        QString typed;
        QStringList shown;
        QString counted;
    };
    const QStringList all = {"photoFolder", "appearance", "sessions", "cameras", "importing",
                             "openingPhoto", "transfers", "liveFeed", "updates"};
    // Each typed text goes with the cards it leaves and the bar's words. A needle that is empty
    // once trimmed filters nothing and the bar says "9 settings"; any other says how many of the 9
    // are left, even when that is 0. "shoots2026" finds a folder spelled "Shoots2026", so the case
    // of the searched texts does not matter either.
    const std::vector<Case> cases = {
        {"", all, "9 settings"},
        {" \t ", all, "9 settings"},
        {"forever", {"transfers"}, "1 of 9 settings"},
        {"FOREVER", {"transfers"}, "1 of 9 settings"},
        {"  Forever\t", {"transfers"}, "1 of 9 settings"},
        {"sec", {"liveFeed"}, "1 of 9 settings"},
        {"shoots2026", {"photoFolder"}, "1 of 9 settings"},
        {"check now", {"updates"}, "1 of 9 settings"},
        {"follow this", {"appearance"}, "1 of 9 settings"},
        {"zebra ", {}, "0 of 9 settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // settingsShown takes a needle already normalised, while settingsCounted is given the text
        // as typed. The rows with spaces or capitals check that both come to the same answer.
        EXPECT_EQ(settingsShown(normalisedNeedle(c.typed), now), c.shown);
        EXPECT_EQ(settingsCounted(c.typed, now), c.counted);
    }
    // The folder and the update row are read as they are now.
    const SettingsTexts later{"/home/ana/Pictures/Elsewhere", {"Checking for updates\u2026", "", ""}};
    // The same needles that found a card above find none here, because only the folder and the
    // row's words changed. Texts remembered from an earlier call would fail these.
    EXPECT_TRUE(settingsShown("shoots2026", later).isEmpty());
    EXPECT_TRUE(settingsShown("check now", later).isEmpty());
    EXPECT_EQ(settingsShown("elsewhere", later), QStringList{"photoFolder"});
    // The first text that holds the needle decides: a title, a sentence, a control's label.
    EXPECT_TRUE(settingsMatch(SettingsCard::cameras, "cam", later));
    EXPECT_TRUE(settingsMatch(SettingsCard::openingPhoto, "larger picture", later));
    EXPECT_TRUE(settingsMatch(SettingsCard::sessions, "no session", later));
    // "forever" is a label of the transfers card and must not bring up another one.
    EXPECT_FALSE(settingsMatch(SettingsCard::cameras, "forever", later));
}

TEST(SettingsCards, EachCardSearchesTheLabelsOfItsControls) {
    // One-letter words stand in for the update row's texts, so the last check shows them passed on
    // unchanged and in order.
    const SettingsTexts now{"/p", {"t", "l", "b"}};
    // Only what the card's controls show is listed: its title and sentence are not among these
    // words.
    EXPECT_EQ(settingsWords(SettingsCard::photoFolder, now), (QStringList{"/p", "Change\u2026", "Open"}));
    EXPECT_EQ(settingsWords(SettingsCard::transfers, now), (QStringList{"1 day", "7 days", "30 days", "Forever", "Keep for"}));
    EXPECT_EQ(settingsWords(SettingsCard::liveFeed, now).size(), 6);
    EXPECT_EQ(settingsWords(SettingsCard::updates, now), (QStringList{"t", "l", "b"}));
}

// An update state with a known release of the given size.
UpdatesRowState withRelease(int stage, int64_t size = 48'200'000) {
    // The tests below rely on these values: the default size reads as "48.2 MB", and changes holds
    // one version with three notes, so its size is 1. The notes are filled in at any stage, which
    // lets a test see whether the row holds them back.
    UpdatesRowState state;
    state.stage = stage;
    state.hasRelease = true;
    state.releaseName = "1.6";
    state.releaseSize = size;
    state.changes = {{"1.6", {"Faster import", "Sony bodies", "Fewer crashes"}}};
    state.appVersion = "1.5.2";
    return state;
}

TEST(UpdatesRowPainted, EveryStageAndItsCases) {
    const QDateTime checked(QDate(2026, 12, 13), QTime(14, 5, 9));
    // The time is written through the same default locale and short format the row is expected to
    // use, so the case holds whatever the machine's locale is.
    const QString time = QLocale().toString(checked.time(), QLocale::ShortFormat);
    using Op = UpdatesOperation;
    // One state and everything the row paints from it. An empty action means the row has no
    // button, which differs from a button that is there but disabled, the second member of
    // UpdatesAction.
    struct Case {
        const char* name;
        UpdatesRowState state;
        QString title, line;
        bool warning;
        std::optional<UpdatesAction> action;
        bool accent;
        UpdatesBar bar;
        int64_t value, total;
    };
    // The cases show what the stage numbers mean: 0 not installed, 1 unchecked, 2 checking, 3 up
    // to date, 4 found, 5 downloading, 6 ready, 7 failed.
    std::vector<Case> cases;
    // The stage and whether a release is known come last, after the bar's three values, so a case
    // that needs a stage has to spell out the bar even when there is none.
    const auto add = [&](const char* name, std::function<void(UpdatesRowState&)> set, QString title, QString line,
                         bool warning, std::optional<UpdatesAction> action, bool accent,
                         UpdatesBar bar = UpdatesBar::none, int64_t value = 0, int64_t total = 0, int stage = 0,
                         bool release = true) {
        UpdatesRowState state = release ? withRelease(stage) : UpdatesRowState{};
        // Needed for the states without a release, which do not go through withRelease and would
        // stay at their default stage.
        state.stage = stage;
        if (!release)
            state.appVersion = "1.5.2";
        set(state);
        cases.push_back({name, state, title, line, warning, action, accent, bar, value, total});
    };
    const auto none = [](UpdatesRowState&) {};
    // With no title the line alone carries the explanation, and there is no button to press.
    add("not installed", none, "",
        "This build of the app is not signed for release, so it does not check for updates.", false, std::nullopt,
        false, UpdatesBar::none, 0, 0, 0, false);
    add("unchecked", none, "Not checked yet", "", false, UpdatesAction{"Check now", true, Op::check}, false,
        UpdatesBar::none, 0, 0, 1, false);
    // After a failed check the note takes the place of the title and is no warning; after a failed
    // download, in the last case, it is the line and is one.
    add("unchecked after a failed check", [](auto& s) { s.note = "The release list could not be read."; },
        "The release list could not be read.", "", false, UpdatesAction{"Check now", true, Op::check}, false,
        UpdatesBar::none, 0, 0, 1, false);
    add("checking", none, "Checking for updates\u2026", "", false, std::nullopt, false, UpdatesBar::none, 0, 0, 2,
        false);
    add("current, no check time", none, "Tambri is up to date", "Version 1.5.2", false,
        UpdatesAction{"Check now", true, Op::check}, false, UpdatesBar::none, 0, 0, 3, false);
    // Version and check time are each left out when missing, and "Checked" takes its capital only
    // when no version stands before it.
    add("current, no version name nor check time", [](auto& s) { s.appVersion = ""; }, "Tambri is up to date", "",
        false, UpdatesAction{"Check now", true, Op::check}, false, UpdatesBar::none, 0, 0, 3, false);
    add("current, checked", [&](auto& s) { s.checkedAt = checked; }, "Tambri is up to date",
        "Version 1.5.2, checked at " + time, false, UpdatesAction{"Check now", true, Op::check}, false,
        UpdatesBar::none, 0, 0, 3, false);
    add("current, checked, no version name", [&](auto& s) { s.checkedAt = checked; s.appVersion = ""; },
        "Tambri is up to date", "Checked at " + time, false, UpdatesAction{"Check now", true, Op::check}, false,
        UpdatesBar::none, 0, 0, 3, false);
    add("found", none, "Version 1.6 is available", "48.2 MB", false, UpdatesAction{"Download", true, Op::download},
        true, UpdatesBar::none, 0, 0, 4);
    // The reason takes the place of the size and the button goes away altogether, since a download
    // could not be installed.
    add("found, not replaceable", [](auto& s) { s.whyNotReplaceable = "Tambri cannot replace itself here."; },
        "Version 1.6 is available", "Tambri cannot replace itself here.", false, std::nullopt, false,
        UpdatesBar::none, 0, 0, 4);
    add("found, no release known", none, " is available", "0 bytes", false,
        UpdatesAction{"Download", true, Op::download}, true, UpdatesBar::none, 0, 0, 4, false);
    add("downloading, nothing fetched", none, "Version 1.6 is available", "Downloading, 0 bytes of 48.2 MB", false,
        UpdatesAction{"Cancel", true, Op::cancel}, false, UpdatesBar::determinate, 0, 48'200'000, 5);
    add("downloading, halfway", [](auto& s) { s.fetched = 24'100'000; }, "Version 1.6 is available",
        "Downloading, 24.1 MB of 48.2 MB", false, UpdatesAction{"Cancel", true, Op::cancel}, false,
        UpdatesBar::determinate, 24'100'000, 48'200'000, 5);
    // The text tells the 60 MB really fetched, but the bar's value is held at its total of 48.2
    // MB.
    add("downloading, more than the size", [](auto& s) { s.fetched = 60'000'000; }, "Version 1.6 is available",
        "Downloading, 60 MB of 48.2 MB", false, UpdatesAction{"Cancel", true, Op::cancel}, false,
        UpdatesBar::determinate, 48'200'000, 48'200'000, 5);
    // The total is raised to 1 for a release of 0 bytes, so the bar has a range and stands at 0 of
    // 1, not 0 of 0.
    add("downloading, a release of 0 bytes", [](auto& s) { s.releaseSize = 0; }, "Version 1.6 is available",
        "Downloading, 0 bytes of 0 bytes", false, UpdatesAction{"Cancel", true, Op::cancel}, false,
        UpdatesBar::determinate, 0, 1, 5);
    // Verifying is no stage of its own: it is a flag within stage 5 that replaces the line, while
    // the bar stays full and Cancel stays on offer.
    add("verifying", [](auto& s) { s.verifying = true; s.fetched = 48'200'000; }, "Version 1.6 is available",
        "Verifying\u2026", false, UpdatesAction{"Cancel", true, Op::cancel}, false, UpdatesBar::determinate,
        48'200'000, 48'200'000, 5);
    // Nothing is set as fetched here, so the full bar comes from the release's size and not from
    // the count of bytes.
    add("ready", none, "Version 1.6 is ready to install", "Tambri closes, updates and opens again.", false,
        UpdatesAction{"Restart to update", true, Op::restart}, true, UpdatesBar::determinate, 48'200'000,
        48'200'000, 6);
    // Photos still coming in disable the button but leave it in place, and the line warns why.
    add("ready, waiting for 1 photo", [](auto& s) { s.photosDownloading = 1; }, "Version 1.6 is ready to install",
        "Waiting for 1 photo to finish downloading.", true, UpdatesAction{"Restart to update", false, Op::restart},
        true, UpdatesBar::determinate, 48'200'000, 48'200'000, 6);
    add("ready, waiting for 1,200 photos", [](auto& s) { s.photosDownloading = 1200; },
        "Version 1.6 is ready to install", "Waiting for 1,200 photos to finish downloading.", true,
        UpdatesAction{"Restart to update", false, Op::restart}, true, UpdatesBar::determinate, 48'200'000,
        48'200'000, 6);
    // Preparing goes before the waiting photos: with 3 of them still set, the line speaks of the
    // update and is no warning. The busy bar carries no value or total.
    add("ready, preparing", [](auto& s) { s.preparing = true; s.photosDownloading = 3; },
        "Version 1.6 is ready to install", "Preparing the update\u2026", false,
        UpdatesAction{"Restart to update", false, Op::restart}, true, UpdatesBar::busy, 0, 0, 6);
    // The release is already fetched, so the bar stays full although the button is gone.
    add("ready, not replaceable", [](auto& s) { s.whyNotReplaceable = "Tambri cannot replace itself here."; },
        "Version 1.6 is ready to install", "Tambri cannot replace itself here.", false, std::nullopt, false,
        UpdatesBar::determinate, 48'200'000, 48'200'000, 6);
    // Outside the ready stage the flag changes only the bar: the size and an enabled Download
    // button are painted as without it.
    add("preparing whatever the stage", [](auto& s) { s.preparing = true; }, "Version 1.6 is available",
        "48.2 MB", false, UpdatesAction{"Download", true, Op::download}, true, UpdatesBar::busy, 0, 0, 4);
    // Trying again starts the download anew, not the check, and the button loses the accent it had
    // when the release was found.
    add("failed", [](auto& s) { s.note = "The download was cut short."; }, "Version 1.6 is available",
        "The download was cut short.", true, UpdatesAction{"Try again", true, Op::download}, false,
        UpdatesBar::none, 0, 0, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The painted row is worked out from the state alone, so each case needs neither a window
        // nor a model.
        const UpdatesPainted painted = updatesRowPainted(c.state);
        EXPECT_EQ(painted.title, c.title);
        EXPECT_EQ(painted.line, c.line);
        EXPECT_EQ(painted.warning, c.warning);
        EXPECT_EQ(painted.action, c.action);
        EXPECT_EQ(painted.accent, c.accent);
        EXPECT_EQ(painted.bar, c.bar);
        EXPECT_EQ(painted.barValue, c.value);
        EXPECT_EQ(painted.barTotal, c.total);
    }
}

TEST(UpdatesRowPainted, NotesAreListedOnlyWhileAReleaseIsOffered) {
    for (int stage = 0; stage <= 7; ++stage) {
        const UpdatesPainted painted = updatesRowPainted(withRelease(stage));
        // The state has notes at all eight stages, so this checks the row's own choice: found,
        // downloading and ready list them, the others do not.
        EXPECT_EQ(painted.changes.empty(), stage != 4 && stage != 5 && stage != 6) << stage;
    }
    UpdatesRowState unreplaceable = withRelease(4);
    unreplaceable.whyNotReplaceable = "Tambri cannot replace itself here.";
    // A release that cannot be installed from here still tells what is new; the 1 counts versions,
    // not the three notes.
    EXPECT_EQ(updatesRowPainted(unreplaceable).changes.size(), 1);
    UpdatesRowState unknown = withRelease(4);
    // The changes are still filled in; without a known release they must not be listed.
    unknown.hasRelease = false;
    EXPECT_TRUE(updatesRowPainted(unknown).changes.empty());
}

TEST(UpdatesRowWords, TheRowsTextsThenTheOfferedNotes) {
    UpdatesRowState found = withRelease(4);
    found.changes = {{"1.6", {"Faster import"}}, {"1.5", {"Sony bodies"}}};
    // The order is title, line, button, then each version's heading followed by its notes.
    EXPECT_EQ(updatesRowWords(found), (QStringList{"Version 1.6 is available", "48.2 MB", "Download", "Version 1.6",
                                                   "Faster import", "Version 1.5", "Sony bodies"}));
    UpdatesRowState checking;
    checking.stage = 2;
    // A row without a line or button still gives three words, the missing ones empty, so the first
    // three places keep their meaning.
    EXPECT_EQ(updatesRowWords(checking), (QStringList{"Checking for updates\u2026", "", ""}));
    // A failed download shows no notes, so the filter does not find them.
    EXPECT_FALSE(updatesRowWords(withRelease(7)).contains("Faster import"));
    // The button's title is searched only while the row offers that button.
    UpdatesRowState unchecked;
    unchecked.stage = 1;
    EXPECT_TRUE(settingsMatch(SettingsCard::updates, "check now", {"", updatesRowWords(unchecked)}));
    EXPECT_FALSE(settingsMatch(SettingsCard::updates, "check now", {"", updatesRowWords(checking)}));
    UpdatesRowState notInstalled;
    // A default state is at stage 0, whose only text is the line, so the filter can find the card
    // by its explanation.
    EXPECT_TRUE(settingsMatch(SettingsCard::updates, "not signed", {"", updatesRowWords(notInstalled)}));
}

TEST(UpdatesRowState, ReadsAModelByItsProperties) {
    // A plain QObject is enough, as setProperty on an undeclared name makes a dynamic property.
    // The property names are therefore the contract between a model and the row: renaming one in
    // the model breaks the reading without a compile error.
    QObject standIn;
    standIn.setProperty("stage", 5);
    standIn.setProperty("hasRelease", true);
    standIn.setProperty("releaseName", "2.0");
    // 5,000,000,000 does not fit in 32 bits, so a size narrowed on its way through the property
    // would show here.
    standIn.setProperty("releaseSize", qint64(5'000'000'000));
    standIn.setProperty("releaseChanges",
                        QVariantList{QVariantMap{{"version", "2.0"}, {"notes", QStringList{"One", "Two"}}}});
    standIn.setProperty("fetched", qint64(1'000));
    const UpdatesRowState state = UpdatesRowState::of(standIn, "1.9");
    EXPECT_EQ(state.stage, 5);
    EXPECT_TRUE(state.hasRelease);
    EXPECT_EQ(state.releaseSize, 5'000'000'000);
    ASSERT_EQ(state.changes.size(), 1);
    EXPECT_EQ(state.changes[0].notes, (QStringList{"One", "Two"}));
    // Sizes count in thousands: 1,000 bytes are 1 KB and 5,000,000,000 are 5 GB.
    EXPECT_EQ(updatesRowPainted(state).line, "Downloading, 1 KB of 5 GB");
}

TEST(UpdatesRowState, ReadsTheApplicationsUpdateModel) {
    UpdatesModel updates(Updates::Trust{}, nullptr);
    // Read before start(), when the model still stands at unchecked; the order of the two readings
    // is what the test is about.
    const UpdatesPainted unchecked = updatesRowPainted(UpdatesRowState::of(updates, "1.5.2"));
    EXPECT_EQ(unchecked.title, "Not checked yet");
    EXPECT_EQ(unchecked.action, (UpdatesAction{"Check now", true, UpdatesOperation::check}));
    updates.start();  // a copy without a release key is not installed for updates
    // The state is a copy of the model's values at one moment, so it has to be read again to see
    // what start() changed.
    const UpdatesPainted notInstalled = updatesRowPainted(UpdatesRowState::of(updates, "1.5.2"));
    EXPECT_EQ(notInstalled.title, "");
    EXPECT_EQ(notInstalled.line, "This build of the app is not signed for release, so it does not check for updates.");
    EXPECT_FALSE(notInstalled.action.has_value());
}

}  // namespace
}  // namespace tambri
