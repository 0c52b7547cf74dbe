// The Photos page over the real window, application model and core with the virtual camera:
// photos made in the test are taken by the camera, rated, marked and tagged by real requests, and
// the page, its headings, rows, grid, keys, side panel and cull card are driven as a user does.
#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/formats.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "support/virtual_cameras.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;


// The culling requests the views send, on their way to the core.
std::vector<std::pair<std::string, bool>> cullsSent;
uint64_t recordCulls(const void* bytes, size_t size) {
    if (const auto* cull = flatbuffers::GetRoot<qz::Request>(bytes)->op_as_SetPhotoCulled())
        cullsSent.emplace_back(cull->uuid() ? cull->uuid()->str() : "", cull->culled());
    return qzSendRequest(bytes, size);
}

TEST(FormatsBytesTest, FileSizesInThousands) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0 bytes"},      {1, "1 byte"},           {999, "999 bytes"},   {1'000, "1 KB"},
        {1'499, "1 KB"},     {999'999, "1 MB"},       {1'500'000, "1.5 MB"}, {4'200'000'000, "4.2 GB"},
        {4'256'000'000, "4.26 GB"}, {3'000'000'000'000, "3 TB"}};
    for (const auto& [count, said] : cases)
        EXPECT_EQ(Formats::bytes(count), said) << count;
}

class PhotosPage : public testing::Test {
protected:
    void SetUp() override {
        harness.defaults().setInteger("sessionAtStart", 0);
        cullsSent.clear();
        previous = setRequestSender(recordCulls);
    }
    void TearDown() override {
        setRequestSender(previous);
        delete gallery;
    }

    void startOnPhotosPage() {
        ASSERT_TRUE(harness.start());
        harness.model().setMode(Mode::photos);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
        harness.settle();
    }
    // The camera takes these photos; their uuids, oldest first, once the page shows them all.
    std::vector<std::string> shoot(const std::vector<std::string>& names) {
        const uint32_t device = test::attachedDevice(harness.model().session());
        int sample = 0;
        for (const std::string& name : names) {
            // The sample photos carry the embedded pictures a camera's JPEG has, so thumbnails come.
            const fs::path file = fs::path(harness.home().path()) / "shots" / name;
            fs::create_directories(file.parent_path());
            fs::copy_file(fs::path(TAMBRI_SAMPLES_DIR) / ("SAMPLE_000" + std::to_string(1 + sample++ % 4) + ".JPG"), file,
                          fs::copy_options::overwrite_existing);
            tambriInjectPhoto(device, file.c_str());
            EXPECT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM photos WHERE camera_filename = '" + name + "'") == "1"; }));
        }
        EXPECT_TRUE(ViewHarness::waitFor([&] { return photos().shown().size() >= names.size(); }));
        harness.settle();
        std::vector<std::string> uuids;
        for (const std::string& name : names)
            uuids.push_back(sql("SELECT uuid FROM photos WHERE camera_filename = '" + name + "'"));
        return uuids;
    }
    PhotosModel& photos() { return harness.model().photos(); }
    PreviewFocus& focus() { return photos().focus(); }
    std::vector<std::string> shownUuids() {
        std::vector<std::string> list;
        for (const PhotoRow& r : photos().shown())
            list.push_back(r.uuid);
        return list;
    }
    // The photo on the Photo card of the side panel; "" for none.
    QString previewed() {
        const QVariant photo = item("PhotosPreview")->property("photo");
        return photo.isNull() ? QString() : photo.toMap().value("uuid").toString();
    }
    // The photos whose row or tile (by its name's prefix, "row-" or "tile-") shows the pointer's wash.
    std::vector<std::string> washed(const QString& prefix) {
        std::vector<std::string> found;
        for (const std::string& uuid : shownUuids())
            if (QQuickItem* shown = item(prefix + QString::fromStdString(uuid)); shown && shown->property("pointed").toBool())
                found.push_back(uuid);
        return found;
    }
    // The photo whose row or tile lies under this point of the window; "" for none.
    std::string under(QPoint at, const QString& prefix) {
        for (const std::string& uuid : shownUuids())
            if (QQuickItem* shown = item(prefix + QString::fromStdString(uuid));
                shown && ViewHarness::seen(shown) && shown->contains(shown->mapFromScene(QPointF(at))))
                return uuid;
        return "";
    }
    static QPoint middleOf(QQuickItem* at) { return at->mapToScene(QPointF(at->width() / 2, at->height() / 2)).toPoint(); }
    void type(const std::string& text) {
        for (const char c : text)
            QTest::keyClick(harness.window(), c);
    }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }
    QQuickItem* item(const QString& name) { return harness.item(name); }
    QQuickItem* row(const std::string& uuid) { return item(QString::fromStdString("row-" + uuid)); }
    QString heading(const char* name) { return textOf(ViewHarness::within(item(QString("head-") + name), "HeadingText")); }
    void clickHeading(const char* name) {
        harness.click(ViewHarness::within(item(QString("head-") + name), "HeadingText"));
        harness.settle();
    }
    bool seen(const QString& name) {
        QQuickItem* found = item(name);
        return found && ViewHarness::seen(found);
    }
    void refreshUntil(const std::function<bool()>& done) {
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            photos().reread();
            return done();
        }));
        harness.settle();
    }
    QQuickWindow* show(const QByteArray& content, int width = 900, int height = 300) {
        delete gallery;
        gallery = harness.gallery("photos", content, width, height);
        return gallery;
    }

    ViewHarness harness;
    RequestSender previous = nullptr;
    QQuickWindow* gallery = nullptr;
};

