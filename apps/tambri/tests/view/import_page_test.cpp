// The import page over the real window, model and core: folders of image files made here (a raw
// and JPEG pair among them), a card through a hand-fed volume source, the camera's card written as
// the core writes it; the page by source and state, rows and tiles, selection, the bar, the state
// line and the side panel with its figures; with grabs.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QGuiApplication>
#include <QStyleHints>
#include <QImage>
#include <QLineEdit>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "model/formats.h"
#include "model/import_rows.h"
#include "support/import_fixture.h"
#include "support/import_requests.h"
#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;


// Each test starts with open(), since nothing starts by itself. Files come from folder(), and
// reach the page through added() or card(). From there a test either sends real clicks or plays
// the core by changing the library with write() and setStates(), and reads the result back by
// object name with shows(), said() and entry(). A failed ASSERT in a helper returns from that
// helper alone, so the test goes on after it.
class ImportPage : public testing::Test {
protected:
    // The window on the import page, with no camera unless asked for; requests of the `dropped`
    // kinds never reach the core, from before the camera can attach.
    void open(bool camera = false, std::set<std::string> dropped = {}) {
        harness.defaults().setInteger("sessionAtStart", 0);  // no session question in front
        // The raw pointer is taken before ownership moves to the harness, so that card() can still
        // mount volumes later. The fake has to be in place before start().
        auto fake = std::make_unique<test::FakeVolumes>();
        volumes = fake.get();
        harness.volumes = std::move(fake);
        // The recorder and its dropped kinds are set up before start(), so even the first request
        // passes through them. A kind put into `dropped` after open() is withheld only from then
        // on, which is enough for a card that is mounted later.
        requests = std::make_unique<test::ImportRequests>();
        requests->dropped = std::move(dropped);
        ASSERT_TRUE(harness.start(camera ? std::vector<std::string>{"tambri", "--virtual-camera"}
                                         : std::vector<std::string>{"tambri"}));
        harness.model().setMode(Mode::importing);
        harness.settle();
    }
    void TearDown() override {
        // The reverse of open(): the recorder was there before the harness started, and it goes
        // only once the harness has stopped.
        harness.stop();
        requests.reset();
    }

    // A folder of n camera JPEGs with their EXIF thumbnails (IMG_1001.JPG ...), and `pairs` raw
    // and JPEG pairs (IMG_2001.CR3 + IMG_2001.JPG), under the temp home.
    std::string folder(const std::string& name, int jpegs, int pairs = 0) {
        const fs::path at = harness.home() / "Pictures" / name;
        fs::create_directories(at);
        // Four samples serve any count: 1 + (i - 1) % 4 gives samples 1 to 4 for the first four
        // files and sample 1 again for the fifth. The names keep counting, so IMG_1005.JPG has the
        // content of IMG_1001.JPG.
        for (int i = 1; i <= jpegs; ++i)
            fs::copy_file(std::string(TAMBRI_SAMPLES_DIR) + "/SAMPLE_000" + std::to_string(1 + (i - 1) % 4) + ".JPG",
                          at / ("IMG_" + std::to_string(1000 + i) + ".JPG"), fs::copy_options::overwrite_existing);
        QImage image(96, 64, QImage::Format_RGB32);
        for (int i = 1; i <= pairs; ++i) {
            // The hue moves on by 47 degrees and wraps at 360, so neighbouring pairs differ in
            // colour: pair 1 has hue 47, pair 8 has 376 % 360 = 16.
            image.fill(QColor::fromHsv((i * 47) % 360, 160, 220));
            const fs::path stem = at / ("IMG_" + std::to_string(2000 + i));
            EXPECT_TRUE(image.save(QString::fromStdString(stem.string() + ".JPG"), "JPEG"));
            // The raw file holds only a few words of text; sharing its stem with the JPEG is what
            // makes the two a pair. The temporary stream closes at the end of the statement, so
            // the file is complete before anything can read the folder.
            std::ofstream(stem.string() + ".CR3", std::ios::binary) << "a raw file's bytes";
        }
        return at.string();
    }
    // Adds the folder through the panel's button and waits until its objects are on the page.
    std::string added(const std::string& path, size_t objects) {
        // `objects` counts a pair as one: a folder of 7 JPEGs and 1 pair holds 9 files but is
        // awaited as 8 objects. A wrong count runs into the timeout, and the message then lists
        // what the page does hold.
        auto panel = std::make_unique<test::FakeFolderPanel>();
        panel->answer = path;
        harness.model().setFolderChooser(std::move(panel));
        harness.click(harness.item("AddFolder"));
        // The id is compared as well as the state, because a folder added earlier in the same test
        // may still be the chosen source and is already "done".
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            const std::optional<ImportSource> source = imports().source();
            return source && source->id == path && source->state == "done" && imports().all().size() == objects;
        })) << path << " holds " << listed();
        harness.settle();
        return path;
    }
    // The objects on the page, for a failure's message.
    std::string listed() {
        std::string out;
        for (const ImportObject& object : imports().all())
            out += object.filename + "+" + object.pairFilename + ":" + std::string(rawValue(object.state)) + " ";
        return out;
    }
    // A card in a card reader, chosen.
    std::string card(const std::string& path, const std::string& name) {
        // Any directory serves as a card, so tests pass one made by folder(). The model has to
        // notice the volume first; only then is there a card for openImport() to choose.
        volumes->set({{path, name}});
        EXPECT_TRUE(ViewHarness::waitFor([&] { return harness.model().cardsMounted().size() == 1; }));
        harness.model().openImport(QString::fromStdString(path));
        harness.settle();
        return path;
    }
    // Writes to the library beside the core, then looks again as a change would make it.
    void write(const std::string& sql) {
        // The SQL alone runs here. Tests bring the change to the page with lookAgain(), directly
        // or through setStates(), so several writes can be gathered before a single look.
        EXPECT_TRUE(test::writeLibrary(harness.model().session().databasePath(), sql)) << sql;
    }
    // The objects' states changed as the core changes them: under a new listing number.
    void setStates(const std::string& source, const std::vector<std::pair<std::string, std::string>>& states) {
        // The order matters: the objects are stamped with listing + 1 while the source still has
        // its old number, and the source is raised last. With listing 3, each object gets changed
        // = 4 and then the source becomes 4. Raising the source first would stamp the objects 5, a
        // number ahead of their source.
        for (const auto& [filename, state] : states)
            write("UPDATE import_objects SET state = '" + state + "', changed = (SELECT listing + 1 FROM import_sources "
                  "WHERE source = '" + source + "') WHERE source = '" + source + "' AND filename = '" + filename + "'");
        write("UPDATE import_sources SET listing = listing + 1 WHERE source = '" + source + "'");
        lookAgain();
    }
    // The library was changed behind the model's back, so it is told to read now rather than at
    // its own time; settling then lets the views take up the new rows.
    void lookAgain() {
        harness.model().refreshNow();
        harness.settle();
    }
    // For a pair the name to ask for is the raw file's, such as IMG_2001.CR3. The pointer reaches
    // into the model's list, so look the object up again after a refresh instead of keeping it.
    // Null when no object has the name.
    const ImportObject* named(const std::string& filename) {
        for (const ImportObject& object : imports().all())
            if (object.filename == filename)
                return &object;
        return nullptr;
    }
    // A missing file gives a text that is no object's key, so a lookup built on it fails with the
    // file's name in the message instead of reading through a null pointer.
    std::string keyOf(const std::string& filename) {
        const ImportObject* object = named(filename);
        return object ? object->key : "<none: " + filename + ">";
    }
    ImportModel& imports() { return harness.model().imports(); }
    bool shows(const QString& name) { return ViewHarness::seen(harness.item(name)); }
    QString said(const QString& name) { return textOf(harness.item(name)); }
    // Rows and tiles carry the object's key in their object names, behind "row-" or "tile-". The
    // item is looked up afresh at each call, as both the key and the delegate belong to the page
    // as it stands now.
    QQuickItem* entry(const std::string& prefix, const std::string& filename) {
        return harness.item(QString::fromStdString(prefix + keyOf(filename)));
    }
    // A real mouse click at the item's centre, sent through the main window in scene coordinates,
    // so it lands on whatever lies on top there. The item must therefore be on screen and in that
    // window. The modifiers are what the Shift runs in the selection test need.
    void click(QQuickItem* item, Qt::KeyboardModifiers modifiers = {}) {
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(harness.window(), Qt::LeftButton, modifiers, centre.toPoint());
        harness.settle();
    }
    // A run the test drives itself on this source, begun now. First the page comes to rest (every
    // object in view has its thumbnail, so no refresh is still coming for them); the run carries
    // the source's listing as read now, so that a refresh leaves its figures as the test set them.
    ImportPlan runOn(const std::string& path) {
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            // With nothing in view the condition holds at once, so this also passes on a page
            // without entries.
            return std::all_of(imports().inView.begin(), imports().inView.end(),
                               [&](const std::string& key) { return imports().pictures().count(key) == 1; });
        }));
        ImportPlan plan;
        plan.active = plan.shown = true;
        plan.source = path;
        plan.began = std::chrono::system_clock::now();
        plan.request = 2'000'000'000;  // awaited, and never completed: the run lasts until stopped
        harness.model().session().waitFor(plan.request);
        // The marker is made of state, scan time and listing number. If any of the three changes
        // while the test drives the run, the marker no longer matches the source, so leave the
        // source's rows alone between this call and the checks on the run.
        if (const std::optional<ImportSource> source = imports().source())
            plan.listing = ImportPlan::marker(
                ImportSourceRow{.state = source->state, .scannedAt = source->scannedAt, .listing = source->listing});
        // The plan is handed back and not yet in the model: the caller fills in total, done and
        // bytes and then calls setPlan().
        return plan;
    }
    void useList(bool list) {
        imports().setGrid(!list);
        harness.settle();
    }
    std::vector<std::string> selected() { return {imports().selected().begin(), imports().selected().end()}; }
    // The text of the tooltip shown over the main window; "" while none is.
    QString helpShown() {
        // Qt Quick Controls puts popups into an overlay item among the window content's children,
        // and the item shown there has its popup object as QObject parent, which is where the text
        // is. The types are private to Qt, hence the match by class name. Hidden popups can stay
        // in the overlay, so visibility is checked too.
        for (QQuickItem* layer : harness.window()->contentItem()->childItems())
            for (QQuickItem* shown : layer->inherits("QQuickOverlay") ? layer->childItems() : QList<QQuickItem*>())
                if (shown->parent()->inherits("QQuickToolTip") && shown->isVisible())
                    return shown->parent()->property("text").toString();
        return {};
    }

    ViewHarness harness;
    // Borrowed: the harness owns the object. Null until open() has run, so card() cannot be used
    // before it.
    test::FakeVolumes* volumes = nullptr;
    std::unique_ptr<test::ImportRequests> requests;
};

