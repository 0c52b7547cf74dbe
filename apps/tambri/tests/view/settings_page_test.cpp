// The settings page over the real window, application model and core: the filter over the nine
// cards, the jump from the side list, the back button, every control and what it stores or sends,
// the marked titles, and the update row over a stand-in update model in each of its stages.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTreeView>
#include <QQuickItem>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "model/settings_card.h"
#include "shell/marked.h"
#include "support/virtual_cameras.h"
#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;


// The photo folder panel: answers at once with the folder set, or stays shut ("" cancels).
class FakeFolderPanel : public FolderChooser {
public:
    // The answer is fixed when the panel is made, so a test that wants another one hands the model
    // a new panel.
    explicit FakeFolderPanel(std::string answer) : m_answer(std::move(answer)) {}
    void choose(const std::optional<std::string>& start, std::function<void(const std::string&)> chosen) override {
        // Noted before the answer goes out, because chosen runs inside this call and may already
        // change the folder the test compares with. A missing start is kept as "", the same as an
        // empty one.
        startedIn = start.value_or("");
        if (!m_answer.empty())
            chosen(m_answer);
    }
    std::string startedIn;

private:
    std::string m_answer;
};

// Where the "Open" button sends its address.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    // Found by its name when the desktop services are told to call "open", which is why the class
    // is a QObject with a slot and the file ends by including its moc output.
    void open(const QUrl& url) { opened.push_back(url); }

public:
    std::vector<QUrl> opened;
};

// shownCards walks this list, so its answers come in this order and the expected lists in the
// tests have to follow it. Its length is also the "9" in the counted sentences; a new card needs a
// name here and new counts there.
const QStringList kAllCards = {"photoFolder", "appearance", "sessions",  "cameras", "importing",
                               "openingPhoto", "transfers", "liveFeed", "updates"};

class SettingsPage : public testing::Test {
protected:
    // The gallery is a plain pointer owned by the fixture. TearDown runs before the members are
    // destroyed, so the window goes while the harness that made it still exists; a test that made
    // no gallery deletes a null pointer, which does nothing.
    void TearDown() override { delete gallery; }

    // Starts without a camera (so no session question covers the page) and opens the settings.
    void openSettings(std::vector<std::string> arguments = {"tambri"}) {
        // An ASSERT in a helper ends the helper, not the test that called it. Stored defaults that
        // should count at start-up have to be set before this call.
        ASSERT_TRUE(harness.start(std::move(arguments)));
        harness.model().showSettings();
        harness.settle();
        ASSERT_TRUE(item("SettingsPage"));
    }
    QQuickItem* item(const QString& name) { return harness.item(name); }
    bool seen(const QString& name) {
        // An item that does not exist counts as unseen, so tests can ask for parts that a state of
        // the page may not create at all.
        QQuickItem* found = item(name);
        return found && ViewHarness::seen(found);
    }
    void type(const QString& needle) {
        // Puts the needle straight into the settings model, without the filter field or the
        // keyboard; typeKeys is the way through real key presses. The page is left to settle
        // because its cards follow the needle.
        harness.model().settings().setNeedle(needle);
        harness.settle();
    }
    // The cards the page shows, in order.
    QStringList shownCards() {
        QStringList shown;
        for (const QString& card : kAllCards)
            if (seen("card-" + card))
                shown << card;
        return shown;
    }
    // The text a control draws: the contentItem's (marked) text.
    QString drawn(const QString& name) {
        // A control that was not found gives a null content item, which goes on to textOf in place
        // of a dereference here.
        QQuickItem* control = item(name);
        QObject* content = control ? control->property("contentItem").value<QObject*>() : nullptr;
        return textOf(content);
    }
    void typeKeys(const char* keys) {
        // The keys go to the window, and from there to whatever holds the focus, so the field has
        // to be clicked first. The loop stops at the terminating zero.
        for (const char* key = keys; *key; ++key)
            QTest::keyClick(harness.window(), *key);
    }
    QQuickItem* choice(const QString& title) { return item("choice-" + title); }
    bool checked(const QString& name) {
        QQuickItem* found = item(name);
        return found && found->property("checked").toBool();
    }
    QQuickItem* flick() { return item("SettingsScroll"); }
    double scrolled() { return flick()->property("contentY").toDouble(); }
    // Where a jump puts the card: its box at the top, as far as the content reaches.
    double topOf(const QString& card) {
        QQuickItem* box = item("card-" + card);
        // The box's y counts from its parent and the parent's from the content, so the two are
        // added. The sum is then held between 0 and the furthest scroll: with content 2000 high in
        // a view of 600, a card at 1700 gives 1400. Content shorter than the view makes the
        // furthest scroll negative, and the outer max turns that into 0.
        const double top = box->parentItem()->y() + box->y();
        const double most = flick()->property("contentHeight").toDouble() - flick()->height();
        return std::max(0.0, std::min(top, most));
    }
    // Scrolls the card into view as the side list does.
    void reveal(const QString& card) {
        // Sets the jump in the model, with no click on the side list. The target is worked out
        // again on each look, so a layout that still moves during the wait does not leave an old
        // position to compare with.
        harness.model().settings().setJump(card);
        EXPECT_TRUE(ViewHarness::waitFor([&] { return scrolled() == topOf(card); }));
        harness.settle();
    }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }
    QQuickWindow* show(const QByteArray& content, int width = 680, int height = 300) {
        // The former gallery goes first, and with it every item found in it; pointers from an
        // earlier find must not be used after a second call.
        delete gallery;
        gallery = harness.gallery("settings", content, width, height);
        return gallery;
    }
    QQuickItem* find(const char* name) { return harness.item(name, gallery); }
    QQuickItem* must(const char* name) { return harness.present(find(name), name); }
    // Takes one photo with the virtual camera; its uuid once the library holds it.
    std::string shoot(const std::string& name) {
        // The file name is what the library is searched for afterwards, so each shot in a test
        // needs its own: with a repeated name the query would be answered by the earlier photo at
        // once. It goes into the SQL as it stands and must not hold a quote.
        const fs::path file = fs::path(harness.home().path()) / "shots" / name;
        fs::create_directories(file.parent_path());
        fs::copy_file(fs::path(TAMBRI_SAMPLES_DIR) / "SAMPLE_0001.JPG", file, fs::copy_options::overwrite_existing);
        // The injection below needs the device of an attached camera, and attaching takes time
        // after the start. The checks here are EXPECT because an ASSERT cannot be used in a
        // function that returns a value; if the photo does not arrive, the uuid comes back empty.
        EXPECT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
        tambriInjectPhoto(test::attachedDevice(harness.model().session()), file.c_str());
        const std::string query = "SELECT uuid FROM photos WHERE camera_filename = '" + name + "'";
        EXPECT_TRUE(ViewHarness::waitFor([&] { return !sql(query).empty(); }));
        return sql(query);
    }

    ViewHarness harness;
    QQuickWindow* gallery = nullptr;
};