TEST_F(PhotosPage, AnEmptyLibraryAndFiltersThatMatchNothing) {
    startOnPhotosPage();
    EXPECT_TRUE(seen("PhotosEmpty"));
    EXPECT_EQ(item("PhotosEmpty")->property("title").toString(), "No photos yet");
    EXPECT_EQ(item("PhotosEmpty")->property("text").toString(),
              "Photos taken here, and photos pulled from your other devices, both land in this table.");
    EXPECT_FALSE(seen("PhotosTableLine"));
    photos().togglePill({{"kind", "marked"}});
    harness.settle();
    EXPECT_TRUE(seen("PhotosEmpty"));
    EXPECT_FALSE(seen("PhotosTableLine"));
    harness.grab("photos-empty");
    photos().clearPills();

    shoot({"IMG_0001.JPG"});
    EXPECT_FALSE(seen("PhotosEmpty"));
    EXPECT_TRUE(seen("PhotosTableLine"));
    // A pill that stands twice goes with one removal; a word that matches nothing keeps the line.
    photos().setPills({Pill::word("zebra"), Pill::word("zebra")});
    photos().reread();
    harness.settle();
    EXPECT_TRUE(seen("PhotosTableLine"));
    EXPECT_EQ(textOf(item("NothingMatches")), "No photos match all of these \u2014 take a filter off above.");
    harness.grab("photos-nothing-matches");
    photos().removePill({{"kind", "text"}, {"text", "zebra"}});
    harness.settle();
    EXPECT_TRUE(photos().pills().empty());
    EXPECT_FALSE(seen("NothingMatches"));
    photos().setNeedle("zebra");
    refreshUntil([&] { return photos().shown().empty(); });
    EXPECT_EQ(textOf(item("NothingMatches")), "No photos match \u201czebra\u201d.");
}

TEST_F(PhotosPage, HeadingsAndTheSortMenuAgree) {
    startOnPhotosPage();
    shoot({"IMG_0001.JPG"});
    using Order = PhotosModel::Order;
    struct Case {
        Order from;
        const char* heading;
        Order to;
    };
    const std::vector<Order> all = {Order::newest, Order::oldest, Order::importedNewest, Order::importedOldest,
                                    Order::best, Order::camera};
    std::vector<Case> cases;
    for (Order from : all) {
        cases.push_back({from, "Imported", from == Order::importedNewest ? Order::importedOldest : Order::importedNewest});
        cases.push_back({from, "Captured", from == Order::newest ? Order::oldest : Order::newest});
        cases.push_back({from, "Camera", Order::camera});
        cases.push_back({from, "File", Order::camera});
        cases.push_back({from, "Rating", Order::best});
        for (const char* inert : {"Thumb", "Size", "Tags", "UUID"})
            cases.push_back({from, inert, from});
    }
    // What each order shows on the headings, and in the sort menu.
    const auto arrows = [&](Order) {
        return std::vector<QString>{
            heading("Imported"), heading("Captured"), heading("Camera"), heading("File"), heading("Rating")};
    };
    const std::map<Order, std::vector<QString>> expected = {
        {Order::newest, {"Imported", "Captured \u25bc", "Camera", "File", "Rating"}},
        {Order::oldest, {"Imported", "Captured \u25b2", "Camera", "File", "Rating"}},
        {Order::importedNewest, {"Imported \u25bc", "Captured", "Camera", "File", "Rating"}},
        {Order::importedOldest, {"Imported \u25b2", "Captured", "Camera", "File", "Rating"}},
        {Order::best, {"Imported", "Captured", "Camera", "File", "Rating \u25bc"}},
        {Order::camera, {"Imported", "Captured", "Camera \u25b2", "File \u25b2", "Rating"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.heading) + " from " + std::to_string(int(c.from)));
        photos().setOrder(c.from);
        harness.settle();
        clickHeading(c.heading);
        EXPECT_EQ(photos().order(), c.to);
        EXPECT_EQ(arrows(c.to), expected.at(c.to));
        EXPECT_EQ(ViewHarness::within(item("PhotosTableLine"), "SortMenu")->property("currentIndex").toInt(), int(c.to));
    }
    // The menu's choice shows on the headings.
    QMetaObject::invokeMethod(ViewHarness::within(item("PhotosTableLine"), "SortMenu"), "activated", Q_ARG(int, 3));
    harness.settle();
    EXPECT_EQ(photos().order(), Order::importedOldest);
    EXPECT_EQ(heading("Imported"), "Imported \u25b2");

    // The grid is remembered across a start, the order is not.
    harness.click(item("GridButton"));
    harness.settle();
    EXPECT_TRUE(photos().grid());
    ASSERT_TRUE(harness.start());
    EXPECT_TRUE(harness.model().photos().grid());
    EXPECT_EQ(harness.model().photos().order(), Order::newest);
}