// --- The page by source ---

TEST_F(ImportPage, WithoutASourceThereIsNothingToImportFromAndNoBar) {
    open();
    EXPECT_TRUE(shows("ImportNothing"));
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("ImportNothing"), "EmptyStateTitle")), "Nothing to import from");
    EXPECT_FALSE(shows("ImportBar"));
    EXPECT_EQ(said("ImportSaid"), "Nothing to import from");
    EXPECT_FALSE(shows("ReadAgain"));
    harness.grab("import-nothing");
}

TEST_F(ImportPage, ACardBeingReadShowsHowManyFilesSoFar) {
    open();
    // This has to come before card(), because choosing an unread card is what asks for its
    // reading.
    requests->dropped.insert("ScanFiles");  // the core never reads it: the card stays unread
    const std::string path = card(folder("CARD", 1), "CARD");
    // The mounted card is a source before the library has any row for it, which is why the page
    // can already show it as being read, at 0 files.
    ASSERT_TRUE(imports().source());
    EXPECT_TRUE(shows("ImportReading"));
    EXPECT_EQ(said("ReadingSaid"), "Reading what is there\u2026 0 files so far");
    EXPECT_TRUE(shows("ReadingStop"));
    EXPECT_EQ(said("ImportBarSaid"), "Reading what is there\u2026");
    EXPECT_TRUE(shows("BarStopReading"));
    EXPECT_FALSE(shows("ImportNewPhotos"));
    EXPECT_FALSE(shows("ImportSelected"));
    EXPECT_EQ(harness.item("ImportDot")->property("color").value<QColor>(), harness.app().theme().orange());

    struct Case {
        int64_t files;
        QString said;
    };
    // One file for the singular, two for the plural, and a five-figure number for the thousands
    // separator.
    const std::vector<Case> cases = {{1, "Reading what is there\u2026 1 file so far"},
                                     {2, "Reading what is there\u2026 2 files so far"},
                                     {12345, "Reading what is there\u2026 12,345 files so far"}};
    // The test now plays the core and writes the row of a reading under way. The source column
    // holds the mount path, the card's id in the model, so the row joins the card already chosen
    // instead of adding a second source.
    write("INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects) VALUES ('" + path +
          "', 'card', '', '" + path + "', 'scanning', 5, 0)");
    for (const Case& c : cases) {
        write("UPDATE import_sources SET objects = " + std::to_string(c.files) + " WHERE source = '" + path + "'");
        // The count was written straight to the library, so without this look the page would still
        // show the number of the case before.
        lookAgain();
        EXPECT_EQ(said("ReadingSaid"), c.said);
    }
    EXPECT_EQ(said("ImportSaid"), "CARD \u00b7 reading\u2026 12,345 files");
    harness.grab("import-reading");

    // Only the requests of the two clicks that follow are to be counted, not those from choosing
    // the card.
    requests->clear();
    harness.click(harness.item("ReadingStop"));
    harness.click(harness.item("BarStopReading"));
    // The page and the bar each have their own stop button, and each sends one request. The row
    // still says 'scanning' after the first click, as nothing here changes it, so the second
    // button is still there to press.
    ASSERT_EQ(requests->of("StopFileImport").size(), 2u);
    EXPECT_EQ(requests->of("StopFileImport")[0].source, path);
}