// Each needle is checked in four places that have to agree: the cards on the page, the counted
// sentence, the rows of the side list and the sentence for no match.
TEST_F(SettingsPage, TheFilterNarrowsTheCardsAndTheSideList) {
    openSettings();
    harness.grab("settings-all");
    struct Case {
        QString typed;
        QStringList shown;
        QString counted;
    };
    // The pairs show that blanks at the ends and the case of letters do not count: "  FOREVER "
    // finds what "forever" finds, and a needle of blanks alone is the same as none and keeps all
    // nine. Matching is by any part of the text, so "cam" finds three cards by words such as
    // "camera".
    const std::vector<Case> cases = {
        {"", kAllCards, "9 settings"},
        {" \t  ", kAllCards, "9 settings"},
        {"forever", {"transfers"}, "1 of 9 settings"},
        {"  FOREVER ", {"transfers"}, "1 of 9 settings"},
        {"sec", {"liveFeed"}, "1 of 9 settings"},
        {"SEC", {"liveFeed"}, "1 of 9 settings"},
        {"not signed", {"updates"}, "1 of 9 settings"},  // this build's row, as it reads now
        {"check now", {}, "0 of 9 settings"},            // a button the row does not offer now
        {"cam", {"sessions", "cameras", "importing"}, "3 of 9 settings"},
        {"zebra ", {}, "0 of 9 settings"},
    };
    // The needle of the last case is still set after the loop, and the check of the sentence there
    // reads it, so "zebra " has to stay last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        type(c.typed);
        EXPECT_EQ(shownCards(), c.shown);
        EXPECT_EQ(textOf(item("SettingsCount")), c.counted);
        for (const QString& card : kAllCards) {
            QQuickItem* row = item("jump-" + card);
            const bool shown = c.shown.contains(card);
            // A card filtered out leaves the page, but its row stays in the side list, disabled
            // and dimmed to 0.45, so the list keeps its shape while someone types.
            EXPECT_EQ(row->isEnabled(), shown) << card.toStdString();
            EXPECT_DOUBLE_EQ(row->opacity(), shown ? 1.0 : 0.45) << card.toStdString();
        }
        EXPECT_EQ(seen("NoSettingMatches"), c.shown.isEmpty());
        // Blanks mark nothing: the titles stay plain text.
        if (normalisedNeedle(c.typed).isEmpty()) {
            EXPECT_EQ(textOf(ViewHarness::within(item("card-cameras"), "CardTitle")), "Cameras");
        }
    }
    // Nothing matches: the sentence repeats the needle as typed, its trailing blank kept.
    EXPECT_EQ(textOf(item("NoSettingMatches")),
              "No setting matches \u201czebra \u201d. Clear the filter to see them all.");
    harness.grab("settings-nothing");
    // A dimmed row cannot be pressed.
    harness.click(item("jump-cameras"));
    EXPECT_EQ(harness.model().settings().jump(), "");

    type("cam");
    harness.grab("settings-filter-camera");

    // Typed into the side panel's field; Escape there empties it.
    type("");
    // The needle was emptied just before, so the keys below make up the whole text. The click
    // gives the field the focus that typeKeys relies on.
    harness.click(item("SettingsFilter"));
    typeKeys("Forever");
    harness.settle();
    // The model keeps the needle as typed, capital included; it is the matching that ignores case.
    EXPECT_EQ(harness.model().settings().needle(), "Forever");
    EXPECT_EQ(shownCards(), QStringList{"transfers"});
}