TEST_F(PhotosPage, RowCellsSayWhatTheyKnow) {
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(show(R"(Column { width: 1100
        PhotoTableRow { objectName: "bare"; width: parent.width
          row: ({ uuid: "0123456789abcdef", thumbnailPath: "", storedName: "<b>x</b>", recordedAt: 0, capturedAt: 0,
                  cameraModel: "", width: 0, height: 4000, tags: [], rating: 0, culled: false }) }
        PhotoTableRow { objectName: "full"; width: parent.width; tagsOn: ["Family"]
          row: ({ uuid: "fedcba9876543210", thumbnailPath: "", storedName: "IMG_0042.JPG",
                  recordedAt: Formats.nowMicros() - 3600e6, capturedAt: Formats.nowMicros() - 7200e6,
                  cameraModel: "Virtual Camera", width: 6000, height: 4000, tags: ["Family", "<b>y</b>"],
                  rating: 3, culled: true }) } })",
                     1100, 120));
    const auto cell = [&](const char* rowName, const char* cellName) {
        return textOf(ViewHarness::within(harness.item(rowName, gallery), cellName));
    };
    EXPECT_EQ(cell("bare", "RowCaptured"), "");
    EXPECT_EQ(cell("bare", "RowImported"), "\u2014");
    EXPECT_EQ(cell("bare", "RowCamera"), "\u2014");
    EXPECT_EQ(cell("bare", "RowSize"), "\u2014");
    EXPECT_EQ(cell("bare", "RowUuid"), "89abcdef");  // the random end of the uuid
    EXPECT_EQ(cell("bare", "RowFile"), "<b>x</b>");  // plain text
    EXPECT_EQ(ViewHarness::within(harness.item("bare", gallery), "RowFile")->property("textFormat").toInt(), 0);
    EXPECT_TRUE(ViewHarness::seen(ViewHarness::within(harness.item("bare", gallery), "RowTags")));
    EXPECT_EQ(cell("full", "RowCaptured"), "2h ago");
    EXPECT_EQ(cell("full", "RowImported"), "1h ago");
    EXPECT_EQ(cell("full", "RowSize"), "6000\u00d74000");
    EXPECT_EQ(cell("full", "RowCamera"), "Virtual Camera");
    EXPECT_EQ(cell("full", "RowUuid"), "76543210");
    QQuickItem* full = harness.item("full", gallery);
    EXPECT_TRUE(ViewHarness::within(full, "rowtag-Family")->property("on").toBool());
    EXPECT_FALSE(ViewHarness::within(full, "rowtag-<b>y</b>")->property("on").toBool());
    EXPECT_EQ(textOf(ViewHarness::within(ViewHarness::within(full, "rowtag-<b>y</b>"), "PillText")), "<b>y</b>");
}

