// The import question over the real window and core: its title, the rows each question shows,
// the earlier sessions with "in progress" and their ages, the check box from the last choice,
// Return in the name field importing into a new session and Escape importing nothing; with grabs.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QQuickItem>
#include <QTest>

#include <string>
#include <vector>

#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

using test::textOf;
using test::ViewHarness;


// Runs the window and core for each test and puts the question up directly as a notice. The
// counts, flags and sessions in it are therefore the test's own values, and no folder or card is
// scanned to get them.
class ImportAskView : public testing::Test {
protected:
    void SetUp() override {
        harness.defaults().setInteger("sessionAtStart", 0);  // no session question in front
        // A fatal failure in SetUp keeps the test's body from running, so the tests can count on a
        // started window.
        ASSERT_TRUE(harness.start());
    }
    // Puts the question up and waits for its sheet.
    QQuickItem* show(ImportAsk ask) {
        // EXPECT and not ASSERT below, as ASSERT can only leave a function returning void. If the
        // sheet does not come up, the failure is recorded and the caller may get null.
        harness.model().setNotice(Notice::importing(std::move(ask)));
        EXPECT_TRUE(ViewHarness::waitFor([&] { return harness.item("ImportAskSheet") != nullptr; }));
        harness.settle();
        return harness.item("ImportAskSheet");
    }
    bool shows(const char* name) { return ViewHarness::seen(harness.item(name)); }
    std::string sql(const std::string& query) {
        return test::firstText(harness.model().session().databasePath(), query);
    }
    // Microseconds since the epoch, the clock's milliseconds times 1000. For 3 hours, 10,800,000
    // ms are taken off first; the LL keeps the product in 64 bits.
    static int64_t hoursAgo(int hours) { return (QDateTime::currentMSecsSinceEpoch() - hours * 3'600'000LL) * 1000; }

    ViewHarness harness;
};

TEST_F(ImportAskView, TitlesCountPhotosWithTheirPlural) {
    struct Case {
        int64_t photos;
        QString title;
    };
    // One takes the singular, zero the plural, and thousands are grouped with a comma.
    for (const Case& c : std::vector<Case>{{1, "Import 1 photo"}, {0, "Import 0 photos"}, {1234, "Import 1,234 photos"}}) {
        show(ImportAsk{"/media/CARD", {}, c.photos, 0, false, false, {}, "", ""});
        EXPECT_EQ(textOf(harness.item("ImportAskTitle")), c.title);
        // show() waits only until a sheet exists. One left from the row before would satisfy it at
        // once, and the old title could be read.
        harness.model().dismissNotice();
        harness.settle();
    }
}

TEST_F(ImportAskView, AFolderWithDeletedPhotosAsksWhereAndWhetherToBringThemBack) {
    // Set before the sheet opens, as the box takes its first state from the last choice.
    harness.defaults().setFlag("importRestoreDeleted", true);
    // One photo to import and two deleted ones: the title counts only the first number, the check
    // box only the second. The sixth value, true here, goes with the choice about the originals;
    // the questions below that hide that choice pass false.
    show(ImportAsk{"/home/me/Trip", {}, 1, 2, false, true, {}, "", ""});
    EXPECT_EQ(textOf(harness.item("ImportAskTitle")), "Import 1 photo");
    EXPECT_TRUE(shows("ImportOriginals"));
    // Copying is chosen beforehand, leaving the photos where they are is not.
    EXPECT_TRUE(harness.item("ImportCopy")->property("checked").toBool());
    EXPECT_FALSE(harness.item("ImportLeave")->property("checked").toBool());
    ASSERT_TRUE(shows("ImportRestore"));
    EXPECT_EQ(textOf(harness.item("ImportRestore")), "Also bring back the 2 photos deleted from the library, as new photos");
    EXPECT_TRUE(harness.item("ImportRestore")->property("checked").toBool());  // the last choice
    // The question carries no sessions, so there is no earlier one to offer.
    EXPECT_FALSE(shows("ImportEarlierSession"));
    EXPECT_TRUE(shows("ImportNew"));
    EXPECT_TRUE(shows("ImportNone"));
    harness.grab("importask-folder-deleted");
    harness.model().dismissNotice();
    harness.settle();

    // One deleted photo; a card has no originals choice and no check box without deleted photos.
    harness.defaults().setFlag("importRestoreDeleted", false);
    show(ImportAsk{"/home/me/Trip", {}, 3, 1, false, true, {}, "", ""});
    EXPECT_EQ(textOf(harness.item("ImportRestore")), "Also bring back the 1 photo deleted from the library, as new photos");
    EXPECT_FALSE(harness.item("ImportRestore")->property("checked").toBool());
    harness.model().dismissNotice();
    harness.settle();
    show(ImportAsk{"/media/CARD", {"DCIM/100/A.JPG"}, 1, 0, true, false, {}, "", ""});
    EXPECT_FALSE(shows("ImportOriginals"));
    EXPECT_FALSE(shows("ImportRestore"));
}