TEST_F(ImportPage, EachStateOfASourceHasItsView) {
    open();
    // With the reading withheld, the core does not write its own result over the states that the
    // test puts into the row.
    requests->dropped.insert("ScanFiles");
    const std::string path = card(folder("CARD", 1), "CARD");
    write("INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects) VALUES ('" + path +
          "', 'card', '', '" + path + "', 'scanning', 5, 0)");
    struct Case {
        const char* state;
        QString shown;  // the view on the page
        QString title;
    };
    // An 'unsupported' card gets the closed card view; the same state on a folder gives "Not there
    // now", as the next test shows. The last two cases have no title because they show the photos
    // view itself rather than an empty state.
    const std::vector<Case> cases = {
        {"failed", "ImportFailed", "Could not be read"},
        {"unsupported", "ImportClosedCard", "This card cannot be read from here"},
        {"stopped", "ImportPhotos", ""},
        {"done", "ImportPhotos", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // The scan time moves on together with the state, so each case looks like the outcome of
        // another reading and not like the same one relabelled.
        write(std::string("UPDATE import_sources SET state = '") + c.state + "', scanned_at = scanned_at + 1 WHERE source = '" + path + "'");
        lookAgain();
        // All five views are checked for each state, so a view left over from the case before
        // fails the test as surely as a missing one.
        for (const QString view : {"ImportFailed", "ImportGone", "ImportClosedCard", "ImportReading", "ImportPhotos"}) {
            EXPECT_EQ(shows(view), view == c.shown) << view.toStdString();
        }
        if (!c.title.isEmpty()) {
            EXPECT_EQ(textOf(ViewHarness::within(harness.item(c.shown), "EmptyStateTitle")), c.title);
        }
        EXPECT_TRUE(shows("ImportBar"));
        EXPECT_TRUE(shows("ReadAgain"));
        EXPECT_FALSE(shows("ForgetFolder"));
        // A reading that failed is over, and its dot is green; orange belongs to a reading under
        // way and to one stopped part way.
        if (std::string(c.state) == "failed") {
            EXPECT_EQ(harness.item("ImportDot")->property("color").value<QColor>(), harness.app().theme().green());
            harness.grab("import-failed");
        }
    }
    // The loop ended on 'done'. The folder does hold a file, but its reading was withheld and no
    // object rows were written, so the page has nothing to list.
    EXPECT_EQ(said("ImportNothingShown"), "No photos here.");
}

TEST_F(ImportPage, AFolderThatWentIsNotThereNow) {
    open();
    const std::string path = added(folder("Trip", 2), 2);
    // The directory stays on disk and its two objects stay in the library; the source's state
    // alone makes the page put the notice in place of the photos. A folder can be forgotten from
    // here, which a card cannot.
    write("UPDATE import_sources SET state = 'unsupported', scanned_at = scanned_at + 1 WHERE source = '" + path + "'");
    lookAgain();
    EXPECT_TRUE(shows("ImportGone"));
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("ImportGone"), "EmptyStateTitle")), "Not there now");
    EXPECT_TRUE(shows("ForgetFolder"));
    EXPECT_TRUE(shows("ReadAgain"));
}

TEST_F(ImportPage, FilteredOffOrEmptySourcesSayWhy) {
    open();
    // Zero objects is a proper result: added() still waits for the source to be "done", so this is
    // a folder read and found empty, not one still unread.
    added(folder("Empty", 0), 0);
    EXPECT_TRUE(shows("ImportPhotos"));
    EXPECT_EQ(said("ImportNothingShown"), "No photos here.");
    EXPECT_EQ(said("ImportBarSaid"), "");
    EXPECT_FALSE(harness.item("ImportNewPhotos")->isEnabled());
    EXPECT_EQ(said("ImportNewPhotos"), "Import 0 new photos");

    // Adding the second folder also makes it the chosen source. The text matches neither of its
    // file names, so the same line as before has to give the other reason.
    added(folder("Trip", 2), 2);
    imports().togglePill(QVariantMap{{"kind", "text"}, {"text", "zzz"}});
    harness.settle();
    EXPECT_EQ(said("ImportNothingShown"), "No photo here matches the filter.");
    EXPECT_TRUE(shows("ImportNothingShown"));
}

// --- Rows and tiles ---

TEST_F(ImportPage, RowsAndTilesShowNamesTimesStatesAndFadedPictures) {
    open();
    const std::string path = added(folder("Mixed", 7, 1), 8);
    ASSERT_NE(named("IMG_2001.CR3"), nullptr);
    // The capture time and the failure below are written first and without a look. setStates()
    // then stamps the same objects as changed, raises the listing and refreshes, so the page gets
    // state, time and failure together.
    write("UPDATE import_objects SET captured_at = 0, changed = (SELECT listing + 1 FROM import_sources WHERE source = '" +
          path + "') WHERE filename = 'IMG_1002.JPG'");
    write("UPDATE import_objects SET failure = 'folder-refused' WHERE filename = 'IMG_1003.JPG'");
    setStates(path, {{"IMG_1001.JPG", "imported"}, {"IMG_1002.JPG", "deleted"}, {"IMG_1003.JPG", "failed"},
                     {"IMG_1004.JPG", "copy"}, {"IMG_1005.JPG", "importing"}, {"IMG_1006.JPG", "listed"},
                     {"IMG_1007.JPG", "unsupported"}});
    // The unsupported state is waited for because the checks below read each object's state from
    // the page, and this one is the last that setStates() writes.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return named("IMG_1007.JPG") && named("IMG_1007.JPG")->state == ImportState::unsupported; }));
    harness.settle();
    struct Case {
        std::string file;
        QString name;
        bool faded;
        QString state;  // as its pill says it
    };
    // IMG_2001.CR3 is left out of the states above and so stays new. Faded are the objects that
    // need no import: in the library, copied on the other card, or not a photo. Deleted and failed
    // ones keep their full strength, since they can be imported again.
    const std::vector<Case> cases = {
        {"IMG_2001.CR3", "IMG_2001.CR3 + IMG_2001.JPG", false, "New"},
        {"IMG_1001.JPG", "IMG_1001.JPG", true, "In the library"},
        {"IMG_1002.JPG", "IMG_1002.JPG", false, "Deleted from the library"},
        {"IMG_1003.JPG", "IMG_1003.JPG", false, "The photo folder cannot be written"},
        {"IMG_1004.JPG", "IMG_1004.JPG", true, "Copy on the other card"},
        {"IMG_1005.JPG", "IMG_1005.JPG", false, "Importing"},
        {"IMG_1006.JPG", "IMG_1006.JPG", false, "Reading\u2026"},
        {"IMG_1007.JPG", "IMG_1007.JPG", true, "Not a photo"},
    };
    // The pill's words whole, on a second line where its tile or column is too narrow for one.
    const auto pillOf = [&](QQuickItem* entry) { return ViewHarness::within(entry, "ImportStatePill"); };
    const auto pillSays = [&](QQuickItem* entry, const QString& state) {
        QQuickItem* pill = pillOf(entry);
        EXPECT_EQ(textOf(pill), state);
        QQuickItem* words = ViewHarness::within(pill, "PillText");
        ASSERT_NE(words, nullptr);
        EXPECT_FALSE(words->property("truncated").toBool()) << state.toStdString();
    };
    // A capture time as the rows write it; none (IMG_1002) is empty, never 1970.
    const auto taken = [&](const std::string& file) {
        const ImportObject* object = named(file);
        return object->capturedAt >= 1 ? QString::fromStdString(Formats::exact(object->capturedAt)) : QString();
    };
    EXPECT_EQ(taken("IMG_1002.JPG"), "");
    // Makes sure that the comparisons below are not all between empty texts.
    EXPECT_NE(taken("IMG_1001.JPG"), "");
    ASSERT_TRUE(imports().grid());  // the grid until the user first switches
    harness.window()->resize(1100, 760);
    harness.settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QQuickItem* tile = entry("tile-", c.file);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(textOf(ViewHarness::within(tile, "TileName")), c.name);
        EXPECT_EQ(textOf(ViewHarness::within(tile, "TileTaken")), taken(c.file));
        EXPECT_DOUBLE_EQ(ViewHarness::within(tile, "TilePicture")->opacity(), c.faded ? 0.45 : 1.0);
        EXPECT_EQ(tile->width(), 190);
        pillSays(tile, c.state);
        // The picture's area is mapped to the scene as a fixed 176 by 118 rectangle, so pill and
        // picture can be compared in the same coordinates. The pill has to end at least 5 pixels
        // before the picture's right edge.
        const QRectF picture = ViewHarness::within(tile, "TilePicture")->mapRectToScene(QRectF(0, 0, 176, 118));
        QQuickItem* pill = pillOf(tile);
        EXPECT_LE(pill->mapRectToScene(QRectF(0, 0, pill->width(), pill->height())).right(), picture.right() - 5);
    }
    harness.grab("import-grid");

    // Wider, more tiles across; never wider tiles.
    QQuickItem* grid = harness.item("ImportGrid");
    // Counts the distinct x positions of the tiles, which is the number of columns in use. It
    // cannot exceed the eight tiles looked at, so the comparison works only while the narrow
    // window has fewer than eight columns.
    const auto across = [&] {
        std::set<qreal> xs;
        for (const Case& c : cases)
            xs.insert(entry("tile-", c.file)->x());
        return xs.size();
    };
    const size_t narrow = across();
    harness.window()->resize(1500, 760);
    harness.settle();
    EXPECT_GT(across(), narrow);
    EXPECT_EQ(entry("tile-", "IMG_1001.JPG")->width(), 190);
    // The cell keeps its 196 pixels, the 190 of the tile and 6 between tiles; the room gained goes
    // into more columns.
    EXPECT_EQ(grid->property("cellWidth").toInt(), 196);

    useList(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QQuickItem* row = entry("row-", c.file);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(textOf(ViewHarness::within(row, "ImportRowName")), c.name);
        EXPECT_EQ(textOf(ViewHarness::within(row, "ImportRowTaken")), taken(c.file));
        EXPECT_DOUBLE_EQ(ViewHarness::within(row, "ImportRowPicture")->opacity(), c.faded ? 0.45 : 1.0);
        pillSays(row, c.state);
        EXPECT_LE(pillOf(row)->width(), 190);
    }
    EXPECT_EQ(textOf(ViewHarness::within(entry("row-", "IMG_2001.CR3"), "ImportRowKind")), "CR3 + JPG");
    // Under the pointer a name tells itself whole, and a failed object's pill why and what to do; the
    // other pills tell nothing.
    QQuickItem* name = ViewHarness::within(entry("row-", "IMG_2001.CR3"), "ImportRowName");
    // The pointer goes 5 pixels in from the left edge, where the name's text starts however wide
    // the column is.
    QTest::mouseMove(harness.window(), name->mapToScene(QPointF(5, name->height() / 2)).toPoint());
    EXPECT_TRUE(ViewHarness::waitFor([&] { return helpShown() == "IMG_2001.CR3 + IMG_2001.JPG"; }))
        << helpShown().toStdString();
    // The failed row comes first, so its tooltip is up when the pointer moves on to the imported
    // row. The wait for an empty help text then checks that the tooltip goes and that no other
    // takes its place.
    for (const std::string file : {"IMG_1003.JPG", "IMG_1001.JPG"}) {
        SCOPED_TRACE(file);
        QQuickItem* pill = pillOf(entry("row-", file));
        QTest::mouseMove(harness.window(), pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)).toPoint());
        if (file == "IMG_1003.JPG") {
            EXPECT_TRUE(ViewHarness::waitFor([&] {
                return helpShown() ==
                       "The photo folder cannot be written. Give yourself write access to it or "
                       "connect its disk, then import it again.";
            })) << helpShown().toStdString();
            // The pointer is on the pill here, and the row under it must still count as pointed
            // at.
            EXPECT_TRUE(ViewHarness::within(entry("row-", file), "ImportRowSurface")->property("pointed").toBool());
            harness.grab("import-list-failed-help");
        } else {
            EXPECT_EQ(pill->property("help").toString(), "");
            EXPECT_TRUE(ViewHarness::waitFor([&] { return helpShown() == ""; }));
        }
    }

    // The pointer's surface only over an importable object.
    const auto pointAt = [&](const std::string& file) {
        // Points at the middle of the row and reports whether its surface reacts. The deleted and
        // the new object do, the one already in the library does not.
        QQuickItem* row = entry("row-", file);
        QTest::mouseMove(harness.window(), row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        harness.settle();
        return ViewHarness::within(row, "ImportRowSurface")->property("pointed").toBool();
    };
    EXPECT_TRUE(pointAt("IMG_1002.JPG"));
    EXPECT_FALSE(pointAt("IMG_1001.JPG"));
    EXPECT_TRUE(pointAt("IMG_2001.CR3"));
}

