// Start-up and shut-down of the core: paths, the start and stop lines, refusals and unwinding.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/qzapi_context.h"
#include "camera/qzcamera_context.h"
#include "camera/qzimage_codecs.h"
#include "core/qzcore_log.h"
#include "db/qzdb_connection.h"
#include "db/qzdb_context.h"
#include "db/qzdm_histograms.h"
#include "db/qzdm_library.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_nodes.h"
#include "db/qzdm_renditions.h"
#include "ptp/qzptp_context.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

// Each test gets its own data folder and drives the core through apiOpen and apiClose, then checks
// what a run leaves behind: log files, the database, and the paths and camera settings the core
// reports. Only one core can be open in the process, so a test closes the running one before it
// opens the next. Many checks come after the close on purpose, because closing writes the stop
// line and finishes queued work.
class OpenClose : public testing::Test {
protected:
    // Also runs when a failed ASSERT leaves a test early, so the next test doesn't find a core
    // still open. Tests that closed already, or never opened, end in an extra apiClose here, which
    // must therefore do no harm on a closed core. The folder still exists at this point, since
    // members are destroyed after TearDown.
    void TearDown() override { apiClose(); }

    ApiOptions options() const {
        ApiOptions o;
        o.appName = String("Tambri");
        o.dataDir = String(dir.str());
        o.transportFlags = 1;
        return o;
    }
    // Reads the file afresh on every call. Some tests call it while the core is still open, so
    // they rely on log lines reaching the file without waiting for the close.
    std::string log() const { return test::readFile(dir / "tambri_log.txt"); }

    test::TempDir dir;
};

TEST_F(OpenClose, PathsFollowTheLowerCasedName) {
    ASSERT_TRUE(apiOpen(options()));
    EXPECT_EQ(apiLogPath(), dir.str() + "/tambri_log.txt");
    EXPECT_EQ(apiDbPath(), dir.str() + "/tambri_db.sqlite");
    apiClose();
    EXPECT_TRUE(apiLogPath().empty());
    const std::string text = log();
    EXPECT_NE(text.find("[INFO   ] Tambri starting on Linux (qzlib 0.1.0)\n"), std::string::npos);
    EXPECT_NE(text.find("[INFO   ] Tambri stopping\n"), std::string::npos);
}

// A run that died leaves its log: the next start keeps it beside its own, one generation.
TEST_F(OpenClose, TheRunBeforeKeepsItsLogOneGeneration) {
    ASSERT_TRUE(apiOpen(options()));
    logPrint(QZ_LOG_INFO, "first run's last words");
    apiClose();
    ASSERT_TRUE(apiOpen(options()));
    logPrint(QZ_LOG_INFO, "second run");
    apiClose();
    const std::string previous = test::readFile(dir / "tambri_log.previous.txt");
    EXPECT_NE(previous.find("first run's last words"), std::string::npos);
    EXPECT_EQ(previous.find("second run"), std::string::npos);
    EXPECT_NE(log().find("second run"), std::string::npos);
    EXPECT_EQ(log().find("first run's last words"), std::string::npos);
    // A third start moves the second run's log to the previous name, replacing the first run's
    // there.
    ASSERT_TRUE(apiOpen(options()));
    apiClose();
    // Only the run just before is kept.
    EXPECT_EQ(test::readFile(dir / "tambri_log.previous.txt").find("first run's last words"), std::string::npos);
}

TEST_F(OpenClose, PtpLayerIsOpenWithoutWireTraceWhileTheCoreIs) {
    ASSERT_TRUE(apiOpen(options()));
    EXPECT_TRUE(ptpIsOpen());
    EXPECT_FALSE(ptpWireTraceEnabled());
    apiClose();
    EXPECT_FALSE(ptpIsOpen());
}

TEST_F(OpenClose, MissingNamesOrFolderOpenNothing) {
    ApiOptions noName = options();
    noName.appName = String();
    ApiOptions noDir = options();
    noDir.dataDir = String();
    ApiOptions missingDir = options();
    missingDir.dataDir = String(dir.str() + "/missing");
    EXPECT_FALSE(apiOpen(noName));
    EXPECT_FALSE(apiOpen(noDir));
    EXPECT_FALSE(apiOpen(missingDir));
    // Has to come before the successful open below, which creates files. An empty folder also
    // shows that the "missing" data folder was not created.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(apiLogPath().empty());
    EXPECT_TRUE(apiOpen(options()));  // a failed open leaves the core ready for a new one
}