TEST_F(PhotosPage, RowsTilesPointerKeysAndRequests) {
    startOnPhotosPage();
    const std::vector<std::string> uuids = shoot({"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"});
    Commands::addPhotoTag(uuids[0], "Family");
    Commands::setCulled(uuids[1], true);
    refreshUntil([&] { return photos().marked().size() == 1; });
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        for (const PhotoRow& r : photos().shown())
            if (r.uuid == uuids[0] && !r.tags.empty())
                return true;
        return false;
    }));
    harness.settle();
    const std::vector<std::string> shown = shownUuids();

    // Hover and leave.
    QQuickItem* first = row(shown[0]);
    ASSERT_NE(first, nullptr);
    // At the default window size the file name shows whole.
    EXPECT_EQ(harness.window()->width(), 1280);
    QQuickItem* file = ViewHarness::within(first, "RowFile");
    EXPECT_FALSE(file->property("truncated").toBool()) << textOf(file).toStdString();
    const QPoint inFirst = first->mapToScene(QPointF(40, first->height() / 2)).toPoint();
    QTest::mouseMove(harness.window(), inFirst);
    harness.settle();
    EXPECT_EQ(focus().hovered(), shown[0]);
    QTest::mouseMove(harness.window(), QPoint(harness.window()->width() / 2, harness.window()->height() - 4));
    harness.settle();
    EXPECT_EQ(focus().hovered(), std::nullopt);

    // The row's tag pill puts its filter on and takes it off.
    harness.click(ViewHarness::within(row(uuids[0]), "rowtag-Family"));
    harness.settle();
    EXPECT_EQ(photos().pills(), std::vector<Pill>{Pill::tagged("Family")});
    EXPECT_TRUE(ViewHarness::within(row(uuids[0]), "rowtag-Family")->property("on").toBool());
    harness.grab("photos-list");
    harness.click(ViewHarness::within(row(uuids[0]), "rowtag-Family"));
    harness.settle();
    EXPECT_TRUE(photos().pills().empty());

    // Keys: Return with nothing selected is not handled; down selects the first, then moves by one.
    EXPECT_FALSE(harness.model().key(36, "\r"));
    EXPECT_TRUE(harness.model().key(125, ""));
    EXPECT_EQ(focus().selected(), shown[0]);
    EXPECT_TRUE(harness.model().key(126, ""));  // on the first: nothing
    EXPECT_EQ(focus().selected(), shown[0]);
    harness.model().key(124, "");  // left and right do nothing in the list
    EXPECT_EQ(focus().selected(), shown[0]);
    harness.model().key(125, "");
    harness.model().key(125, "");
    harness.model().key(125, "");  // on the last: nothing
    EXPECT_EQ(focus().selected(), shown[2]);

    // Stars and the cull glyph send their requests; the rows change once the library says so.
    QQuickItem* stars = ViewHarness::within(row(shown[2]), "RowStars");
    ASSERT_NE(stars, nullptr);
    harness.click(ViewHarness::within(stars, "star3"));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT rating FROM ratings WHERE photo_uuid = '" + shown[2] + "'") == "3"; }));
    harness.click(ViewHarness::within(row(shown[2]), "RowMark"));
    ASSERT_FALSE(cullsSent.empty());
    EXPECT_EQ(cullsSent.back(), std::make_pair(shown[2], true));
    refreshUntil([&] { return photos().marked().size() == 2; });
    EXPECT_TRUE(ViewHarness::within(row(shown[2]), "RowMark")->property("culled").toBool());

    // A double click selects and opens the page with the photos shown, in order.
    QQuickItem* second = row(shown[1]);
    QTest::mouseDClick(harness.window(), Qt::LeftButton, {}, second->mapToScene(QPointF(40, second->height() / 2)).toPoint());
    harness.settle();
    EXPECT_EQ(focus().selected(), shown[1]);
    EXPECT_EQ(harness.model().photoOpen(), std::optional<std::string>(shown[1]));
    EXPECT_EQ(harness.model().photoPage().walk(), shown);
    harness.model().closePhoto();
    harness.settle();

    // A re-read that filters the selection out clears it.
    focus().setSelected(shown[0]);
    photos().togglePill({{"kind", "marked"}});
    harness.settle();
    EXPECT_EQ(focus().selected(), std::nullopt);
    photos().clearPills();

    // The grid: tiles, and as many across as fit.
    harness.click(item("GridButton"));
    harness.settle();
    EXPECT_TRUE(seen(QString::fromStdString("tile-" + shown[0])));
    harness.grab("photos-grid");
}