TEST_F(SettingsPage, AJumpScrollsTheCardToTheTopEachTimeItIsChosen) {
    openSettings();
    // Without content taller than the view there would be nothing to scroll, and every wait below
    // would pass at position 0. The check that the target is above 0 serves the same end: the
    // starting position must not already be the goal.
    ASSERT_GT(flick()->property("contentHeight").toDouble(), flick()->height());
    const double target = topOf("transfers");
    ASSERT_GT(target, 0);
    harness.click(item("jump-transfers"));
    EXPECT_EQ(harness.model().settings().jump(), "");  // cleared at once, so the same card can be chosen again
    EXPECT_TRUE(ViewHarness::waitFor([&] { return scrolled() == target; }));
    // Scrolled away by hand, then chosen again: back at the top.
    flick()->setProperty("contentY", 0.0);
    harness.settle();
    harness.click(item("jump-transfers"));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return scrolled() == target; }));
    // A card near the end goes as far as the page reaches.
    harness.click(item("jump-updates"));
    // The last card usually cannot reach the top, so topOf gives the furthest scroll here; the
    // jump to the first card then shows the way back up.
    EXPECT_TRUE(ViewHarness::waitFor([&] { return scrolled() == topOf("updates"); }));
    harness.click(item("jump-photoFolder"));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return scrolled() == topOf("photoFolder"); }));
}

// The settings are opened three times over different places, as the button is named after what
// lies below: the page's mode, or "Photo" while a photo is open on top of it.
TEST_F(SettingsPage, TheBackButtonNamesThePhotoOrThePageBelow) {
    // 0 is the choice "Continue the last session". With nothing stored the application prompts for
    // a session when a camera is connected, and that question would lie over the page. It has to
    // be stored before the start.
    harness.defaults().setInteger("sessionAtStart", 0);
    ASSERT_TRUE(harness.start());
    harness.model().setMode(Mode::photos);
    const std::string uuid = shoot("IMG_0001.JPG");
    harness.model().showSettings();
    harness.settle();
    EXPECT_EQ(textOf(item("SettingsBack")), "\u2190  Photos");
    EXPECT_EQ(item("SettingsBar")->property("help").toString(), "Back to Photos (Escape)");
    // Each round closes the settings before changing what is below, so that showSettings opens
    // them afresh over the new place.
    harness.model().closeSettings();
    harness.model().openPhoto(uuid, {uuid});
    harness.model().showSettings();
    harness.settle();
    EXPECT_EQ(textOf(item("SettingsBack")), "\u2190  Photo");
    EXPECT_EQ(item("SettingsBar")->property("help").toString(), "Back to Photo (Escape)");
    harness.model().closeSettings();
    // The open photo has to go before the mode changes, or the button could still be about the
    // photo rather than the Camera page.
    harness.model().closePhoto();
    harness.model().setMode(Mode::camera);
    harness.model().showSettings();
    harness.settle();
    EXPECT_EQ(textOf(item("SettingsBack")), "\u2190  Camera");
    harness.click(item("SettingsBack"));
    EXPECT_FALSE(harness.model().settingsOpen());
}

TEST_F(SettingsPage, AppearanceAndSessionsStoreTheirNumbers) {
    // No choice has the number 5. An unknown stored number has to read as "Follow this computer"
    // rather than leave all three buttons unchecked.
    harness.defaults().setInteger("appearance", 5);
    openSettings();
    EXPECT_TRUE(checked("choice-Follow this computer"));
    EXPECT_FALSE(checked("choice-Light"));
    EXPECT_FALSE(checked("choice-Dark"));
    harness.click(choice("Dark"));
    EXPECT_EQ(harness.defaults().integer("appearance"), 2);
    // The theme is asked straight after the click, with no wait: the choice takes effect at once
    // as well as being stored.
    EXPECT_TRUE(harness.app().theme().dark());
    EXPECT_TRUE(checked("choice-Dark"));
    EXPECT_FALSE(checked("choice-Follow this computer"));
    harness.click(choice("Light"));
    EXPECT_FALSE(harness.app().theme().dark());

    // Nothing stored under "sessionAtStart": Prompt.
    EXPECT_FALSE(harness.defaults().has("sessionAtStart"));
    // 0 is itself a choice, "Continue the last session", so a missing key must not be read as 0.
    // The clicks below store 1 for no session and 0 for continuing.
    EXPECT_TRUE(checked("choice-Prompt for a new session when a camera is connected"));
    harness.click(choice("Start with no session"));
    EXPECT_EQ(harness.defaults().integer("sessionAtStart"), 1);
    EXPECT_TRUE(checked("choice-Start with no session"));
    EXPECT_FALSE(checked("choice-Prompt for a new session when a camera is connected"));
    harness.click(choice("Continue the last session"));
    EXPECT_EQ(harness.defaults().integer("sessionAtStart"), 0);
}

TEST_F(SettingsPage, TheCheckBoxesStoreTheirKeys) {
    openSettings();
    struct Case {
        const char* box;
        const char* key;
    };
    // The boxes do not all have to start the same way: the state is read first, one click has to
    // turn it over and the second has to bring it back. So the test holds whatever the defaults
    // are.
    for (const Case& c : {Case{"WarnUnpluggedBox", "warnCameraUnplugged"}, Case{"ScanOnAttachBox", "importScanOnAttach"},
                          Case{"PhotoAlwaysBox", "photoAlwaysDisplay"}}) {
        SCOPED_TRACE(c.box);
        const bool before = checked(c.box);
        harness.click(item(c.box));
        harness.settle();
        EXPECT_EQ(harness.defaults().storedFlag(c.key), !before);
        EXPECT_EQ(checked(c.box), !before);
        harness.click(item(c.box));
        harness.settle();
        EXPECT_EQ(harness.defaults().storedFlag(c.key), before);
    }
}