TEST_F(OpenClose, SecondOpenIsRefusedAndTheRunningCoreStays) {
    ASSERT_TRUE(apiOpen(options()));
    ApiOptions other = options();
    other.appName = String("Other");
    EXPECT_FALSE(apiOpen(other));
    EXPECT_EQ(apiLogPath(), dir.str() + "/tambri_log.txt");
    apiClose();
    const std::string text = log();
    // The searched text stops at the colon, so the line number that follows in the log can change
    // freely. The refused open reports into the running core's log, not into one of its own.
    EXPECT_NE(text.find("qz_ASSERT failed: ctx.appName.empty() (lib/src/api/qzapi_context:"), std::string::npos);
    EXPECT_NE(text.find("Tambri stopping"), std::string::npos);  // the first core closed normally
    EXPECT_FALSE(std::filesystem::exists(dir / "other_log.txt"));
}

TEST_F(OpenClose, HostLogSinkGetsTheStartLineFirstAndNoFileIsMade) {
    std::vector<std::string> lines;
    ApiOptions o = options();
    // The text is copied into a string, so nothing depends on the pointer after the call returns.
    // The sink refers to the local vector, and closing still logs, so the core is closed before
    // the vector goes out of scope.
    o.logFunction = [&](QzLogLevel, int64_t, int32_t, const char* text) { lines.emplace_back(text); };
    ASSERT_TRUE(apiOpen(o));
    apiClose();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Tambri starting on Linux (qzlib 0.1.0)");
    // Closing components (the rendition worker, say) may still log after the stop line.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Tambri stopping"), lines.end());
    EXPECT_FALSE(std::filesystem::exists(dir / "tambri_log.txt"));
}

TEST_F(OpenClose, ServerLetterThatNamesNoServerOnlyWarns) {
    // "PP" begins with the valid letter used below but is too long; "x" has the right length but
    // names no server.
    for (const char* letter : {"PP", "x"}) {
        ApiOptions o = options();
        o.serverLetter = String(letter);
        ASSERT_TRUE(apiOpen(o));
        EXPECT_NE(log().find(std::string("[WARNING] qzlib: no server goes by '") + letter + "' - sync stays off"),
                  std::string::npos);
        apiClose();
    }
    ApiOptions known = options();
    known.serverLetter = String("P");
    ASSERT_TRUE(apiOpen(known));
    // This absence check works because each start begins a new log: the warnings of the two runs
    // above are no longer in the current file.
    EXPECT_EQ(log().find("no server goes by"), std::string::npos);
}

TEST_F(OpenClose, ANamedDeviceIsRegisteredAsANodeOnEveryStart) {
    const struct {
        const char* nodeUuid;
        const char* deviceName;
        const char* registered;  // "own": the library's own node uuid; "": none
    } cases[] = {
        {"", "", ""},
        {"given-node", "", ""},
        {"given-node", "Desk", "given-node"},
        {"", "Studio PC", "own"},
    };
    // The device name decides whether a node is registered: a uuid alone gives none, while a name
    // alone falls back to the library's own uuid.
    for (const auto& [nodeUuid, deviceName, registered] : cases) {
        SCOPED_TRACE(std::string(nodeUuid) + " / " + deviceName);
        // Starts every case with a new database, so a node from the case before can't be counted.
        // The core is closed here, as each pass ends with apiClose, including the one that
        // continues early.
        std::filesystem::remove(dir / "tambri_db.sqlite");
        ApiOptions o = options();
        o.nodeUuid = String(nodeUuid);
        o.deviceName = String(deviceName);
        ASSERT_TRUE(apiOpen(o));
        const std::vector<NodeT> nodes = dmListNodes();
        if (std::string_view(registered).empty()) {
            EXPECT_TRUE(nodes.empty());
            apiClose();
            continue;
        }
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].uuid, std::string_view(registered) == "own" ? *dmLibraryNodeUuid() : String(registered));
        EXPECT_EQ(nodes[0].name, deviceName);
        EXPECT_EQ(nodes[0].platform, "linux");
        EXPECT_EQ(nodes[0].app_version, "0.1.0");
        EXPECT_GT(nodes[0].first_seen_at, 0);
        // The database is new, so this is the node's first registration and both times are the
        // same.
        EXPECT_EQ(nodes[0].last_seen_at, nodes[0].first_seen_at);
        apiClose();
    }
    // The library keeps its own node uuid from one start to the next.
    ApiOptions o = options();
    // The database of the last case is kept, so its node is already there. The two opens that
    // follow must find that row again by its uuid instead of adding a second and third.
    o.deviceName = String("Studio PC");
    ASSERT_TRUE(apiOpen(o));
    const String own = dmLibraryNodeUuid().value();
    apiClose();
    ASSERT_TRUE(apiOpen(o));
    EXPECT_EQ(dmListNodes().size(), 1u);
    EXPECT_EQ(dmListNodes().front().uuid, own);
}