// Why an object failed is never cut on its pill, at the window's default size: in a tile it takes a
// second line where the picture is too narrow for it, in a row likewise; every failure as it stands
// and as past, the longest among them.
TEST_F(ImportPage, EveryFailureIsSaidWholeOnItsPill) {
    open();
    // Each text as the library stores it beside the value it must be read as. The tests below
    // compare the words for the value with what the pill says, so a text read as the wrong failure
    // shows up here.
    const std::vector<std::pair<const char*, ImportFailure>> failures = {
        {"unreadable", ImportFailure::unreadable},
        {"folder-read-only", ImportFailure::folderReadOnly},
        {"folder-full", ImportFailure::folderFull},
        {"folder-refused", ImportFailure::folderRefused},
        {"folder-missing", ImportFailure::folderMissing},
        {"data-folder-read-only", ImportFailure::dataFolderReadOnly},
        {"data-folder-full", ImportFailure::dataFolderFull},
        {"data-folder-refused", ImportFailure::dataFolderRefused},
        {"data-folder-missing", ImportFailure::dataFolderMissing},
        {"other", ImportFailure::other},
    };
    // One JPEG for each failure: entry i belongs to IMG_(1001 + i).JPG, so the ten entries end at
    // IMG_1010.JPG. An entry added to the list gets its file by itself, but the figure of ten in
    // the texts below has to follow.
    const std::string path = added(folder("Failures", int(failures.size())), failures.size());
    std::vector<std::pair<std::string, std::string>> states;
    for (size_t i = 0; i < failures.size(); ++i) {
        const std::string file = "IMG_" + std::to_string(1001 + i) + ".JPG";
        write("UPDATE import_objects SET failure = '" + std::string(failures[i].first) + "' WHERE filename = '" + file +
              "'");
        states.emplace_back(file, "failed");
    }
    setStates(path, states);
    // The key is tested first, and && stops there when the object is missing, so named() is not
    // read through while it is null.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return keyOf("IMG_1010.JPG").rfind("<none", 0) != 0 &&
                                                  named("IMG_1010.JPG")->state == ImportState::failed; }));
    harness.window()->resize(1280, 820);
    harness.settle();
    // Whole: not elided, within two lines, and inside its tile's picture or its row's column.
    const auto whole = [&](QQuickItem* pill, qreal widest) {
        QQuickItem* words = ViewHarness::within(pill, "PillText");
        ASSERT_NE(words, nullptr);
        EXPECT_FALSE(words->property("truncated").toBool()) << textOf(pill).toStdString();
        EXPECT_LE(words->property("lineCount").toInt(), 2) << textOf(pill).toStdString();
        EXPECT_LE(pill->width(), widest) << textOf(pill).toStdString();
    };
    // Nothing has said the folders take files again, so the folders' failures read as they stand.
    const auto expected = [&](ImportFailure failure) { return std::string(failureWords(failure)); };
    for (size_t i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE(failures[i].first);
        QQuickItem* tile = entry("tile-", "IMG_" + std::to_string(1001 + i) + ".JPG");
        ASSERT_NE(tile, nullptr);
        QQuickItem* pill = ViewHarness::within(tile, "ImportStatePill");
        EXPECT_EQ(textOf(pill).toStdString(), expected(failures[i].second));
        // The picture is 176 wide and the pill keeps 5 free on either side, which leaves 166. The
        // gallery further down uses the same 166 for the pills that stand outside a tile.
        whole(pill, 176 - 2 * 5);
        const QRectF picture = ViewHarness::within(tile, "TilePicture")->mapRectToScene(QRectF(0, 0, 176, 118));
        const QRectF shown = pill->mapRectToScene(QRectF(0, 0, pill->width(), pill->height()));
        // This covers the height too: a pill on two lines must not run out of the 118 pixels of
        // the picture.
        EXPECT_TRUE(picture.contains(shown)) << "over its picture";
    }
    harness.grab("import-grid-failures");
    // Nothing new, all ten left to do: the bar and the figures say so, and the bar's one button asks
    // to import the ten again.
    EXPECT_EQ(said("ImportBarSaid"), "10 photos left to do");
    EXPECT_EQ(said("FiguresHeadline"), "10 photos to import again");
    EXPECT_FALSE(shows("ImportNewPhotos"));
    ASSERT_TRUE(shows("ImportAgain"));
    EXPECT_EQ(said("ImportAgain"), "Import 10 photos again");
    click(harness.item("ImportAgain"));
    // The button only opens a question, and nothing is imported before it is answered. The
    // question names the ten failed objects by key, unlike one for every new photo, whose list of
    // keys is empty.
    ASSERT_TRUE(harness.model().notice() && harness.model().notice()->kind == Notice::Kind::importAsk);
    EXPECT_EQ(harness.model().notice()->importAsk.photos, 10);
    EXPECT_EQ(harness.model().notice()->importAsk.keys.size(), 10u);
    EXPECT_EQ(said("ImportAskTitle"), "Import 10 photos");
    // Cancelling leaves the ten objects failed, and the list view below needs them so.
    click(harness.item("ImportCancel"));
    EXPECT_FALSE(harness.model().notice());
    useList(true);
    for (size_t i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE(failures[i].first);
        QQuickItem* pill = ViewHarness::within(entry("row-", "IMG_" + std::to_string(1001 + i) + ".JPG"), "ImportStatePill");
        EXPECT_EQ(textOf(pill).toStdString(), expected(failures[i].second));
        whole(pill, 190);
    }
    harness.grab("import-list-failures");

    // And as past, once the folder takes files again: each in a pill as wide as a tile allows.
    QByteArray texts;
    // Builds the inside of a QML array, each text in quotes and followed by a comma; the comma
    // after the last is allowed there. A text with a double quote in it would end its string too
    // early and spoil the component.
    for (const auto& [raw, failure] : failures)
        texts += "\"" + QByteArray(failureWords(failure, true).data(), qsizetype(failureWords(failure, true).size())) + "\", ";
    // The pills stand in a window of their own, named by index, because no object on the page is
    // in this state. The past wording is put in as plain text, so what is tested is the pill's
    // wrapping and not when the page chooses that wording.
    QQuickWindow* window = harness.gallery("importing", R"(
        Column {
            spacing: 6; x: 10; y: 10
            Repeater {
                model: [)" + texts + R"(]
                delegate: ImportStatePill {
                    required property string modelData; required property int index
                    objectName: "pill-" + index; state: "failed"; text: modelData; widest: 166
                }
            }
        })", 200, 420);
    ASSERT_NE(window, nullptr);
    for (size_t i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE(failures[i].first);
        QQuickItem* pill = harness.item("pill-" + QString::number(i), window);
        ASSERT_NE(pill, nullptr);
        EXPECT_EQ(textOf(pill).toStdString(), failureWords(failures[i].second, true));
        whole(pill, 166);
    }
    harness.grab("import-failure-pills-past", window);
    delete window;
}