TEST_F(ImportAskView, EarlierSessionsShowInProgressOrTheirAge) {
    const std::vector<SessionRow> sessions = {
        {"0190a1b2-0000-7000-8000-00000000000a", 2, "Studio", hoursAgo(1), 10, {}},
        {"0190a1b2-0000-7000-8000-00000000000b", 1, "Beach", hoursAgo(3), 5, {}},
    };
    // The first session's uuid is given twice, once as the session to choose and once as the one
    // in progress. Studio therefore reads "in progress" though it is an hour old, while Beach,
    // three hours old, shows its age.
    QQuickItem* sheet = show(ImportAsk{"camera:0190a1b2-0000-7000-8000-0000000000ff", {}, 12, 0, false, false,
                                       sessions, sessions[0].uuid, sessions[0].uuid});
    EXPECT_EQ(textOf(harness.item("ImportAskTitle")), "Import 12 photos");
    EXPECT_FALSE(shows("ImportOriginals"));
    ASSERT_TRUE(shows("ImportEarlierSession"));
    EXPECT_EQ(harness.item("ImportEarlierSession")->property("displayText").toString(),
              QString::fromStdString(sessions[0].title()) + " \u00b7 in progress");
    QVariant label;
    // The closed box shows only the chosen row, so the second row's label is got from the sheet's
    // own function, with the entry as the notice hands it to QML. QML functions take and return
    // QVariant, hence the types. If the call fails, the label stays empty and the check below
    // fails.
    QMetaObject::invokeMethod(sheet, "sessionLabel", Q_RETURN_ARG(QVariant, label),
                              Q_ARG(QVariant, harness.model().property("notice").toMap()["sessions"].toList()[1]));
    EXPECT_EQ(label.toString(), QString::fromStdString(sessions[1].title()) + " \u00b7 3h ago");
    harness.grab("importask-camera-sessions");
}

TEST_F(ImportAskView, ReturnInTheNameFieldImportsAndEscapeImportsNothing) {
    show(ImportAsk{"/media/NOWHERE", {}, 1, 0, false, false, {}, "", ""});
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    harness.settle();
    EXPECT_FALSE(harness.model().notice());
    // Read from the database itself: the sheet closing does not show that no session was made.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM capture_sessions"), "0");

    show(ImportAsk{"/media/NOWHERE", {}, 1, 0, false, false, {}, "", ""});
    harness.click(harness.item("ImportCancel"));
    EXPECT_FALSE(harness.model().notice());

    // The name field takes the typing as the sheet opens.
    show(ImportAsk{"/media/NOWHERE", {}, 1, 0, false, false, {}, "", ""});
    // Typed without a click first, so the letters arrive only if the field already has the focus.
    for (const char c : std::string("Wedding"))
        QTest::keyClick(harness.window(), c);
    QTest::keyClick(harness.window(), Qt::Key_Return);
    harness.settle();
    EXPECT_FALSE(harness.model().notice());
    // Waited for, as the session may reach the database after the notice has gone. The query names
    // no row, so it relies on Escape and the cancel button above having left no session behind.
    EXPECT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT name FROM capture_sessions") == "Wedding"; }));
}

}  // namespace
}  // namespace tambri
