// A photo folder that comes back while a camera's frames wait for it is taken up once and stays
// taken up, however many looks at it overlap as it returns: the folder watch's own, the camera's,
// and writers' checks racing on threads of their own. It is marked and recorded once (marker and
// record agree), every look reads that identity afterwards, a write begun once it was back is
// neither refused nor swept away, and every frame lands. Through qzlib.h, round after round,
// with the folder coming back unmarked (a library used before folders were marked) and marked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "camera/qzcamera_file_io.h"
#include "folder/qzfolder_identity.h"
#include "folder/qzfolder_unfinished.h"
#include "folder/qzfolder_watch.h"
#include "support/file_import_fixture.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// Rounds of the folder going and coming back; every other one comes back unmarked.
constexpr int kRounds = 8;
// Writers that look at the folder as it comes back, besides the watch and the camera.
constexpr int kWriters = 4;
// Frames shot while the folder is away, each round.
constexpr int kFramesPerRound = 2;

class PhotoFolderReturn : public FileImportTest {
protected:
    void SetUp() override {
        transportFlags = 2;
        open(photos());
        copyFixture("nikon.jpg", dir / "Shoot" / "DSC_0001.JPG");
    }

    fs::path photos() const { return dir / "Photos"; }
    fs::path renamed() const { return dir / "Photos (old)"; }
    fs::path writersFolder() const { return photos() / "CAM_returnwriter"; }

    // The uuid the data folder's record of photo folders holds for the photo folder; empty when
    // none (the record is path and uuid, each ended by a NUL).
    std::string recordedUuid() const {
        const std::string record = readFile(dataFolder / "photo-folders");
        for (size_t start = 0, end; (end = record.find('\0', start)) != std::string::npos;) {
            const size_t uuidEnd = record.find('\0', end + 1);
            if (uuidEnd == std::string::npos)
                break;
            if (fs::path(record.substr(start, end - start)) == photos())
                return record.substr(end + 1, uuidEnd - end - 1);
            start = uuidEnd + 1;
        }
        return {};
    }

    std::vector<FolderProblem> said() const { return photoFolderSaid(photos()); }
    // Whether the camera said, since the recorder was cleared, that `count` frames wait.
    bool framesWait(uint32_t device, uint64_t count) const {
        for (const RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::PhotoFolder && event.device == device && event.rowid == count)
                return true;
        return false;
    }

};

// A writer's turn as the folder comes back: it checks the folder as every writer does until the
// folder takes files, then writes a file under its held name, as a camera's frame is written.
struct ReturnWriter {
    fs::path partial;
    std::optional<FolderUnfinishedName> held;
    std::atomic<bool> wrote{false};
    std::atomic<bool> refused{false};
};

TEST_F(PhotoFolderReturn, AReturningFolderIsTakenUpOnceWhateverLooksAtItAndNoWriteBegunSinceIsLost) {
    // One photo imported: the library has kept files in the folder, which tell it when unmarked.
    ASSERT_FALSE(importFirst(dir / "Shoot", "DSC_0001.JPG").empty());
    const std::string content = "a write begun once the folder was back";

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool unmarked = round % 2 == 0;
        const std::string before = originals();
        close();
        if (unmarked) {
            ASSERT_TRUE(fs::remove(photos() / kFolderMarkerName));
            ASSERT_TRUE(fs::remove(dataFolder / "photo-folders"));
        }
        fs::rename(photos(), renamed());
        recorder.clear();
        open(photos());
        ASSERT_TRUE(waitUntil([&] { return said() == std::vector{FolderProblem::Missing}; }));
        const uint32_t device = attachedCamera();
        ASSERT_NE(device, 0u);
        ASSERT_EQ(request(requestMessage(OpenSessionT{})), Status::Ok);
        for (int frame = 0; frame < kFramesPerRound; ++frame)
            injectFrame(device);
        ASSERT_TRUE(waitUntil([&] { return framesWait(device, kFramesPerRound); }));

        // The writers look as fast as they can while the folder comes back, so that their looks
        // meet the watch's and the camera's.
        std::vector<ReturnWriter> writers(kWriters);
        std::latch ready(kWriters + 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kWriters; ++i) {
            writers[i].partial = writersFolder() / ("TB_returnwriter-" + std::to_string(i) + ".part");
            threads.emplace_back([&, i] {
                ReturnWriter& writer = writers[i];
                writer.held.emplace(writer.partial.filename().string());
                ready.arrive_and_wait();
                const bool back = waitUntil(
                    [&] { return folderCheckPhotoSubfolder(writersFolder(), 4096).problem == FolderProblem::None; },
                    kWaitGuard, [] { std::this_thread::yield(); });
                const std::span bytes(reinterpret_cast<const uint8_t*>(content.data()), content.size());
                writer.wrote = back && cameraWriteStagedFile(writer.partial, bytes, false);
                writer.refused = back && !writer.wrote;
            });
        }
        ready.arrive_and_wait();
        fs::rename(renamed(), photos());
        for (std::thread& thread : threads)
            thread.join();

        // Every frame lands and the folder was said back once; the writes begun once it was back
        // are whole where they were written, though the sweep ran as it came back.
        EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'",
                                std::to_string(std::stoi(before) + kFramesPerRound)));
        EXPECT_TRUE(waitUntil([&] { return said() == std::vector{FolderProblem::Missing, FolderProblem::None}; }))
            << testing::PrintToString(said());
        for (const ReturnWriter& writer : writers) {
            EXPECT_TRUE(writer.wrote && !writer.refused) << writer.partial;
            EXPECT_EQ(readFile(writer.partial), content) << writer.partial;
        }
        // Marked once: the marker, the record and the watch's identity agree, and it stays taken up.
        const std::optional<std::string> marker = folderReadMarker(photos());
        ASSERT_TRUE(marker.has_value());
        EXPECT_EQ(recordedUuid(), *marker);
        EXPECT_FALSE(folderWatchPhotoFolderGone());
        injectFrame(device);
        EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'",
                                std::to_string(std::stoi(before) + kFramesPerRound + 1)));
        EXPECT_EQ(said(), (std::vector{FolderProblem::Missing, FolderProblem::None}));
        for (ReturnWriter& writer : writers) {
            writer.held.reset();
            fs::remove(writer.partial);
        }
        if (HasFailure())
            break;  // the first round that failed says why; the rest would say the same
    }
    EXPECT_EQ(texts("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace qz::test