TEST_F(ImportPage, TheEightStatePillsHaveTheirLooks) {
    open();
    // The state doubles as the object name and, but for one, as the text. The failed pill gets a
    // real reason, since on the page it is the reason that such a pill shows.
    QQuickWindow* window = harness.gallery("importing", R"(
        Column {
            spacing: 6; x: 10; y: 10
            Repeater {
                model: ["new", "imported", "deleted", "importing", "failed", "unsupported", "copy", "listed"]
                delegate: ImportStatePill {
                    required property string modelData; objectName: "pill-" + modelData; state: modelData
                    text: modelData === "failed" ? "The photo folder is full" : modelData
                }
            }
        })", 300, 260);
    ASSERT_NE(window, nullptr);
    struct Case {
        QString state, kind;
        bool on;
    };
    // Three looks cover the eight states: a tag for new, a mark for failed and plain for the rest.
    // Importing is the only one that is also "on".
    const std::vector<Case> cases = {
        {"new", "tag", false},        {"imported", "plain", false}, {"deleted", "plain", false},
        {"importing", "plain", true}, {"failed", "marked", false},  {"unsupported", "plain", false},
        {"copy", "plain", false},     {"listed", "plain", false},
    };
    for (const Case& c : cases) {
        QQuickItem* pill = harness.item("pill-" + c.state, window);
        ASSERT_NE(pill, nullptr) << c.state.toStdString();
        EXPECT_EQ(pill->property("kind").toString(), c.kind);
        EXPECT_EQ(pill->property("on").toBool(), c.on);
        EXPECT_FALSE(pill->property("hasAction").toBool());
        EXPECT_FALSE(pill->property("hasRemove").toBool());
    }
    harness.grab("import-state-pills", window);
    delete window;
}

// --- Selection ---

TEST_F(ImportPage, ClicksAndShiftClicksChooseImportableObjects) {
    open();
    // Six files, of which the sixth is marked as imported: five can be chosen and one cannot.
    const std::string path = added(folder("Five", 6), 6);
    setStates(path, {{"IMG_1006.JPG", "imported"}});
    // A Shift run covers the rows between two clicks as they stand on the page, so the order has
    // to be fixed for IMG_1001 to IMG_1005 to be five neighbours.
    imports().setOrder(ImportModel::Order::name);
    useList(true);
    const auto key = [&](int i) { return keyOf("IMG_" + std::to_string(1000 + i) + ".JPG"); };

    click(entry("row-", "IMG_1001.JPG"));
    EXPECT_EQ(selected(), std::vector<std::string>{key(1)});
    EXPECT_TRUE(ViewHarness::within(entry("row-", "IMG_1001.JPG"), "ImportRowSurface")->property("selected").toBool());
    click(entry("row-", "IMG_1001.JPG"));
    EXPECT_TRUE(selected().empty());
    click(entry("row-", "IMG_1006.JPG"));  // imported: never chosen
    EXPECT_TRUE(selected().empty());

    // This plain click is where the run starts; the Shift click on the fifth row then takes in the
    // three between them as well.
    click(entry("row-", "IMG_1001.JPG"));
    click(entry("row-", "IMG_1005.JPG"), Qt::ShiftModifier);
    std::vector<std::string> five = {key(1), key(2), key(3), key(4), key(5)};
    // selected() comes in the order of the keys, not of the rows, so the expected keys are sorted
    // before they are compared.
    std::sort(five.begin(), five.end());
    EXPECT_EQ(selected(), five);
    click(entry("row-", "IMG_1003.JPG"), Qt::ShiftModifier);  // a run never takes anything out
    EXPECT_EQ(selected(), five);
    EXPECT_EQ(said("ImportBarSaid"), "5 selected");
    harness.grab("import-list-selection");
    // At the default and the least window size every column stays: the list scrolls sideways.
    QQuickItem* list = harness.item("ImportList");
    // The columns are wider than the list when its content is, and that is when it can scroll
    // sideways.
    const auto wider = [&] { return list->property("contentWidth").toDouble() > list->width(); };
    harness.window()->resize(1280, 820);
    harness.settle();
    EXPECT_FALSE(wider());
    harness.grab("import-list-default-size");
    harness.window()->resize(860, 560);
    harness.settle();
    EXPECT_TRUE(wider());
    QQuickItem* kind = harness.item("head-Kind");
    // The right edge of the Kind heading lies beyond the list's right edge, so the column was
    // neither dropped nor squeezed to fit the small window.
    EXPECT_GT(kind->mapToScene(QPointF(kind->width(), 0)).x(), list->mapToScene(QPointF(list->width(), 0)).x());
    harness.grab("import-list-least-size");
}