// The name of the open photo is changed in the database behind the application's back and the box
// is clicked. If the page then shows the new name, it read the photo again; the count of refreshes
// tells whether the click alone can have caused that.
TEST_F(SettingsPage, TheViewingCopyBoxReadsTheOpenPhotoAgain) {
    harness.defaults().setInteger("sessionAtStart", 0);
    ASSERT_TRUE(harness.start());
    const std::string uuid = shoot("IMG_0002.JPG");
    harness.model().openPhoto(uuid, {uuid});
    // The checks below look into the photo's details without asking whether there are any, so they
    // have to be loaded here.
    ASSERT_TRUE(harness.model().photoPage().detail());
    harness.model().showSettings();
    harness.settle();
    // Once the core has made the photo's copies, nothing refreshes the page by itself.
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return sql("SELECT COUNT(*) >= 2 FROM renditions WHERE photo_uuid = '" + uuid + "'") == "1";
    }));
    // Changed beside the core, so no refresh reads it: only reading the photo again shows it. A
    // refresh reads the open photo too, so a round in which one came is played again.
    std::string shown = "IMG_0002.JPG";
    // The name carries the round's number, so that each round writes a new one and an old name
    // cannot pass for a fresh read.
    for (int round = 0; round < 20; ++round) {
        // Counted before the write, so that a refresh at any point of the round, before the click
        // or during it, makes the round inconclusive.
        const int refreshes = harness.model().refreshes();
        const std::string renamed = "RENAMED" + std::to_string(round) + ".JPG";
        ASSERT_TRUE(test::writeLibrary(harness.model().session().databasePath(),
                                       "UPDATE photos SET camera_filename = '" + renamed + "' WHERE uuid = '" + uuid + "'"));
        // Still the old name: the write by itself has not reached the page. shown moves on with
        // each round for this comparison.
        EXPECT_EQ(harness.model().photoPage().detail()->cameraFilename, shown);
        const bool always = harness.model().photoPage().always();
        harness.click(item("PhotoAlwaysBox"));
        EXPECT_EQ(harness.model().photoPage().always(), !always);
        EXPECT_EQ(harness.defaults().storedFlag("photoAlwaysDisplay"), !always);
        EXPECT_EQ(harness.model().photoPage().detail()->cameraFilename, renamed);
        shown = renamed;
        // No refresh came in between, so the new name can only have come through the click.
        // Otherwise the next round tries again, up to twenty times.
        if (harness.model().refreshes() == refreshes)
            return;
    }
    // Reached when none of the twenty rounds was quiet. Nothing was shown to be wrong then, but
    // nothing was proved either, so the test must not pass.
    ADD_FAILURE() << "a refresh came with every click";
}

TEST_F(SettingsPage, TheTransferHistoryShowsTheLibrarysLengthAndSendsTheChoice) {
    openSettings();
    // 14 is a length that none of the four buttons offers. The page must show it as no choice at
    // all rather than check the nearest one.
    tambriSetTransferHistoryDays(14);
    ASSERT_TRUE(test::pumpUntil([&] { return sql("SELECT transfer_history_days FROM device_settings WHERE id = 1") == "14"; }));
    harness.model().closeSettings();
    harness.model().showSettings();  // the page reads the length as it opens
    harness.settle();
    EXPECT_EQ(harness.model().transferHistoryDays(), 14);
    for (const char* title : {"1 day", "7 days", "30 days", "Forever"})
        EXPECT_FALSE(checked(QString("choice-") + title)) << title;
    // The card lies further down the page, so it is scrolled into view before its buttons are
    // clicked.
    reveal("transfers");
    harness.click(choice("Forever"));
    // "Forever" is kept as 0 days. The model has the new length right after the click, while the
    // database gets it by way of the core, so that side is waited for.
    EXPECT_EQ(harness.model().transferHistoryDays(), 0);
    EXPECT_TRUE(checked("choice-Forever"));
    EXPECT_TRUE(test::pumpUntil([&] { return sql("SELECT transfer_history_days FROM device_settings WHERE id = 1") == "0"; }));
    harness.click(choice("30 days"));
    EXPECT_TRUE(test::pumpUntil([&] { return sql("SELECT transfer_history_days FROM device_settings WHERE id = 1") == "30"; }));
}

TEST_F(SettingsPage, TheLiveFeedRowsKeepTheirRanges) {
    openSettings();
    reveal("liveFeed");
    harness.grab("settings-live-feed");
    QQuickItem* row = item("CapturesKeptRow");
    // The rows of this card use the same names for their parts, "StepUp" for one, so each part is
    // looked up within its own row.
    QQuickItem* field = ViewHarness::within(row, "NumberField");
    harness.click(field);
    // Selects the number already in the field, so that the 5 replaces it; without this the key
    // would be added to the old digits.
    QTest::keyClick(harness.window(), Qt::Key_A, Qt::ControlModifier);
    typeKeys("5");
    QTest::keyClick(harness.window(), Qt::Key_Return);
    harness.settle();
    // 5 is below the least allowed, so 10 is taken instead, in the model, in the store and in the
    // field, which must not go on showing the 5.
    EXPECT_EQ(harness.model().capturesKept(), 10);
    EXPECT_EQ(harness.defaults().integer("liveCapturesKept"), 10);
    EXPECT_EQ(textOf(field), "10");
    // One step is 10: up from 10 to 20, down to 10, and the second step down stays at 10.
    harness.click(ViewHarness::within(row, "StepUp"));
    EXPECT_EQ(harness.model().capturesKept(), 20);
    harness.click(ViewHarness::within(row, "StepDown"));
    harness.click(ViewHarness::within(row, "StepDown"));
    EXPECT_EQ(harness.model().capturesKept(), 10);  // not below 10
    harness.click(ViewHarness::within(item("PatienceRow"), "StepUp"));
    // Nothing was stored for these two rows before, so 130 and, below, 11 are one step away from
    // the values the rows start with. A change to a starting value or to a step shows here.
    EXPECT_EQ(harness.defaults().integer("fullSizePatience"), 130);
    harness.click(ViewHarness::within(item("ReachHoursRow"), "StepDown"));
    EXPECT_EQ(harness.defaults().integer("liveReachHours"), 11);
}