TEST_F(OpenClose, AFailedNodeRegistrationOnlyWarns) {
    ASSERT_TRUE(apiOpen(options()));
    // The trigger is stored in the database file, so it outlives this close and makes the insert
    // fail during the next open. This first open names no device and registers nothing.
    ASSERT_TRUE(dbGetConnection().execute(
        String("CREATE TRIGGER refuse_nodes BEFORE INSERT ON nodes BEGIN SELECT RAISE(ABORT, 'refused'); END;")));
    apiClose();
    ApiOptions o = options();
    o.nodeUuid = String("n1");
    o.deviceName = String("Desk");
    ASSERT_TRUE(apiOpen(o));
    EXPECT_TRUE(apiAcceptsRequests());
    EXPECT_NE(log().find("[WARNING] qzlib: node n1 registration failed (local only)"), std::string::npos);
}

// Temporaries of writes a dead run cut short go at the next open; nothing else in the photo
// folder is touched, not even other files ending in ".part".
TEST_F(OpenClose, OpeningTheCoreRemovesOnlyOurUnfinishedFilesFromThePhotoFolder) {
    const std::filesystem::path photos = dir / "photos";
    const std::vector<std::filesystem::path> ours = {photos / "CAM_1a2b3c4d5e6f" / "TB_000007-1a2b3c4d5e6f.cr3.part",
                                                     photos / "CAM_1a2b3c4d5e6f" / "TB_000007-1a2b3c4d5e6f-thumbnail.jpg.part",
                                                     photos / "CAM_99" / ".TB_import-1765-3.part"};
    // Each of these misses one condition for removal: the first has no ".part" ending, the second
    // no "TB_" prefix, the third lies directly in the photo folder, and the fourth is in a folder
    // not named "CAM_".
    const std::vector<std::filesystem::path> others = {photos / "CAM_1a2b3c4d5e6f" / "TB_000006-1a2b3c4d5e6f.cr3",
                                                       photos / "CAM_1a2b3c4d5e6f" / "notes.part",
                                                       photos / "TB_000001-x.jpg.part",
                                                       photos / "Other" / "TB_000002-y.jpg.part"};
    for (const auto& path : ours) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "cut short";
    }
    for (const auto& path : others) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "keep me";
    }
    ApiOptions o = options();
    o.photoDir = String(photos.string());
    ASSERT_TRUE(apiOpen(o));
    apiClose();
    for (const auto& path : ours) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto& path : others) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_NE(log().find("folders: removed 3 unfinished file(s) from the photo folder"), std::string::npos);
}

TEST_F(OpenClose, OpeningTheCoreGivesTheCameraContextItsFolderAndBackfillsHistograms) {
    ApiOptions o = options();
    o.photoDir = String((dir / "photos").string());
    o.nodeUuid = String("node-7");
    ASSERT_TRUE(apiOpen(o));
    EXPECT_EQ(cameraDownloadDir(), o.photoDir);
    EXPECT_EQ(cameraNodeUuid(), "node-7");
    // A display copy recorded without a histogram, as an older build or an import left it.
    std::vector<uint8_t> pixels(32 * 24 * 3, 200);
    const Bytes jpeg = jpegEncodeRgb(pixels, 32, 24, 85);
    std::ofstream(dir / "display.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    RenditionT display;
    display.photo_uuid = String("photo-1");
    display.kind = String("original-display");
    display.path = String((dir / "display.jpg").string());
    ASSERT_TRUE(dmAddRendition(display));
    apiClose();
    EXPECT_TRUE(cameraDownloadDir().empty());

    // The next open queues the backfill, which the close lets finish its batch.
    ASSERT_TRUE(apiOpen(o));
    apiClose();
    // The core is closed, so the test opens the database itself to read the result. It closes it
    // again before the ASSERT, so a missing histogram can't leave the connection open.
    ASSERT_TRUE(dbOpen(String((dir / "tambri_db.sqlite").string()), dmMigrations(), dmTableIdLookup));
    const std::optional<PhotoHistogramT> histogram = dmGetHistogram(String("photo-1"));
    dbClose();
    ASSERT_TRUE(histogram);
    // The total counts pixels, not channel samples: 32 x 24 = 768, although the RGB buffer held
    // 2304 bytes.
    EXPECT_EQ(histogram->total, 32u * 24u);
}

}  // namespace
}  // namespace qz