TEST_F(ImportPage, EntriesOnScreenAreInViewAndLookForTheirThumbnailsAgain) {
    open();
    added(folder("Many", 60), 60);
    // Sorting by name puts IMG_1001 at the top and IMG_1060 at the bottom, and sixty rows are far
    // more than the window holds, so one starts in view and the other does not.
    imports().setOrder(ImportModel::Order::name);
    useList(true);
    const std::string first = keyOf("IMG_1001.JPG");
    ASSERT_TRUE(imports().inView.count(first));
    EXPECT_FALSE(imports().inView.count(keyOf("IMG_1060.JPG")));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return imports().pictures().count(first) == 1; }));
    // The row loads the picture after the model has it.
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return ViewHarness::within(entry("row-", "IMG_1001.JPG"), "ImportRowPicture")->property("shown").toBool();
    }));

    auto* list = harness.item("ImportList");
    // Scrolling to the end must take the first row's key out of the set as well as bring the last
    // one's in; otherwise the set would only grow.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    harness.settle();
    EXPECT_FALSE(imports().inView.count(first));
    EXPECT_TRUE(imports().inView.count(keyOf("IMG_1060.JPG")));

    imports().forgetPictures();  // the picture comes back only if the row looks for it again
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    harness.settle();
    EXPECT_TRUE(imports().inView.count(first));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return imports().pictures().count(first) == 1; }));
}

// --- The bar ---

TEST_F(ImportPage, TheBarSaysWhatIsGoingOnAndOffersWhatFits) {
    open();
    const std::string path = added(folder("Seven", 7), 7);
    imports().setOrder(ImportModel::Order::name);
    useList(true);
    EXPECT_EQ(said("ImportBarSaid"), "");
    EXPECT_EQ(said("ImportNewPhotos"), "Import 7 new photos");
    EXPECT_FALSE(shows("ImportSelected"));
    // Three plain clicks, each adding its row: without Shift a click leaves the other chosen rows
    // as they are.
    for (int i : {1, 2, 3})
        click(entry("row-", "IMG_" + std::to_string(1000 + i) + ".JPG"));
    EXPECT_EQ(said("ImportBarSaid"), "3 selected");
    EXPECT_EQ(said("ImportSelected"), "Import 3 selected");
    // Selecting does not change how many are new: the seven are counted over the page, and the two
    // buttons stand side by side.
    EXPECT_EQ(said("ImportNewPhotos"), "Import 7 new photos");
    EXPECT_TRUE(harness.item("ImportNewPhotos")->isEnabled());

    // A run under way: only "Stop", and never a first number above the second.
    struct Run {
        int64_t total, done;
        QString said;
    };
    // The first number is the photo being worked on, done + 1, held at the total: 0 done of 5
    // reads as 1, 2 of 10 as 3, and 10 of 10 stays at 10 where an eleventh would make no sense.
    // The last case is for the thousands separator in both numbers.
    for (const Run& run : std::vector<Run>{{5, 0, "Importing 1 of 5\u2026"}, {10, 2, "Importing 3 of 10\u2026"},
                                           {10, 10, "Importing 10 of 10\u2026"}, {1234, 1000, "Importing 1,001 of 1,234\u2026"}}) {
        // A fresh plan for each case, so that nothing of the run before is carried over.
        ImportPlan plan = runOn(path);
        plan.total = run.total;
        plan.done = run.done;
        // Read at once: the model's next step ends a run whose every file is done.
        imports().setPlan(plan);
        EXPECT_EQ(said("ImportBarSaid"), run.said);
        EXPECT_TRUE(shows("ImportStop"));
        EXPECT_FALSE(shows("ImportNewPhotos"));
        EXPECT_FALSE(shows("ImportSelected"));
        EXPECT_FALSE(shows("BarStopReading"));
    }
    // An empty plan ends the run that the test was driving. The selection has to go too, or the
    // bar would speak of the three selected photos in the checks that follow.
    imports().setPlan({});
    imports().clearSelection();
    harness.settle();

    // Six of the seven are imported to reach the singular, and the seventh is left for the step to
    // zero.
    setStates(path, {{"IMG_1001.JPG", "imported"}, {"IMG_1002.JPG", "imported"}, {"IMG_1003.JPG", "imported"},
                     {"IMG_1004.JPG", "imported"}, {"IMG_1005.JPG", "imported"}, {"IMG_1006.JPG", "imported"}});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return imports().fresh().size() == 1; }));
    harness.settle();
    EXPECT_EQ(said("ImportNewPhotos"), "Import 1 new photo");
    setStates(path, {{"IMG_1007.JPG", "imported"}});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return imports().fresh().empty(); }));
    harness.settle();
    EXPECT_EQ(said("ImportNewPhotos"), "Import 0 new photos");
    EXPECT_FALSE(harness.item("ImportNewPhotos")->isEnabled());
    // With everything imported the bar says so in words, whereas for a folder that holds nothing
    // at all it stays silent.
    EXPECT_EQ(said("ImportBarSaid"), "Nothing new to import");
}