TEST_F(SettingsPage, ANewPhotoFolderReopensTheCoreAndTakesTheNextPhoto) {
    harness.defaults().setInteger("sessionAtStart", 0);
    // The camera leaves with the core and comes back: no warning over the page meanwhile.
    harness.defaults().setFlag("warnCameraUnplugged", false);
    // The virtual camera is asked for by hand, since openSettings leaves it out by default and
    // shoot needs it further down.
    openSettings({"tambri", "--virtual-camera"});
    const QString before = QString::fromStdString(harness.model().photoFolder());
    EXPECT_EQ(textOf(item("FolderPath")), before);
    const fs::path chosen = fs::path(harness.home().path()) / "Shoots2026";
    fs::create_directories(chosen);
    auto panel = std::make_unique<FakeFolderPanel>(chosen.string());
    // The model owns the panel after the move; the reference is kept to read where the panel was
    // started. It must not be used once another chooser is set further down.
    FakeFolderPanel& seenPanel = *panel;
    harness.model().setPhotoFolderChooser(std::move(panel));
    // The filter also looks at the folder's path. The same needle finds nothing now and finds the
    // photo folder card once the path ends in "Shoots2026".
    type("shoots2026");
    EXPECT_TRUE(shownCards().isEmpty());
    type("");
    harness.click(item("FolderChange"));
    // The fake panel answers within the click, so the folder and the stored key can be checked at
    // once. The panel was to open in the folder used until then.
    EXPECT_EQ(seenPanel.startedIn, before.toStdString());
    EXPECT_EQ(harness.model().photoFolder(), chosen.string());
    EXPECT_EQ(harness.defaults().text("photoDir"), chosen.string());
    harness.settle();
    EXPECT_EQ(textOf(item("FolderPath")), QString::fromStdString(chosen.string()));
    type("shoots2026");
    EXPECT_EQ(shownCards(), QStringList{"photoFolder"});
    type("");

    // The next photo lands in the new folder.
    shoot("IMG_0003.JPG");
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        // Read while the core writes there: a folder gone between two steps ends this look, not the test.
        std::error_code error;
        // The forms with an error code do not throw. On a failure the iterator becomes the end
        // iterator, the loop stops, and the next look starts over from the top folder.
        for (auto entry = fs::recursive_directory_iterator(chosen, error); entry != fs::recursive_directory_iterator();
             entry.increment(error))
            if (entry->path().extension() == ".jpg" && entry->path().filename().string().rfind("TB_", 0) == 0)
                return true;
        // Not there yet, so waitFor looks again. What counts is a name that begins with "TB_" and
        // ends in ".jpg": the photo is filed under a name of the library's own, not as
        // IMG_0003.JPG.
        return false;
    }));

    // "Open" shows the folder through the desktop services.
    UrlCatcher catcher;
    // Addresses of files go to the catcher from here on, so the click opens no file manager on the
    // machine that runs the test.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    harness.click(item("FolderOpen"));
    // Taken back before anything can return from the test: the catcher is a local object, and the
    // desktop services would be left pointing at it.
    QDesktopServices::unsetUrlHandler("file");
    // The entry is read by its index next, so the test has to stop here if nothing was opened.
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QString::fromStdString(chosen.string())));

    // A folder removed before it is chosen: nothing moves and the start-up error says why.
    const fs::path gone = fs::path(harness.home().path()) / "Gone";
    fs::create_directories(gone);
    harness.model().setPhotoFolderChooser(std::make_unique<FakeFolderPanel>(gone.string()));
    // Removed after the panel was given the path and before the click, so the panel answers with a
    // folder that is no longer there.
    fs::remove(gone);
    harness.click(item("FolderChange"));
    EXPECT_FALSE(harness.model().startupError().empty());
    // The folder chosen before stays in use; a failed change must not leave the application
    // without one or on the missing one.
    EXPECT_EQ(harness.model().photoFolder(), chosen.string());
    harness.settle();
    EXPECT_TRUE(seen("StartupError"));
}

