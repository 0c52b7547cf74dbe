// Copies derived here while the photo folder cannot take them, through qzlib.h, with the photo folder
// on a tmpfs of the test's own (in a user and mount namespace; the test re-runs itself there) and the
// originals beside it, for a folder that is full and one that is read-only. The host hears why from
// where the write failed. Each display ask waits with its request pending; once the folder takes
// files each copy is made without a second ask, announced, and its request completes Ok. A close
// while asks wait completes them Cancelled, another folder chosen takes them at once, and an ask
// beyond those kept fails naming the folder; one whose photo lost its files meanwhile fails too.
// Thumbnails of an import are made once the folder takes files too.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/qzcore_format.h"
#include "folder/qzfolder_identity.h"
#include "support/camera_jpeg.h"
#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDiskVariable = "QZ_TEST_DISPLAY_DISK";
constexpr size_t kPhotos = 10;
// The display asks kept while the folder cannot take their copies; an older one is given up.
constexpr size_t kAsksKept = 256;
// Room comes back and every copy is made within this (stretched for a sanitizer build): the folder
// is looked at again every second.
constexpr auto kMadeWithin = waitGuard(std::chrono::seconds(10));

struct Cause {
    const char* name;
    FolderProblem problem;
};

class DerivedCopiesForRoom : public FileImportTest, public testing::WithParamInterface<Cause> {
protected:
    void SetUp() override {
        if (!m_disk.inChild()) return;  // the parent only runs the child
        ASSERT_TRUE(m_disk.mount(dir / "Photos"));
        ASSERT_NO_FATAL_FAILURE(open(m_disk.folder()));
    }
    void TearDown() override {
        if (m_writer)
            sqlite3_close_v2(m_writer);
        if (m_disk.inChild())
            FileImportTest::TearDown();
    }
    void runInChild() { m_disk.runTestInChild(dir / "child.txt"); }

    static std::string uuidOf(size_t photo) { return qz::format("0190b6c4-51e2-7d0a-9f4e-{:012}", photo).str(); }