TEST_F(ImportPage, ImportingNewPhotosAsksForEveryOneUnlessATextOrKindNarrowsThem) {
    open();
    const std::string path = added(folder("Pills", 3, 1), 4);
    useList(true);
    struct Case {
        const char* what;
        QVariantMap pill;
        bool everyOne;
    };
    // An empty list of keys stands for every new photo of the source, so a pill that only repeats
    // "new" must not turn it into a fixed list. The word is in lower case and matches the three
    // IMG_100x names but not IMG_2001; the kind of file leaves only the pair.
    const std::vector<Case> cases = {
        {"no pill", {}, true},
        {"the new state", {{"kind", "importState"}, {"text", "new"}}, true},
        {"a word", {{"kind", "text"}, {"text", "img_10"}}, false},
        {"a kind of file", {{"kind", "fileKind"}, {"text", "CR3 + JPG"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        imports().clearPills();
        if (!c.pill.isEmpty())
            imports().togglePill(c.pill);
        harness.settle();
        click(harness.item("ImportNewPhotos"));
        ASSERT_TRUE(harness.model().notice());
        // A reference into the notice itself, so it must not be used once dismissNotice() has run
        // at the end of the pass.
        const std::vector<std::string>& keys = harness.model().notice()->importAsk.keys;
        if (c.everyOne) {
            EXPECT_TRUE(keys.empty());
        } else {
            std::vector<std::string> shown;
            for (const ImportObject& object : imports().fresh())
                shown.push_back(object.key);
            // Without this, a pill that matched nothing would compare two empty lists and pass.
            EXPECT_FALSE(shown.empty());
            EXPECT_EQ(keys, shown);
        }
        harness.model().dismissNotice();
        harness.settle();
    }
    (void)path;
}

// --- The state line ---

TEST_F(ImportPage, TheStateLineSumsUpAndReadsAgain) {
    open();
    const std::string path = added(folder("Trip", 3), 3);
    // One of the three is imported, which leaves the 2 new in the line below.
    setStates(path, {{"IMG_1001.JPG", "imported"}});
    EXPECT_EQ(said("ImportSaid"), "Trip \u00b7 2 new \u00b7 1 in the library");
    EXPECT_EQ(harness.item("ImportDot")->property("color").value<QColor>(), harness.app().theme().green());
    EXPECT_TRUE(shows("ForgetFolder"));

    write("UPDATE import_sources SET state = 'stopped', scanned_at = scanned_at + 1 WHERE source = '" + path + "'");
    lookAgain();
    EXPECT_EQ(said("ImportSaid"), "Trip \u00b7 2 new \u00b7 1 in the library \u00b7 not all read");
    EXPECT_EQ(harness.item("ImportDot")->property("color").value<QColor>(), harness.app().theme().orange());
    EXPECT_TRUE(shows("ImportPhotos"));

    requests->clear();
    harness.click(harness.item("ReadAgain"));
    ASSERT_EQ(requests->of("ScanFiles").size(), 1u);
    EXPECT_EQ(requests->of("ScanFiles")[0].source, path);
    EXPECT_FALSE(requests->of("ScanFiles")[0].card);
    // Nothing is dropped in this test, so the core really reads the folder again, and that reading
    // turns the hand-written 'stopped' back into "done".
    ASSERT_TRUE(ViewHarness::waitFor([&] { return imports().source() && imports().source()->state == "done"; }));

    // A card: "Read again" only, and its reading asked for as a card's.
    const std::string cardPath = card(folder("CARD", 1), "CARD");
    // The card's first reading has to be over before the requests are cleared, so that the one
    // request counted afterwards is the button's.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return imports().source() && imports().source()->state == "done"; }));
    harness.settle();
    EXPECT_FALSE(shows("ForgetFolder"));
    EXPECT_TRUE(shows("ReadAgain"));
    requests->clear();
    harness.click(harness.item("ReadAgain"));
    ASSERT_EQ(requests->of("ScanFiles").size(), 1u);
    EXPECT_EQ(requests->of("ScanFiles")[0].source, cardPath);
    EXPECT_TRUE(requests->of("ScanFiles")[0].card);

    // Forget the folder: it leaves the list at once.
    imports().chooseSource(QString::fromStdString(path));
    // The folder is the chosen source again here. "Forget" is offered for folders only, so it
    // could not be tried while the card was chosen.
    lookAgain();
    harness.click(harness.item("ForgetFolder"));
    harness.settle();
    EXPECT_EQ(harness.item("source-" + QString::fromStdString(path)), nullptr);
}

// A folder added by typing its path into the window's own panel, then forgotten, and Ctrl+Q, the
// pointer resting on the way as a hand's does, tooltips up: the program goes without a word from
// its views on the way out (any QML warning fails the test, and the views go in it).
TEST_F(ImportPage, AFolderTypedInAndForgottenLeavesNothingToSayAtQuit) {
    // Buttons hover as on a desktop, whose pointer the offscreen platform lacks; for this test only.
    struct Hovering {
        // The member is set before the constructor's body runs, so it holds the setting from
        // before the change. The destructor puts that back on every way out of the test, a failed
        // ASSERT included.
        const bool before = QGuiApplication::styleHints()->useHoverEffects();
        Hovering() { QGuiApplication::styleHints()->setUseHoverEffects(true); }
        ~Hovering() { QGuiApplication::styleHints()->setUseHoverEffects(before); }
    } hovering;
    open();
    const std::string path = folder("Trip", 2);
    // Moves the pointer onto the item and waits until its tooltip is the one shown, so each stop
    // leaves a tooltip up for the next step to deal with.
    const auto rest = [&](QQuickItem* item, const QString& help) {
        ASSERT_NE(item, nullptr);
        QTest::mouseMove(harness.window(), item->mapToScene(QPointF(5, item->height() / 2)).toPoint());
        EXPECT_TRUE(ViewHarness::waitFor([&] { return helpShown() == help; })) << helpShown().toStdString();
    };
    harness.click(harness.item("AddFolder"));
    QFileDialog* panel = nullptr;
    // The single = is meant: each try stores the panel it found, and a null result keeps the wait
    // going.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return (panel = ViewHarness::shownPanel("ImportFolderPanel")); }));
    // "fileNameEdit" is the object name that Qt's own file dialog gives its name field. A native
    // dialog of the platform has no such child, so this relies on the panel being Qt's.
    auto* field = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QString::fromStdString(path));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !panel->isVisible(); }));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return imports().source() && imports().source()->state == "done"; }));
    harness.settle();
    // The panel shows only the folder's name; the whole path is in the tooltip.
    rest(harness.item("SourceName"), QString::fromStdString(path));
    rest(harness.item("ForgetFolder"),
         "Take this folder off the list. Its photos in the library, and the folder itself, stay as they are");
    harness.click(harness.item("ForgetFolder"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !imports().source(); }));
    harness.settle();
    int quits = 0;
    // The model's way out is replaced with a counter, so the key press can be checked without the
    // test program ending. It has to be set before the key is sent.
    harness.model().quit = [&] { ++quits; };
    QTest::keyClick(harness.window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    // Only now do the views go down, with the folder forgotten and the pointer still where the
    // last click left it. This comes before the stop in TearDown().
    harness.quit();
}

TEST_F(ImportPage, ACameraSourceWithoutACameraShowsItsCardAndReadsNothing) {
    open();
    // The camera's source is offered by hand: no look at the library, one of the start's still on
    // its way among them, may replace it with the library's own.
    harness.stopReading();
    // A tethered camera that keeps its card to itself: the card notice.
    imports().offer({ImportSource{"camera:gone", ImportSource::Kind::camera, "Studio", "unsupported"}});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return shows("ImportClosedCard"); }));
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("ImportClosedCard"), "EmptyStateTitle")),
              "This card cannot be read from here");
    // The same id is offered again in another state, so this replaces the closed card instead of
    // adding a second camera.
    imports().offer({ImportSource{"camera:gone", ImportSource::Kind::camera, "Studio", "done"}});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return shows("ImportPhotos"); }));
    harness.settle();
    EXPECT_FALSE(shows("ForgetFolder"));
    EXPECT_EQ(said("ImportSaid"), "Studio \u00b7 its card \u00b7 none new");
    requests->clear();
    harness.click(harness.item("ReadAgain"));
    // The button is there for a camera's source, but no camera is attached that could read its
    // card, so pressing it must send no request of any kind.
    EXPECT_TRUE(requests->sent().empty());
}

// --- The panel ---

TEST_F(ImportPage, ThePanelListsTheSourcesByKind) {
    open();
    struct Empty {
        QString name, text;
    };
    // Each kind of source has its own line for when it has none. The folder line goes as soon as
    // one folder is added, as checked further down.
    for (const Empty& e : std::vector<Empty>{{"none-camera", "No camera attached."},
                                             {"none-card", "No card in a card reader."},
                                             {"none-folder", "None added."}}) {
        EXPECT_TRUE(shows(e.name)) << e.name.toStdString();
        EXPECT_EQ(said(e.name), e.text);
    }
    EXPECT_TRUE(shows("AddFolder"));
    EXPECT_EQ(said("AddFolder"), "Add a folder\u2026");

    const std::string trip = added(folder("Trip", 12), 12);
    QQuickItem* line = harness.item("source-" + QString::fromStdString(trip));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(shows("none-folder"));
    EXPECT_EQ(textOf(ViewHarness::within(line, "SourceName")), "Trip");
    EXPECT_EQ(textOf(ViewHarness::within(line, "SourceHolds")), "12 files");
    EXPECT_EQ(textOf(ViewHarness::within(line, "SourceNew")), "12 new");

    const std::string done = added(folder("Done", 1), 1);
    setStates(done, {{"IMG_1001.JPG", "imported"}});
    QQuickItem* doneLine = harness.item("source-" + QString::fromStdString(done));
    // The line follows the library, so the words are waited for. At zero it says "none new" in the
    // quieter tertiary colour instead of showing a 0.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return textOf(ViewHarness::within(doneLine, "SourceNew")) == "none new"; }));
    EXPECT_EQ(ViewHarness::within(doneLine, "SourceNew")->property("color").value<QColor>(), harness.app().theme().tertiary());

    // Choosing a line chooses the source.
    click(line);
    // The folder added last had become the chosen one, so the click really moves the choice back
    // to the first, with its 12 objects.
    EXPECT_EQ(imports().chosen(), trip);
    EXPECT_EQ(imports().all().size(), 12u);
}

TEST_F(ImportPage, TheCamerasCardNotReadYet) {
    open(true, {"ScanCard"});  // the card read at attach never reaches the core
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
    // The virtual camera's id is not known to the test, so it is read from the row written when
    // the camera attached. The page's id for the source is "camera:" followed by it.
    const std::string uuid = test::firstText(harness.model().session().databasePath(), "SELECT uuid FROM cameras LIMIT 1");
    ASSERT_FALSE(uuid.empty());
    harness.model().openImport(QString::fromStdString("camera:" + uuid));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.item("source-camera:" + QString::fromStdString(uuid)) != nullptr; }));
    harness.settle();
    QQuickItem* line = harness.item("source-camera:" + QString::fromStdString(uuid));
    EXPECT_EQ(textOf(ViewHarness::within(line, "SourceHolds")), "its card \u00b7 not read yet");
    // An unread card has no number of new photos, not even zero, so the count is hidden rather
    // than empty.
    EXPECT_FALSE(ViewHarness::seen(ViewHarness::within(line, "SourceNew")));
    EXPECT_FALSE(shows("none-camera"));
}