// The photo folder panel takes the folder the user stands in, though it has no folders in it: gone
// into with a double click, then "Choose"; a path typed before the user went there no longer
// decides. (A folder typed and taken with Return: the path panels' table.)
TEST_F(SettingsPage, ThePhotoFolderPanelTakesTheFolderGoneInto) {
    harness.defaults().setInteger("sessionAtStart", 0);
    harness.defaults().setFlag("warnCameraUnplugged", false);
    openSettings();
    // Made inside the present photo folder, because the panel starts there and the new folder then
    // shows up as a row to double click.
    const fs::path empty = fs::path(harness.model().photoFolder()) / "GoneInto";
    fs::create_directories(empty);
    harness.click(item("FolderChange"));
    QFileDialog* panel = nullptr;
    // No fake chooser is set in this test, so the click brings up the real panel, and it takes a
    // moment to be shown.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return (panel = ViewHarness::shownPanel("PhotoFolderPanel")); }));
    auto* field = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(field, nullptr);
    field->setText(QString::fromStdString(harness.home().path().string()));  // typed, its suggestions since let go
    auto* list = panel->findChild<QListView*>("listView");
    // The file dialog holds both a list and a detailed tree and shows one of them. The one on show
    // is used, since clicks at the hidden one's positions would hit something else.
    QAbstractItemView* shown = list && list->isVisible() ? static_cast<QAbstractItemView*>(list)
                                                         : panel->findChild<QTreeView*>("treeView");
    ASSERT_TRUE(shown && shown->isVisible());
    // Looks for the exact name among the rows of the folder on show. No match gives an empty list,
    // and value(0) then gives an invalid index instead of reading past its end. It is asked anew
    // each time, as the rows arrive in the background and can shift.
    const auto row = [&] {
        return shown->model()->match(shown->model()->index(0, 0, shown->rootIndex()), Qt::DisplayRole,
                                     QString::fromStdString(empty.filename().string()), 1, Qt::MatchExactly)
            .value(0);
    };
    ASSERT_TRUE(ViewHarness::waitFor([&] { return row().isValid(); }));
    // The row's rectangle is measured in the view's viewport, while the click is sent to the
    // panel's window, so the point is carried over to the panel.
    const QPoint at = shown->viewport()->mapTo(panel, shown->visualRect(row()).center());
    QTest::mouseDClick(panel->windowHandle(), Qt::LeftButton, {}, at);
    // The panel has to stand in the folder before "Choose" is pressed, or it would be the folder
    // above that is taken.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return fs::path(panel->directory().absolutePath().toStdString()) == empty; }));
    // The dialog's standard Open button, found by its role; it carries the word "Choose" here.
    QPushButton* choose = panel->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->text(), "Choose");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return choose->isEnabled(); })) << "Choose stays grey";
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, choose->mapTo(panel, choose->rect().center()));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !panel->isVisible(); }));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return fs::path(harness.model().photoFolder()) == empty; }))
        << harness.model().photoFolder();
}