    // Photos of one camera whose JPEG originals (of the width, three quarters as high) lie beside the
    // photo folder, recorded as another program would; none has a display copy yet.
    void addPhotos(size_t count, uint32_t width) {
        m_photos = count;
        ASSERT_EQ(sqlite3_open_v2((dir / "tambri_db.sqlite").c_str(), &m_writer, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(m_writer, 5000);
        std::string sql = "INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'cam', 1, 's');";
        for (size_t i = 0; i < count; ++i) {
            const fs::path original = dir / "Originals" / qz::format("IMG_{}.JPG", i).str();
            const Bytes jpeg = jpegOf(width, width * 3 / 4, static_cast<uint8_t>(i));
            writeFile(original, std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
            sql += qz::format(
                       "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height)"
                       " VALUES ('{0}', 1, {1}, 'IMG_{1}.JPG', 1, {4}, {5});"
                       "INSERT INTO renditions (photo_uuid, kind, byte_size, width, height, path)"
                       " VALUES ('{0}', 'original', {2}, {4}, {5}, '{3}');",
                       uuidOf(i), i, jpeg.size(), original.string(), width, width * 3 / 4)
                       .str();
        }
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(m_writer, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    }

    // The folder stops taking files for the case's cause, and takes them again.
    void keepFilesOut() {
        if (GetParam().problem == FolderProblem::Full)
            m_disk.fill();
        else
            ASSERT_TRUE(m_disk.setReadOnly(true));
    }
    void letFilesIn() {
        if (GetParam().problem == FolderProblem::Full)
            m_disk.empty();
        else
            ASSERT_TRUE(m_disk.setReadOnly(false));
    }

    // Asks for the display copy of every photo; the requests' ids.
    std::vector<uint64_t> askForEveryDisplay() {
        std::vector<uint64_t> asks;
        for (size_t i = 0; i < m_photos; ++i) {
            RequestDisplayT ask;
            ask.uuid = uuidOf(i);
            const std::vector<uint8_t> message = requestMessage(ask);
            asks.push_back(qzSendRequest(message.data(), message.size()));
            EXPECT_NE(asks.back(), 0u);
        }
        return asks;
    }

    // The host's last photo folder event is the folder's, with this problem.
    bool hostHears(FolderProblem problem) const {
        return recorder.waitFor([&](const std::vector<RecordedEvent>& events) {
            const RecordedEvent* last = nullptr;
            for (const RecordedEvent& event : events)
                if (event.kind == EventKind::PhotoFolder)
                    last = &event;
            return last && last->problem == problem && last->text == m_disk.folder().string();
        });
    }

    // Every ask has met the folder: each copy's write was tried and kept out.
    bool everyWriteKeptOut() const {
        return waitUntil([&] { return loggedSoFar("could not write original-display") == m_photos; });
    }

    // Waits until the query reads `expected`, for a change that raises no event (notes of copies to
    // derive).
    bool libraryReads(const std::string& sql, const std::string& expected) const {
        return waitUntil([&] { return texts(sql) == expected; });
    }

    // The files in the photo folder but the disk's filler and the folder watch's short-lived probe.
    std::vector<std::string> filesInFolder() const {
        std::vector<std::string> names;
        for (const fs::path& path : filesUnder(m_disk.folder())) {
            const std::string name = path.filename().string();
            if (name != "filler" && !name.starts_with(".tambri-check-") && name != kFolderMarkerName)
                names.push_back(name);
        }
        return names;
    }

    // Every display copy has its row and its file, of the recorded size, and nothing else lies in
    // the folder: no temporary, no copy without a row.
    void expectEveryCopyKept() {
        EXPECT_EQ(texts("SELECT COUNT(DISTINCT photo_uuid) || ' ' || COUNT(*) FROM renditions"
                        " WHERE kind = 'original-display'"),
                  qz::format("{} {}", m_photos, m_photos).str());
        std::vector<std::string> recorded;
        for (size_t i = 0; i < m_photos; ++i) {
            const std::string path = texts(qz::format("SELECT path FROM renditions WHERE photo_uuid = '{}' AND "
                                                      "kind = 'original-display'",
                                                      uuidOf(i))
                                               .str());
            const std::string size = texts(qz::format("SELECT byte_size FROM renditions WHERE photo_uuid = '{}' AND "
                                                      "kind = 'original-display'",
                                                      uuidOf(i))
                                               .str());
            std::error_code error;
            EXPECT_EQ(std::to_string(fs::file_size(path, error)), size) << path;
            recorded.push_back(fs::path(path).filename().string());
        }
        std::vector<std::string> found = filesInFolder();
        std::sort(recorded.begin(), recorded.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, recorded);
    }

    PhotoDisk m_disk{kDiskVariable, "4m"};
    sqlite3* m_writer = nullptr;
    size_t m_photos = 0;
};

TEST_P(DerivedCopiesForRoom, EachDisplayAskIsDoneOnceTheFolderTakesFilesWithoutAskingAgain) {
    if (!m_disk.inChild())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(addPhotos(kPhotos, 800));
    ASSERT_NO_FATAL_FAILURE(keepFilesOut());
    const std::vector<uint64_t> asks = askForEveryDisplay();
    ASSERT_TRUE(hostHears(GetParam().problem)) << "the host hears why, from where the write failed";
    ASSERT_TRUE(everyWriteKeptOut());
    for (uint64_t ask : asks)
        EXPECT_TRUE(recorder.completionsOf(ask).empty()) << "request " << ask << " completed with no copy made";
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'"), "0");
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{}) << "no copy without its row, no temporary";

    const auto roomBack = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(letFilesIn());
    for (uint64_t ask : asks)
        ASSERT_TRUE(recorder.waitForCompletion(ask, std::chrono::seconds(20))) << "request " << ask;
    EXPECT_LT(std::chrono::steady_clock::now() - roomBack, kMadeWithin);
    EXPECT_TRUE(hostHears(FolderProblem::None));

    // Each request completes once, Ok, and only after the copy it asked for was announced.
    size_t announced = 0;
    size_t done = 0;
    for (const RecordedEvent& event : recorder.events()) {
        if (event.kind == EventKind::RenditionAdded && event.table == TableId::Renditions) {
            ++announced;
        } else if (event.kind == EventKind::CompletedRequest &&
                   std::find(asks.begin(), asks.end(), event.request) != asks.end()) {
            EXPECT_EQ(event.status, Status::Ok) << "request " << event.request;
            EXPECT_LE(++done, announced) << "request " << event.request << " completed before its copy was there";
        }
    }
    EXPECT_EQ(done, m_photos) << "each request completes once";
    EXPECT_EQ(announced, m_photos);
    expectEveryCopyKept();
}

TEST_P(DerivedCopiesForRoom, ClosingWhileDisplayAsksWaitCompletesThemCancelled) {
    if (!m_disk.inChild())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(addPhotos(kPhotos, 800));
    ASSERT_NO_FATAL_FAILURE(keepFilesOut());
    const std::vector<uint64_t> asks = askForEveryDisplay();
    ASSERT_TRUE(hostHears(GetParam().problem));
    ASSERT_TRUE(everyWriteKeptOut());
    close();
    for (uint64_t ask : asks) {
        const std::vector<RecordedEvent> done = recorder.completionsOf(ask);
        ASSERT_EQ(done.size(), 1u) << "request " << ask;
        EXPECT_EQ(done[0].status, Status::Cancelled) << "request " << ask;
    }
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{});
}

// Another folder chosen while asks wait takes their copies at once; the old one may stay as it is.
TEST_P(DerivedCopiesForRoom, AnotherFolderChosenTakesTheWaitingAsksAtOnce) {
    if (!m_disk.inChild())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(addPhotos(kPhotos, 800));
    ASSERT_NO_FATAL_FAILURE(keepFilesOut());
    const std::vector<uint64_t> asks = askForEveryDisplay();
    ASSERT_TRUE(hostHears(GetParam().problem));
    ASSERT_TRUE(everyWriteKeptOut());
    const fs::path elsewhere = dir / "Elsewhere";
    fs::create_directories(elsewhere);
    SetPhotoFolderT chosen;
    chosen.folder = elsewhere.string();
    EXPECT_EQ(request(requestMessage(chosen)), Status::Ok);
    for (uint64_t ask : asks) {
        ASSERT_TRUE(recorder.waitForCompletion(ask)) << "request " << ask;
        EXPECT_EQ(recorder.completionsOf(ask).front().status, Status::Ok) << "request " << ask;
    }
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display' AND path LIKE '" +
                    elsewhere.string() + "/%'"),
              std::to_string(kPhotos));
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{});
}