// A page of photos at the default window size: every stored name shows whole, each uuid's own end
// shows, long tags and all.
TEST_F(PhotosPage, AFullListAtTheDefaultWindowSize) {
    startOnPhotosPage();
    std::vector<std::string> names;
    for (int n = 1; n <= 14; ++n)
        names.push_back("PXL_20261213_1145" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "123.jpg");
    const std::vector<std::string> uuids = shoot(names);
    Commands::addPhotoTag(uuids[0], "Wedding – ceremony");
    Commands::addPhotoTag(uuids[0], "Portfolio 2026");
    Commands::addPhotoTag(uuids[3], "Family");
    refreshUntil([&] {
        for (const PhotoRow& r : photos().shown())
            if (r.thumbnailPath.empty() || (r.uuid == uuids[0] && r.tags.size() != 2))
                return false;
        return true;
    });
    ASSERT_EQ(harness.window()->width(), 1280);
    ASSERT_EQ(harness.window()->height(), 820);
    std::set<QString> ends;
    for (const std::string& uuid : uuids) {
        QQuickItem* shown = row(uuid);
        if (!shown || !ViewHarness::seen(shown))
            continue;
        QQuickItem* file = ViewHarness::within(shown, "RowFile");
        EXPECT_FALSE(file->property("truncated").toBool()) << textOf(file).toStdString();
        ends.insert(textOf(ViewHarness::within(shown, "RowUuid")));
    }
    EXPECT_GE(ends.size(), 10u);  // neighbours differ
    harness.grab("photos-list-full");
}

TEST_F(PhotosPage, TheGridCountsTilesAcross) {
    ASSERT_TRUE(harness.start());
    for (const auto& [width, across] : std::vector<std::pair<int, int>>{{800, 3}, {600, 2}, {418, 2}, {417, 1}, {400, 1}}) {
        SCOPED_TRACE(width);
        ASSERT_TRUE(show("PhotoGrid { width: " + QByteArray::number(width) + "; height: 200 }", width, 200));
        EXPECT_EQ(harness.model().photos().across, across);
    }
}