TEST_F(SettingsPage, FolderLineWithoutAPathAndWithMarkup) {
    // The folder lines stand in a gallery with paths written out, as the application's own photo
    // folder is neither empty nor full of markup characters.
    ASSERT_TRUE(harness.start({"tambri"}));
    show(R"(
        FolderLine { objectName: "Empty"; x: 12; y: 12; width: 600; path: "" }
        FolderLine { objectName: "Markup"; x: 12; y: 60; width: 600; path: "/tmp/<b>x&y"; needle: "x" }
        FolderLine { objectName: "Plain"; x: 12; y: 108; width: 600; path: "/tmp/<b>x&y" }
    )");
    ASSERT_TRUE(gallery);
    EXPECT_EQ(textOf(ViewHarness::within(find("Empty"), "FolderPath")), "not set");
    // With no path there is nothing to open, so the button is off; the line beside it says "not
    // set" instead of staying blank.
    EXPECT_FALSE(ViewHarness::within(find("Empty"), "FolderOpen")->isEnabled());
    EXPECT_TRUE(ViewHarness::within(find("Plain"), "FolderOpen")->isEnabled());
    // Shown as it stands: escaped around the marked "x", or plain text without a needle.
    QQuickItem* marked = ViewHarness::within(find("Markup"), "FolderPath");
    EXPECT_EQ(textOf(marked), markedTitle("/tmp/<b>x&y", "x"));
    // The characters of the path are escaped before the marking is put around the "x", so its
    // "<b>" is read as text and the span is the one real tag.
    EXPECT_TRUE(textOf(marked).startsWith("/tmp/&lt;b&gt;<span"));
    QQuickItem* plain = ViewHarness::within(find("Plain"), "FolderPath");
    // Without a needle the path is not escaped at all, so the format has to be plain text; as rich
    // text its "<b>" would vanish and turn the rest bold.
    EXPECT_EQ(plain->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_EQ(textOf(plain), "/tmp/<b>x&y");
    harness.grab("settings-folder-lines", gallery);
}

TEST(MarkedTitle, EscapesThenMarksEveryOccurrence) {
    // Spelt out here rather than taken from the code under test, so any change to the colours or
    // the form of the tag has to be made here too.
    const QString on = "<span style=\"background-color:#ffdd00;color:#000000\">";
    const QString off = "</span>";
    struct Case {
        QString text, needle, html;
    };
    // The needle is matched against the text as it reads, not as escaped: "<" marks the whole
    // "&lt;". The marked part keeps the text's own case, "Cam" for "cam". Matches do not overlap:
    // in "aaa" the needle "aa" takes the first two letters, and the one left over is too short for
    // another.
    const std::vector<Case> cases = {
        {"Warn when a camera is disconnected", "", "Warn when a camera is disconnected"},
        {"Warn when a camera is disconnected", "cam", "Warn when a " + on + "cam" + off + "era is disconnected"},
        {"Cameras", "cam", on + "Cam" + off + "eras"},
        {"the morning after the session", "the", on + "the" + off + " morning after " + on + "the" + off + " session"},
        {"aaa", "aa", on + "aa" + off + "a"},
        {"<b>x&y", "", "&lt;b&gt;x&amp;y"},
        {"<b>x&y", "x", "&lt;b&gt;" + on + "x" + off + "&amp;y"},
        {"a<b", "<", "a" + on + "&lt;" + off + "b"},
        // A letter whose lower case is longer does not shift the ranges after it.
        {"\u0130stanbul cam", "cam", "\u0130stanbul " + on + "cam" + off},
        {"nothing here", "zebra", "nothing here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(markedTitle(c.text, c.needle), c.html) << c.text.toStdString() << " / " << c.needle.toStdString();
}

TEST_F(SettingsPage, TheNeedleIsMarkedInTitlesBoxesAndRadioButtons) {
    openSettings();
    // In capitals and with a trailing blank, yet it marks "cam" and "Cam": titles are marked by
    // the same loose reading of the needle that filters the cards.
    type("CAM ");
    const QString on = "<span style=\"background-color:#ffdd00;color:#000000\">";
    // Read from the control's content item, which is what gets drawn; the marking shows there for
    // check boxes and radio buttons, whereas a card's title is a text of its own.
    EXPECT_EQ(drawn("WarnUnpluggedBox"), "Warn when a " + on + "cam</span>era is disconnected");
    EXPECT_EQ(drawn("choice-Prompt for a new session when a camera is connected"),
              "Prompt for a new session when a " + on + "cam</span>era is connected");
    EXPECT_EQ(textOf(ViewHarness::within(item("card-cameras"), "CardTitle")), on + "Cam</span>eras");
    type("");
    EXPECT_EQ(drawn("WarnUnpluggedBox"), "Warn when a camera is disconnected");
}

// A stand-in update model with the properties and operations of the application's; stage and the
// rest are set by each test, the operations are recorded in `called`.
const QByteArray kUpdatesStandIn = R"(
    QtObject {
        id: standIn
        objectName: "Updates"
        property int stage: 0
        property bool hasRelease: true
        property string releaseName: "1.6"
        property real releaseSize: 48200000
        property var releaseChanges: [{ version: "1.6", notes: ["Imports from card readers are twice as fast",
            "Sony bodies of the last three years shoot tethered", "The photo page remembers its zoom"] }]
        property string note: ""
        property date checkedAt
        property real fetched: 0
        property bool verifying: false
        property bool preparing: false
        property real photosDownloading: 0
        property string why: ""
        property string called: ""
        function whyNotReplaceable() { return why }
        function check() { called = "check" }
        function downloadUpdate() { called = "downloadUpdate" }
        function cancelDownload() { called = "cancelDownload" }
        function restart() { called = "restart" }
    }
    SettingsCardBox {
        x: 24; y: 24; width: 560
        title: "Updates"
        UpdatesRow { objectName: "Row"; width: parent.width; updates: standIn; appVersion: "1.5.2" }
    }
)";

TEST_F(SettingsPage, TheUpdateRowInEachStageAndItsButton) {
    ASSERT_TRUE(harness.start({"tambri"}));
    show(kUpdatesStandIn, 620, 320);
    ASSERT_TRUE(gallery);
    QObject* updates = harness.object("Updates", gallery);
    // Looked up again on each use, so the checks do not depend on the row keeping the same button
    // from one stage to the next.
    const auto button = [&] { return find("UpdatesButton"); };
    const auto line = [&] { return textOf(find("UpdatesLine")); };
    const auto seenHere = [&](const char* name) { return ViewHarness::seen(find(name)); };

    updates->setProperty("stage", 0);
    harness.settle(gallery);
    EXPECT_FALSE(seenHere("UpdatesTitle"));
    EXPECT_EQ(line(), "This build of the app is not signed for release, so it does not check for updates.");
    EXPECT_FALSE(seenHere("UpdatesButton"));
    EXPECT_FALSE(seenHere("UpdatesBar"));
    harness.grab("update-not-installed", gallery);

    // The size is told in millions of bytes: 48,200,000 reads as 48.2 MB.
    updates->setProperty("stage", 4);
    harness.settle(gallery);
    EXPECT_EQ(textOf(find("UpdatesTitle")), "Version 1.6 is available");
    EXPECT_EQ(line(), "48.2 MB");
    EXPECT_EQ(textOf(button()), "Download");
    EXPECT_TRUE(button()->property("highlighted").toBool());
    EXPECT_TRUE(seenHere("Changes"));
    harness.grab("update-found-notes", gallery);
    harness.click(button());
    EXPECT_EQ(updates->property("called").toString(), "downloadUpdate");

    updates->setProperty("stage", 5);
    // 12,050,000 bytes are 12.05 MB, told with one decimal as 12.1. The bar gets the exact count,
    // with the release's size as its end.
    updates->setProperty("fetched", 12'050'000.0);
    harness.settle(gallery);
    EXPECT_EQ(line(), "Downloading, 12.1 MB of 48.2 MB");
    EXPECT_EQ(textOf(button()), "Cancel");
    EXPECT_FALSE(button()->property("highlighted").toBool());
    QQuickItem* bar = find("UpdatesBar");
    EXPECT_TRUE(ViewHarness::seen(bar));
    EXPECT_FALSE(bar->property("indeterminate").toBool());
    EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 12'050'000.0);
    EXPECT_DOUBLE_EQ(bar->property("to").toDouble(), 48'200'000.0);
    harness.grab("update-downloading", gallery);
    harness.click(button());
    EXPECT_EQ(updates->property("called").toString(), "cancelDownload");

    updates->setProperty("stage", 6);
    // Photos still on their way hold the installation back: the line says how many, in orange, and
    // the button stays off until the number falls to 0.
    updates->setProperty("photosDownloading", 1200.0);
    harness.settle(gallery);
    EXPECT_EQ(textOf(find("UpdatesTitle")), "Version 1.6 is ready to install");
    EXPECT_EQ(line(), "Waiting for 1,200 photos to finish downloading.");
    EXPECT_EQ(must("UpdatesLine")->property("color").value<QColor>(), harness.app().theme().orange());
    EXPECT_FALSE(button()->isEnabled());
    EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 48'200'000.0);
    harness.grab("update-ready-waiting", gallery);
    updates->setProperty("photosDownloading", 0.0);
    harness.settle(gallery);
    EXPECT_TRUE(button()->isEnabled());
    harness.click(button());
    EXPECT_EQ(updates->property("called").toString(), "restart");
    // While the restart is being prepared there is no amount to show, so the bar runs without an
    // end, and the button is off so that it cannot be pressed twice.
    updates->setProperty("preparing", true);
    harness.settle(gallery);
    EXPECT_TRUE(bar->property("indeterminate").toBool());
    EXPECT_FALSE(button()->isEnabled());

    // Set back first, so that the next stage is not seen with the preparation still going on.
    updates->setProperty("preparing", false);
    updates->setProperty("stage", 7);
    updates->setProperty("note", "The download was cut short. Try again in a while.");
    harness.settle(gallery);
    EXPECT_EQ(line(), "The download was cut short. Try again in a while.");
    EXPECT_EQ(textOf(button()), "Try again");
    EXPECT_FALSE(seenHere("Changes"));
    harness.click(button());
    // Trying again after a failed download starts the download, not a new check; the release is
    // already known.
    EXPECT_EQ(updates->property("called").toString(), "downloadUpdate");

    updates->setProperty("stage", 1);
    harness.settle(gallery);
    // The same note moves to the title in this stage, where no release is being offered, and the
    // button checks for updates.
    EXPECT_EQ(textOf(find("UpdatesTitle")), "The download was cut short. Try again in a while.");
    harness.click(button());
    EXPECT_EQ(updates->property("called").toString(), "check");
}