// A photo whose files were deleted while its ask waited has nothing to derive from when the folder
// takes files: its request fails, the others are done.
TEST_P(DerivedCopiesForRoom, AnAskWhosePhotoLostItsFilesMeanwhileFails) {
    if (!m_disk.inChild())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(addPhotos(kPhotos, 800));
    ASSERT_NO_FATAL_FAILURE(keepFilesOut());
    const std::vector<uint64_t> asks = askForEveryDisplay();
    ASSERT_TRUE(everyWriteKeptOut());
    DeletePhotoFilesT deletion;
    deletion.uuid = uuidOf(0);
    EXPECT_EQ(request(requestMessage(deletion)), Status::Ok);
    ASSERT_NO_FATAL_FAILURE(letFilesIn());
    for (size_t i = 0; i < asks.size(); ++i) {
        ASSERT_TRUE(recorder.waitForCompletion(asks[i])) << "ask " << i;
        EXPECT_EQ(recorder.completionsOf(asks[i]).front().status, i == 0 ? Status::Failed : Status::Ok) << "ask " << i;
    }
}

// Beyond the asks kept, the oldest gives way (the workers take asks side by side, so it is one of
// the first): its request fails naming the folder, and the newest wait and are done once the folder
// takes files.
TEST_P(DerivedCopiesForRoom, TheOldestAskBeyondThoseKeptFailsNamingTheFolder) {
    if (!m_disk.inChild())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(addPhotos(kAsksKept + 1, 64));
    ASSERT_NO_FATAL_FAILURE(keepFilesOut());
    const std::vector<uint64_t> asks = askForEveryDisplay();
    ASSERT_TRUE(everyWriteKeptOut());
    std::vector<RecordedEvent> givenUp;
    ASSERT_TRUE(recorder.waitFor([&](const std::vector<RecordedEvent>& events) {
        givenUp.clear();
        for (const RecordedEvent& event : events)
            if (event.kind == EventKind::CompletedRequest &&
                std::find(asks.begin(), asks.end(), event.request) != asks.end())
                givenUp.push_back(event);
        return !givenUp.empty();
    }));
    ASSERT_EQ(givenUp.size(), 1u);
    EXPECT_EQ(givenUp[0].status, Status::Failed);
    EXPECT_EQ(givenUp[0].problem, GetParam().problem);
    EXPECT_EQ(givenUp[0].text, m_disk.folder().string());
    EXPECT_NE(givenUp[0].request, asks.back()) << "the newest ask is kept";

    ASSERT_NO_FATAL_FAILURE(letFilesIn());
    for (uint64_t ask : asks) {
        ASSERT_TRUE(recorder.waitForCompletion(ask)) << "request " << ask;
        const std::vector<RecordedEvent> done = recorder.completionsOf(ask);
        EXPECT_EQ(done.size(), 1u) << "request " << ask;
        EXPECT_EQ(done[0].status, ask == givenUp[0].request ? Status::Failed : Status::Ok) << "request " << ask;
    }
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'"), std::to_string(kAsksKept));
}

