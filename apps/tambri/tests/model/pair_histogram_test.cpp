// The pair page's figures and the one-photo histogram cache: what each publishes and reads, and
// both filled from the real core's library.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "model/app_model.h"
#include "model/histogram_model.h"
#include "model/pair_model.h"
#include "support/event_loop.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::turnUntil;

// Tests the pair page model and the histogram model first on made-up data, then through an
// AppModel running on a real library. The page model is loaded twice with near-identical figures
// while spies count its signals. The histogram model gets a reader backed by a map that logs each
// uuid, so the tests can tell a kept answer from a fresh read. The last test imports one HEIF
// photo, turns the event loop until the core has written its rows, and compares what the models
// say with values read straight from the database.
AccountDevice device(const std::string& name, bool live) {
    AccountDevice d;
    d.name = name;
    d.live = live;
    return d;
}

TEST(PairModelTest, ConnectedCountsTheLiveDevices) {
    PairModel model;
    EXPECT_EQ(model.connected(), 0);
    model.load({device("a", true), device("b", false), device("c", true)}, {}, Holdings::fromRows({}), "");
    EXPECT_EQ(model.connected(), 2);
    // A load replaces the earlier devices, so the count falls from 2 back to 0.
    model.load({}, {}, Holdings::fromRows({}), "");
    EXPECT_EQ(model.connected(), 0);
}

TEST(PairModelTest, OnlyWhatChangedIsPublished) {
    PairModel model;
    const std::vector<AccountDevice> devices = {device("Studio", true)};
    const Holdings holdings = Holdings::fromRows({{"original", "3", "1024"}});
    // This load comes before the spies are attached, so the signals it sends are not counted
    // below.
    model.load(devices, {10, 4}, holdings, "EOS R5");
    // A QSignalSpy can be neither copied nor moved, so the vector holds pointers. The order of the
    // signals in the loop is the order of the counts: index 3 is toArriveChanged.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (auto signal : {&PairModel::devicesChanged, &PairModel::holdingsChanged, &PairModel::photosChanged,
                        &PairModel::toArriveChanged, &PairModel::cameraChanged})
        spies.push_back(std::make_unique<QSignalSpy>(&model, signal));
    const auto counts = [&] {
        std::vector<int> out;
        for (const auto& spy : spies)
            out.push_back(static_cast<int>(spy->count()));
        return out;
    };
    model.load(devices, {10, 4}, holdings, "EOS R5");
    EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0, 0}));
    // The second figure goes from 4 to 3 while the first stays 10, so index 3 counts one signal
    // and photosChanged stays silent.
    model.load(devices, {10, 3}, holdings, "EOS R5");
    EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 1, 0}));
    EXPECT_EQ(model.toArrive(), 3);
}

// A histogram whose every count is n, as one row of the library gives it.
Histogram histogramOf(uint32_t n) {
    // The 4096 bytes are 1024 counts of four bytes, lowest byte first. Setting every fourth byte
    // makes each count n, provided n is below 256. The total is given as the text "256" for every
    // n, so these histograms differ in their bins alone.
    std::vector<uint8_t> bins(4096);
    for (size_t i = 0; i < bins.size(); i += 4)
        bins[i] = static_cast<uint8_t>(n);
    // The result is dereferenced unchecked, so the row has to be one that fromRow accepts.
    return *Histogram::fromRow({{'2', '5', '6'}, bins});
}

TEST(HistogramModelTest, OnePhotoIsKeptAndAMissLookedForAgain) {
    HistogramModel bare;
    EXPECT_EQ(bare.histogram("A"), std::nullopt);  // no reader yet

    HistogramModel model;
    std::vector<std::string> reads;
    std::map<std::string, Histogram> library = {{"A", histogramOf(1)}, {"B", histogramOf(2)}};
    // The map is captured by reference, so an entry added to it later is seen by the next read.
    model.read = [&](const std::string& uuid) {
        reads.push_back(uuid);
        const auto found = library.find(uuid);
        return found == library.end() ? std::nullopt : std::optional(found->second);
    };
    model.reread();  // nothing asked yet
    EXPECT_TRUE(reads.empty());
    EXPECT_EQ(model.histogram("A"), histogramOf(1));
    // The second ask is answered from the kept histogram, which is why one read is logged.
    EXPECT_EQ(model.histogram("A"), histogramOf(1));
    EXPECT_EQ(reads, (std::vector<std::string>{"A"}));
    // One photo is kept at a time: asking for B displaces A, and the next ask for A reads again.
    model.histogram("B");
    model.histogram("A");
    EXPECT_EQ(reads, (std::vector<std::string>{"A", "B", "A"}));
    model.reread();  // found: nothing to look for
    EXPECT_EQ(reads.size(), 3u);

    // A miss is kept, looked for at each refresh, and counted once it arrives.
    QSignalSpy arrivals(&model, &HistogramModel::arrivalsChanged);
    EXPECT_EQ(model.histogram("C"), std::nullopt);
    // The miss is kept too. Of the two C entries in the log, the first comes from the first ask
    // and the second from reread().
    EXPECT_EQ(model.histogram("C"), std::nullopt);
    model.reread();
    EXPECT_EQ(reads, (std::vector<std::string>{"A", "B", "A", "C", "C"}));
    EXPECT_EQ(model.arrivals(), 0);
    library["C"] = histogramOf(3);
    model.reread();
    EXPECT_EQ(model.arrivals(), 1);
    EXPECT_EQ(arrivals.count(), 1);
    EXPECT_EQ(model.histogram("C"), histogramOf(3));
    // The sixth read is the one reread() made. The ask after it was answered from what that read
    // brought in.
    EXPECT_EQ(reads.size(), 6u);
}