TEST_F(PhotosPage, TheSidePanelFiltersPreviewsAndCulls) {
    startOnPhotosPage();
    const std::vector<std::string> uuids = shoot({"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"});
    QQuickItem* box = item("FilterBox");
    ASSERT_NE(box, nullptr);
    // Enter keeps one trimmed word; a blank does nothing; Backspace in the empty box takes the last pill.
    harness.click(box);
    type("sky ");
    QTest::keyClick(harness.window(), Qt::Key_Return);
    harness.settle();
    EXPECT_EQ(photos().pills(), std::vector<Pill>{Pill::word("sky")});
    QTest::keyClick(harness.window(), ' ');
    QTest::keyClick(harness.window(), Qt::Key_Return);
    harness.settle();
    EXPECT_EQ(photos().pills().size(), 1u);
    box->setProperty("text", "");
    harness.click(item("PresetUnrated"));
    harness.settle();
    harness.click(box);
    QTest::keyClick(harness.window(), Qt::Key_Backspace);
    harness.settle();
    EXPECT_EQ(photos().pills(), std::vector<Pill>{Pill::word("sky")});
    photos().clearPills();
    harness.settle();

    // Presets push out what they contradict; "At least" lights its stars.
    harness.click(item("PresetMarked"));
    harness.click(item("PresetNotMarked"));
    harness.settle();
    EXPECT_EQ(photos().pills(), std::vector<Pill>{Pill::of(Pill::Kind::notMarked)});
    harness.click(item("PresetUnrated"));
    harness.settle();
    QQuickItem* starRow = item("PresetStarRow");
    harness.click(ViewHarness::within(starRow, "star4"));
    harness.settle();
    EXPECT_EQ(photos().pills(), (std::vector<Pill>{Pill::of(Pill::Kind::notMarked), Pill::starred(4)}));
    EXPECT_EQ(starRow->property("lit").toInt(), 4);
    EXPECT_TRUE(item("PresetStars")->property("on").toBool());
    photos().clearPills();
    harness.settle();

    // The preview follows the pointer, then the selection, then shows its hint.
    EXPECT_EQ(previewed(), "");
    focus().setSelected(uuids[0]);
    harness.settle();
    EXPECT_EQ(previewed(), QString::fromStdString(uuids[0]));
    focus().hover(QString::fromStdString(uuids[1]), true);
    harness.settle();
    EXPECT_EQ(previewed(), QString::fromStdString(uuids[1]));
    focus().hover(QString::fromStdString(uuids[1]), false);
    harness.settle();
    EXPECT_EQ(previewed(), QString::fromStdString(uuids[0]));
    focus().setSelected(std::nullopt);
    harness.settle();
    EXPECT_EQ(previewed(), "");

    // The cull card: its title, unmark all, and delete all through the confirmation.
    EXPECT_EQ(item("CullBox")->property("heading").toString(), "Cull \u00b7 nothing marked");
    for (const std::string& uuid : uuids)
        Commands::setCulled(uuid, true);
    refreshUntil([&] { return photos().marked().size() == 3; });
    EXPECT_EQ(item("CullBox")->property("heading").toString(), "Cull \u00b7 3 marked");
    EXPECT_EQ(item("UnmarkAll")->property("name").toString(), "Unmark all 3");
    EXPECT_EQ(item("DeleteAll")->property("name").toString(), "Delete all 3 and their files");
    harness.grab("photos-panel");
    // Marks filtered off the page still count and unmark.
    photos().togglePill({{"kind", "notMarked"}});
    harness.settle();
    EXPECT_TRUE(photos().shown().empty());
    cullsSent.clear();
    harness.click(item("UnmarkAll"));
    EXPECT_EQ(cullsSent.size(), 3u);
    refreshUntil([&] { return photos().marked().empty(); });
    EXPECT_EQ(photos().shown().size(), 3u);
    photos().clearPills();

    Commands::setCulled(uuids[0], true);
    Commands::setCulled(uuids[1], true);
    refreshUntil([&] { return photos().marked().size() == 2; });
    const std::string file = sql("SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + uuids[0] + "'");
    ASSERT_TRUE(fs::exists(file));
    harness.click(item("DeleteAll"));
    harness.settle();
    QQuickItem* title = item("ConfirmDeleteContent") ? ViewHarness::within(item("ConfirmDeleteContent"), "ConfirmTitle") : nullptr;
    EXPECT_EQ(textOf(title), "Delete 2 photos and their files?");
    harness.click(ViewHarness::within(item("ConfirmDeleteContent"), "CancelButton"));
    harness.settle();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos WHERE deleted_at = 0"), "3");
    harness.click(item("DeleteAll"));
    harness.settle();
    harness.click(ViewHarness::within(item("ConfirmDeleteContent"), "ConfirmButton"));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM photos WHERE deleted_at = 0") == "1" && !fs::exists(file); }));
    refreshUntil([&] { return photos().shown().size() == 1; });
}

// Right after a start, the row or tile under the pointer shows its wash and is the one on the Photo
// card, in the list and in the grid; when the wheel turns under the resting pointer, both go to the
// photo that came under it.
TEST_F(PhotosPage, TheWashAndTheCardFollowThePointerAlsoAfterAScroll) {
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
    harness.click(item("mode-Photos"));
    harness.settle();
    ASSERT_EQ(harness.model().mode(), Mode::photos);
    std::vector<std::string> names;
    for (int n = 10; n < 34; ++n)
        names.push_back("IMG_00" + std::to_string(n) + ".JPG");
    shoot(names);
    for (const bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "grid" : "list");
        if (grid) {
            harness.click(item("GridButton"));
            harness.settle();
        }
        const QString prefix = grid ? "tile-" : "row-";
        const std::vector<std::string> shown = shownUuids();
        // On a row's captured time, or a tile's middle: places with nothing of their own to point at.
        const auto spot = [&](const std::string& uuid) {
            QQuickItem* at = item(prefix + QString::fromStdString(uuid));
            return middleOf(grid ? at : ViewHarness::within(at, "RowCaptured"));
        };
        for (const size_t index : {0, 1}) {
            QTest::mouseMove(harness.window(), spot(shown[index]));
            EXPECT_TRUE(ViewHarness::waitFor([&] { return washed(prefix) == std::vector{shown[index]}; }));
            EXPECT_EQ(focus().hovered(), shown[index]);
            EXPECT_EQ(previewed(), QString::fromStdString(shown[index]));
        }
        harness.grab(grid ? "photos-grid-pointed" : "photos-list-pointed");

        const QPoint rest = spot(shown[1]);
        QQuickItem* view = item(grid ? "PhotoGrid" : "PhotoList");
        while (under(rest, prefix) == shown[1] && !HasFailure()) {
            const double before = view->property("contentY").toDouble();
            harness.wheel(rest);
            ASSERT_TRUE(ViewHarness::waitFor([&] {
                return view->property("contentY").toDouble() > before && !view->property("moving").toBool();
            }));
        }
        const std::string now = under(rest, prefix);
        ASSERT_NE(now, "");
        EXPECT_TRUE(ViewHarness::waitFor([&] { return washed(prefix) == std::vector{now}; }));
        EXPECT_EQ(focus().hovered(), now);
        EXPECT_EQ(previewed(), QString::fromStdString(now));
        harness.grab(grid ? "photos-grid-scrolled" : "photos-list-scrolled");
    }
}