TEST_F(SettingsPage, NotesTakeHeadingsOnlyForSeveralChangesAndBulletsOnlyForSeveralNotes) {
    ASSERT_TRUE(harness.start({"tambri"}));
    show(kUpdatesStandIn, 620, 320);
    ASSERT_TRUE(gallery);
    QObject* updates = harness.object("Updates", gallery);
    updates->setProperty("stage", 4);
    harness.settle(gallery);
    const auto count = [&](const char* name) {
        int seenCount = 0;
        // Goes down the visual tree from the change list. It is a std::function because the lambda
        // calls itself, which it could not do through an auto variable.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
            // Parts that exist but are hidden do not count, so a bullet may be either left out or
            // made invisible for a single note.
            if (at->objectName() == name && ViewHarness::seen(at))
                ++seenCount;
            for (QQuickItem* child : at->childItems())
                walk(child);
        };
        walk(find("Changes"));
        return seenCount;
    };
    // One release with three notes: each note has its bullet, and a heading would just repeat the
    // version already in the title.
    EXPECT_EQ(count("Note"), 3);
    EXPECT_EQ(count("NoteBullet"), 3);
    EXPECT_EQ(count("ChangeHeading"), 0);

    // The reverse: two releases with one note each, so the headings tell them apart and a bullet
    // before a lone note is left out.
    updates->setProperty("releaseChanges", QVariantList{QVariantMap{{"version", "1.6"}, {"notes", QStringList{"Faster import"}}},
                                                        QVariantMap{{"version", "1.5"}, {"notes", QStringList{"Sony bodies"}}}});
    harness.settle(gallery);
    EXPECT_EQ(count("Note"), 2);
    EXPECT_EQ(count("NoteBullet"), 0);
    EXPECT_EQ(count("ChangeHeading"), 2);
}

TEST_F(SettingsPage, TheUpdatesCardMatchesOnlyWhatTheRowShowsNow) {
    ASSERT_TRUE(harness.start({"tambri"}));
    show(kUpdatesStandIn + R"(
        SettingsPage { x: 0; y: 200; width: 640; height: 400; updates: standIn }
    )", 640, 600);
    ASSERT_TRUE(gallery);
    QObject* updates = harness.object("Updates", gallery);
    updates->setProperty("stage", 4);
    harness.model().settings().setNeedle("download");
    harness.settle(gallery);
    QQuickItem* page = find("SettingsPage");
    // Looked up within the page, as the gallery also holds a separate updates card above it.
    const auto shown = [&](const char* card) { return ViewHarness::seen(ViewHarness::within(page, QString("card-") + card)); };
    EXPECT_TRUE(shown("updates"));
    EXPECT_TRUE(shown("openingPhoto"));  // "Download the viewing copy automatically"
    // Words from one of the release notes, which stage 4 shows in the row.
    harness.model().settings().setNeedle("twice as fast");
    harness.settle(gallery);
    EXPECT_TRUE(shown("updates"));
    updates->setProperty("stage", 2);  // checking: no button, no notes
    harness.settle(gallery);
    EXPECT_FALSE(shown("updates"));
    harness.model().settings().setNeedle("checking");
    harness.settle(gallery);
    // The card comes back by the words of the new stage, so the match follows the row in both
    // directions.
    EXPECT_TRUE(shown("updates"));
}

}  // namespace
}  // namespace tambri

#include "settings_page_test.moc"