class PairPageOnTheCore : public testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        fs::create_directories(temp / "resources");
        fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql");
    }
    std::string sql(const std::string& query) const { return test::firstText(model->session().databasePath(), query); }
    // Writes through a second connection beside the core's own. The busy timeout makes it wait up
    // to five seconds for a lock instead of failing at once.
    void write(const std::string& statement) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(model->session().databasePath().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
        sqlite3_close(db);
    }

    // Members are destroyed in reverse order, so the model goes before the stores it was given and
    // before the folder its library is in.
    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::unique_ptr<AppModel> model;
};

TEST_F(PairPageOnTheCore, TheFiguresAndTheHistogramComeFromTheLibrary) {
    // A HEIF photo: its display copy, and so its histogram, is made from the picture itself.
    const fs::path shot = temp / "shots" / "IMG_0001.HEIC";
    // copy_file does not create the target's parent folder.
    fs::create_directories(shot.parent_path());
    fs::copy_file(std::string(QZ_TEST_DATA_DIR) + "/photo.heic", shot);
    model = std::make_unique<AppModel>(Session::Places{temp / "data", temp / "Pictures", temp / "resources"},
                                       defaults, credentials);
    model->setSessionAtStart(SessionStart::last);
    model->start(true, {shot.string()});
    ASSERT_EQ(model->mode(), Mode::pair);
    PairModel& page = model->pairPage();
    ASSERT_TRUE(turnUntil([&] { return page.photos() == 1 && page.camera() == "Virtual Camera"; }));

    // A camera whose model is empty is named by its make.
    write("UPDATE camera_models SET model = ''");
    // The row was changed behind the model's back, so it takes a refresh for the page to show it.
    // The new name is there as soon as the call returns.
    model->refresh(false);
    EXPECT_EQ(page.camera(), "Tambri");

    // The histogram is the one the core stored.
    ASSERT_TRUE(turnUntil([&] { return sql("SELECT COUNT(*) FROM photo_histograms") == "1"; }));
    const std::string uuid = sql("SELECT photo_uuid FROM photo_histograms");
    const std::optional<Histogram> histogram = model->histograms().histogram(uuid);
    ASSERT_TRUE(histogram.has_value());
    EXPECT_EQ(std::to_string(histogram->total), sql("SELECT total FROM photo_histograms"));
    EXPECT_GT(histogram->total, 0);
    // Every bin as the core wrote it: red, green, blue and luma, 256 levels each, little-endian.
    const std::string hex = sql("SELECT hex(bins) FROM photo_histograms");
    // 1024 counts of four bytes, two hex digits to a byte, make 8192 characters.
    ASSERT_EQ(hex.size(), 8192u);
    for (size_t bin = 0; bin < 1024; ++bin) {
        uint32_t stored = 0;
        // Runs from byte 3 down to byte 0, so the highest byte is shifted in first. The digits
        // 01020000 give 0x0201, which is 513.
        for (size_t byte = 4; byte-- > 0;)
            stored = stored << 8 | static_cast<uint32_t>(std::stoul(hex.substr(8 * bin + 2 * byte, 2), nullptr, 16));
        // Bin 300 is list 1, level 44. Bins from 768 on are list 3, the luma.
        const size_t list = bin / 256, level = bin % 256;
        const int64_t count = list < 3 ? histogram->channels[list][level] : histogram->luma[level];
        ASSERT_EQ(count, stored) << "list " << list << " level " << level;
    }

    // Asked for before the core has it, found by the next refresh once it is there.
    write("CREATE TABLE kept AS SELECT * FROM photo_histograms; DELETE FROM photo_histograms");
    // Asking for another photo displaces the kept histogram. Without this the next ask would be
    // answered from memory although the row is gone.
    model->histograms().histogram("another");
    EXPECT_EQ(model->histograms().histogram(uuid), std::nullopt);
    model->refresh(false);
    EXPECT_EQ(model->histograms().arrivals(), 0);
    write("INSERT INTO photo_histograms SELECT * FROM kept; DROP TABLE kept");
    model->refresh(false);
    EXPECT_EQ(model->histograms().arrivals(), 1);
    EXPECT_EQ(model->histograms().histogram(uuid), histogram);
}

}  // namespace
}  // namespace tambri