// Typed into the filter, then a click on a row: the keys drive the list at once, and Return opens
// the selected photo rather than keeping the typed word.
TEST_F(PhotosPage, AClickOnARowAfterTypingGivesTheKeysToTheList) {
    startOnPhotosPage();
    shoot({"CANON_0001.JPG", "CANON_0002.JPG", "CANON_0003.JPG", "IMG_0004.JPG"});
    harness.click(item("FilterBox"));
    type("canon");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return photos().shown().size() == 3; }));
    harness.settle();
    const std::vector<std::string> shown = shownUuids();
    harness.click(ViewHarness::within(row(shown[0]), "RowCaptured"));
    EXPECT_EQ(focus().selected(), shown[0]);
    QTest::keyClick(harness.window(), Qt::Key_Down);
    QTest::keyClick(harness.window(), Qt::Key_Down);
    EXPECT_EQ(focus().selected(), shown[2]);
    QTest::keyClick(harness.window(), Qt::Key_Return);
    EXPECT_EQ(harness.model().photoOpen(), std::optional<std::string>(shown[2]));
    EXPECT_TRUE(photos().pills().empty());
}

// Escape in the filter box clears it and gives the keys back to the page: the next arrow moves the
// selection, with no click between.
TEST_F(PhotosPage, EscapeInTheFilterGivesTheKeysBackToTheList) {
    startOnPhotosPage();
    shoot({"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"});
    const std::vector<std::string> shown = shownUuids();
    harness.click(item("FilterBox"));
    type("zz");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return photos().shown().empty(); }));
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    EXPECT_EQ(item("FilterBox")->property("text").toString(), "");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return photos().shown().size() == 3; }));
    harness.settle();
    EXPECT_FALSE(item("FilterBox")->hasActiveFocus());
    // The word had filtered the selection out: the first arrow selects the first row, the next moves.
    QTest::keyClick(harness.window(), Qt::Key_Down);
    EXPECT_EQ(focus().selected(), shown[0]);
    QTest::keyClick(harness.window(), Qt::Key_Down);
    EXPECT_EQ(focus().selected(), shown[1]) << "the arrow did not move the selection";
}