TEST_F(ImportPage, SuggestionsOfferStatesThenKinds) {
    open();
    const std::string path = added(folder("Kinds", 2, 1), 3);
    // Reads the labels in the order of the flow's children; the name prefix passes over any child
    // that is not a suggestion.
    const auto pills = [&] {
        std::vector<std::string> labels;
        QQuickItem* flow = harness.item("ImportSuggestions");
        for (QQuickItem* child : flow->childItems())
            if (child->objectName().startsWith("suggestion-"))
                labels.push_back(textOf(child).toStdString());
        return labels;
    };
    // The states come first and are offered even at 0; the kinds follow. The pair counts once,
    // under "CR3 + JPG", and not again under "JPG", so 1 and 2 add up to the 3 objects.
    EXPECT_EQ(pills(), (std::vector<std::string>{"New 3", "In the library 0", "Deleted 0", "CR3 + JPG 1", "JPG 2"}));
    write("UPDATE import_objects SET failure = 'unreadable' WHERE filename = 'IMG_1001.JPG'");
    // A failure gets a suggestion only once there is one, which takes the row from five to six.
    // The object moves from New, now 2, to "Could not be read", and the counts by kind stay as
    // they were.
    setStates(path, {{"IMG_1001.JPG", "failed"}});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return pills().size() == 6; }));
    EXPECT_EQ(pills(), (std::vector<std::string>{"New 2", "In the library 0", "Deleted 0", "Could not be read 1", "CR3 + JPG 1", "JPG 2"}));
    const auto jpg = [&] { return harness.item("suggestion-fileKind-JPG"); };  // rebuilt at each change
    click(jpg());
    // The pair is hidden although one of its files is a JPEG: the filter goes by the object's
    // whole kind. A second click on the same pill lifts the filter and brings all three back.
    EXPECT_EQ(imports().shown().size(), 2u);
    EXPECT_TRUE(jpg()->property("on").toBool());
    EXPECT_EQ(jpg()->property("kind").toString(), "tag");
    EXPECT_EQ(jpg()->property("help").toString(), "Showing only these. Click to show all");
    click(jpg());
    EXPECT_EQ(imports().shown().size(), 3u);
    EXPECT_EQ(jpg()->property("kind").toString(), "suggestion");
    EXPECT_EQ(jpg()->property("help").toString(), "Show only these");
}

TEST_F(ImportPage, TheFiguresFollowARunFromBeforeToAfter) {
    open();
    const std::string path = added(folder("Run", 5), 5);
    useList(true);
    // Figures are found by their caption, so a caption that is reworded breaks the lookup as well
    // as the text.
    const auto figure = [&](const QString& caption) {
        return textOf(ViewHarness::within(harness.item("figure-" + caption), "FigureValue"));
    };
    QQuickItem* card = harness.item("ImportFigures");
    EXPECT_EQ(card->property("heading").toString(), "Import");
    EXPECT_EQ(said("FiguresHeadline"), "5 photos to import");
    click(entry("row-", "IMG_1001.JPG"));
    EXPECT_EQ(said("FiguresHeadline"), "1 photo selected");
    imports().clearSelection();
    harness.settle();
    // The interval is in milliseconds: an hour while no run is going and one second during a run,
    // when the time and the rate have to move. It is back at an hour once the run has been
    // stopped.
    EXPECT_EQ(harness.object("FiguresClock")->property("interval").toInt(), 3600 * 1000);
    EXPECT_FALSE(shows("FiguresStop"));

    // The first moment of a run: nothing copied yet.
    ImportPlan plan = runOn(path);
    plan.total = 5;
    plan.bytes = 5000;
    imports().setPlan(plan);
    harness.settle();
    EXPECT_EQ(card->property("heading").toString(), "Importing");
    EXPECT_EQ(said("FiguresHeadline"), "0 of 5 photos");
    // With no bytes copied there is no rate, and without a rate no time left, so both show a dash
    // instead of a zero or a division by zero.
    EXPECT_EQ(figure("Rate"), "\u2014");
    EXPECT_EQ(figure("Left"), "\u2014");
    EXPECT_EQ(harness.object("FiguresClock")->property("interval").toInt(), 1000);
    EXPECT_TRUE(shows("FiguresStop"));
    plan.done = plan.imported = 2;
    plan.bytesIn = 2000;
    // Moving the start back gives the run a past without waiting for it: 2,000 bytes in about 4
    // seconds is some 500 a second, and the 3,000 still to come take about 6 more. Real time
    // passes as well, so only the "about" is checked.
    plan.began -= std::chrono::seconds(4);
    imports().setPlan(plan);
    harness.settle();
    EXPECT_EQ(figure("Copied"), QString::fromStdString(Formats::bytes(2000) + " of " + Formats::bytes(5000)));
    EXPECT_TRUE(figure("Left").startsWith("about "));
    harness.grab("import-running");

    // Stop: the run ends and what was imported stays.
    requests->clear();
    harness.click(harness.item("FiguresStop"));
    harness.settle();
    // The page ends the run as soon as Stop is pressed. The request that this plan waits for never
    // completes, so an end that depended on it would not come.
    EXPECT_FALSE(imports().plan().active);
    ASSERT_EQ(requests->of("StopFileImport").size(), 1u);
    EXPECT_EQ(requests->of("StopFileImport")[0].source, path);
    EXPECT_EQ(card->property("heading").toString(), "Imported");
    EXPECT_EQ(said("FiguresHeadline"), "2 of 5 photos");
    EXPECT_FALSE(figure("Took").isEmpty());
    // 5 in all less the 2 done. The headline keeps the whole total, so a run that was stopped does
    // not look complete.
    EXPECT_EQ(figure("Left to do"), "3 photos");
    EXPECT_EQ(harness.object("FiguresClock")->property("interval").toInt(), 3600 * 1000);
    harness.grab("import-ended");

    // Another source: "Import" again.
    const std::string other = added(folder("Other", 1), 1);
    // The figures of an ended run belong to the source it ran on, and adding a folder changes the
    // chosen source.
    EXPECT_EQ(card->property("heading").toString(), "Import");
    (void)other;

    // A run of no bytes: an empty bar out of 1.
    plan = {};
    // Shown but not active is how a run that has ended looks. With equal start and end and no
    // bytes, both the duration and the amount are zero, and the bar must still have a range above
    // zero.
    plan.shown = true;
    plan.total = 1;
    plan.began = std::chrono::system_clock::now();
    plan.ended = plan.began;
    imports().setPlan(plan);
    harness.settle();
    EXPECT_EQ(harness.item("FiguresBar")->property("to").toDouble(), 1.0);
    EXPECT_EQ(harness.item("FiguresBar")->property("value").toDouble(), 0.0);
}

TEST_F(ImportPage, NothingNewToImportBeforeARun) {
    open();
    const std::string path = added(folder("Old", 1), 1);
    // The only photo is already imported, so the page has an object to show but nothing left for a
    // run to do.
    setStates(path, {{"IMG_1001.JPG", "imported"}});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return imports().fresh().empty(); }));
    harness.settle();
    EXPECT_EQ(said("FiguresHeadline"), "Nothing new to import");
    // With nothing to import, the amount to copy is a dash and not a size of zero bytes.
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("figure-To copy"), "FigureValue")), "\u2014");
}

}  // namespace
}  // namespace tambri