// The thumbnails of photos imported in place while the folder cannot take files are noted, and made
// from the noted originals once it can, without another import.
TEST_P(DerivedCopiesForRoom, ThumbnailsOfAnImportAreMadeOnceTheFolderTakesFiles) {
    if (!m_disk.inChild())
        return runInChild();
    const fs::path card = dir / "Card";
    for (size_t i = 0; i < kPhotos; ++i) {
        const Bytes jpeg = jpegOf(640, 480, static_cast<uint8_t>(100 + i));
        writeFile(card / qz::format("DSC_{}.JPG", i).str(),
                  std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    }
    ASSERT_EQ(scan(card), "done");
    ASSERT_NO_FATAL_FAILURE(keepFilesOut());
    ImportFilesT files;
    files.source = card.string();
    files.reference = true;
    EXPECT_EQ(request(requestMessage(files)), Status::Ok) << "the originals stay where they lie";
    ASSERT_TRUE(hostHears(GetParam().problem));
    ASSERT_TRUE(
        libraryReads("SELECT COUNT(*) FROM renditions_to_derive WHERE thumbnail_path != ''", std::to_string(kPhotos)));
    EXPECT_EQ(loggedSoFar("could not write original-thumbnail"), kPhotos);
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'"), "0");
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{});

    ASSERT_NO_FATAL_FAILURE(letFilesIn());
    ASSERT_TRUE(
        waitForText("SELECT COUNT(DISTINCT photo_uuid) || ' ' || COUNT(*) FROM renditions"
                    " WHERE kind = 'original-thumbnail'",
                    qz::format("{} {}", kPhotos, kPhotos).str()));
    EXPECT_TRUE(libraryReads("SELECT COUNT(*) FROM renditions_to_derive", "0"));
    EXPECT_EQ(filesInFolder().size(), kPhotos) << "a file for each thumbnail, and nothing else";
}

INSTANTIATE_TEST_SUITE_P(, DerivedCopiesForRoom,
                         testing::Values(Cause{"FullFolder", FolderProblem::Full},
                                         Cause{"ReadOnlyFolder", FolderProblem::ReadOnly}),
                         [](const testing::TestParamInfo<Cause>& shown) { return std::string(shown.param.name); });

}  // namespace
}  // namespace qz::test