TEST_F(PhotosPage, CullTitlesCountInGroups) {
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(show(R"(
        property QtObject stand: QtObject {
          property var marked: []; property var presets: ({ marked: false, notMarked: false, unrated: false, stars: 0 })
          property string needle: ""; property var shown: []; property QtObject focus: QtObject { property string hovered: ""; property string selected: "" }
          function previewFacts(uuid) { return ({}) } }
        PhotosPanel { objectName: "panel"; width: 300; photos: win.stand })", 320, 700));
    QObject* stand = gallery->property("stand").value<QObject*>();
    for (const auto& [count, title] : std::vector<std::pair<int, QString>>{
             {0, "Cull \u00b7 nothing marked"}, {1, "Cull \u00b7 1 marked"}, {1234, "Cull \u00b7 1,234 marked"}}) {
        stand->setProperty("marked", QStringList(count, "x"));
        harness.settle(gallery);
        EXPECT_EQ(harness.item("CullBox", gallery)->property("heading").toString(), title);
    }
    EXPECT_EQ(harness.item("DeleteAll", gallery)->property("name").toString(), "Delete all 1,234 and their files");
}

// An imported JPEG shot with the camera on its side: the pointer resting on its row shows it in the
// Photo card, which asks for its viewing copy as its own page would, so its histogram comes without
// the page ever being opened; its size reads upright in the row and the card, while the library
// keeps the sides the file records.
TEST_F(PhotosPage, ThePreviewOfAnImportedPhotoGetsItsHistogramAndReadsUpright) {
    startOnPhotosPage();
    const fs::path folder = fs::path(harness.home().path()) / "Card";
    ASSERT_TRUE(test::writeJpeg(folder / "IMG_7001.JPG", 96, 64, 6));
    Commands::scanFiles(folder.string(), false);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT state FROM import_sources WHERE source = '" + folder.string() + "'") == "done"; }));
    ASSERT_NE(Commands::importFiles(folder.string(), {sql("SELECT key FROM import_objects")}, false, "", false), 0u);
    refreshUntil([&] { return photos().shown().size() == 1 && !photos().shown()[0].thumbnailPath.empty(); });
    const std::string uuid = photos().shown()[0].uuid;
    EXPECT_EQ(sql("SELECT width || 'x' || height FROM photos"), "96x64");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'"), "0");  // not shown yet
    QQuickItem* shown = row(uuid);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(textOf(ViewHarness::within(shown, "RowSize")), "64\u00d796");

    QTest::mouseMove(harness.window(), shown->mapToScene(QPointF(40, shown->height() / 2)).toPoint());
    harness.settle();
    EXPECT_EQ(focus().hovered(), uuid);
    QQuickItem* preview = item("PhotosPreview");
    EXPECT_EQ(textOf(ViewHarness::within(ViewHarness::within(preview, "FactDimensions"), "FactValue")),
              "64 \u00d7 96 \u00b7 0.0 MP");
    QQuickItem* plot = ViewHarness::within(preview, "HistogramPlot");
    ASSERT_NE(plot, nullptr);
    EXPECT_TRUE(ViewHarness::waitFor([&] { return plot->property("available").toBool(); }));
    EXPECT_TRUE(ViewHarness::seen(plot));
    EXPECT_EQ(sql("SELECT width || 'x' || height FROM photos"), "96x64");
    harness.grab("photos-preview-histogram");
}

// At the program's least window size the table keeps every column: the file names show whole, the
// columns beyond the edge keep their width with their headings over them, and the wheel turned
// sideways scrolls the table until the last one shows.
TEST_F(PhotosPage, EveryColumnIsReachableAtTheLeastWindowSize) {
    startOnPhotosPage();
    const std::vector<std::string> uuids = shoot({"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"});
    Commands::addPhotoTag(uuids[0], "Family");
    refreshUntil([&] {
        for (const PhotoRow& r : photos().shown())
            if (r.thumbnailPath.empty() || (r.uuid == uuids[0] && r.tags.empty()))
                return false;
        return true;
    });
    // From the least width up, every row's cells stay apart and whole.
    for (const int width : {1280, 1150, 1000, harness.window()->minimumWidth()}) {
        harness.window()->resize(width, 820);
        harness.settle();
        for (const std::string& uuid : uuids)
            ViewHarness::expectCellsApart(row(uuid), std::to_string(width) + " px, " + uuid);
    }
    harness.window()->resize(harness.window()->minimumWidth(), harness.window()->minimumHeight());
    harness.settle();
    ASSERT_EQ(harness.window()->size(), QSize(860, 560));
    harness.grab("photos-list-least");
    QQuickItem* list = item("PhotoList");
    QQuickItem* first = row(uuids[0]);
    ASSERT_NE(first, nullptr);
    QQuickItem* file = ViewHarness::within(first, "RowFile");
    EXPECT_FALSE(file->property("truncated").toBool()) << textOf(file).toStdString();
    const auto right = [](QQuickItem* of) { return of->mapToScene(QPointF(of->width(), 0)).x(); };
    const auto left = [](QQuickItem* of) { return of->mapToScene(QPointF(0, 0)).x(); };
    const double listRight = right(list);
    EXPECT_GT(right(ViewHarness::within(first, "RowUuid")), listRight);  // beyond the edge at first
    // Each heading stands over its column, beyond the edge too.
    for (const auto& [heading, cell] : std::vector<std::pair<const char*, const char*>>{
             {"Tags", "RowTags"}, {"Rating", "RowStars"}, {"UUID", "RowUuid"}})
        EXPECT_NEAR(left(item(QString("head-") + heading)), left(ViewHarness::within(first, cell)), 1.0) << heading;
    EXPECT_GT(list->property("contentWidth").toDouble(), list->width());
    EXPECT_TRUE(ViewHarness::seen(item("PhotoListSideways")));
    // The wheel turned sideways over the list, as a touchpad or Shift and the wheel do, brings the
    // last column into view, its heading still over it.
    const QPoint over = list->mapToScene(QPointF(list->width() / 2, list->height() / 2)).toPoint();
    QQuickItem* uuid = ViewHarness::within(first, "RowUuid");
    const auto inView = [&](QQuickItem* cell) { return left(cell) >= left(list) && right(cell) <= listRight; };
    for (int turn = 0; turn < 40 && !inView(uuid); ++turn) {
        harness.wheel(over, QPoint(-120, 0));
        ViewHarness::waitFor([&] { return !list->property("moving").toBool(); }, std::chrono::seconds(2));
    }
    for (const char* cell : {"RowTags", "RowStars", "RowUuid"})
        EXPECT_TRUE(inView(ViewHarness::within(first, cell))) << cell;
    EXPECT_EQ(textOf(uuid).toStdString(), uuids[0].substr(uuids[0].size() - 8));
    EXPECT_NEAR(left(item("head-UUID")), left(uuid), 1.0);
    harness.grab("photos-list-least-scrolled");
}

}  // namespace
}  // namespace tambri
