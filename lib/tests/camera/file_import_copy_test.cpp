// Import by copy: files streamed in pieces of 1 MiB through SHA-256 into their kept copies by the
// copy lanes. The copier on its own (sizes around a piece, the kernel's copy and the plain one,
// order, files passed over, a copier gone mid-file, how far the lanes run ahead), and the import
// run through qzlib.h: byte-exact copies with their hashes, a stop lets the file being copied
// finish, and a disk that fills half-way through a file leaves no partial file and no photo.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera/qzcamera_copy.h"
#include "camera/qzcamera_import_jobs.h"
#include "core/qzcore_sha256.h"
#include "support/file_import_fixture.h"
#include "support/image_builders.h"
#include "support/requests.h"
#include "support/test_in_child.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPiece = kCopyPieceBytes;
// How long an import that copies tens of megabytes may take: the 100 MB file, read, hashed and
// written by the debug build, takes about 30 s alone on two cores, and ten times that while other
// work keeps them busy.
constexpr auto kLargeImportGuard = std::chrono::minutes(5);

// Bytes that differ from piece to piece, so that a piece written twice or out of place shows.
std::vector<uint8_t> randomBytes(uint64_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::mt19937_64 random(seed);
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    for (; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(random());
    return bytes;
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The files under the folder whose names end in ".part": partial copies.
std::vector<fs::path> partialsUnder(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const fs::path& path : test::filesUnder(folder))
        if (path.extension() == ".part")
            found.push_back(path);
    return found;
}

// --- The copier on its own -------------------------------------------------------------------

struct SizeCase {
    const char* name;
    uint64_t size;
};

const SizeCase kSizes[] = {
    {"empty", 0},
    {"one piece", kPiece},
    {"one byte over a piece", kPiece + 1},
    {"a byte short of a piece", kPiece - 1},
    {"100 MB", 100'000'000},
};

class CameraCopierSizes : public testing::TestWithParam<bool> {};

TEST_P(CameraCopierSizes, EveryCopyIsByteExactWithTheHashOfItsBytes) {
    test::TempDir dir;
    std::vector<CameraCopyJob> jobs;
    std::vector<std::vector<uint8_t>> contents;
    for (const SizeCase& c : kSizes) {
        contents.push_back(randomBytes(c.size, static_cast<uint32_t>(contents.size() + 1)));
        const fs::path source = dir / (std::string("source-") + std::to_string(contents.size()));
        writeBytes(source, contents.back());
        jobs.push_back({source, dir / "Copies" / (std::to_string(contents.size()) + ".part")});
    }
    const std::vector<CameraCopyJob> asked = jobs;
    CameraCopier copier(std::move(jobs), {.lanes = 3, .kernelCopy = GetParam(), .keepBytes = kPiece});
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(kSizes[i].name);
        const CameraCopier::Outcome outcome = copier.take(i);
        ASSERT_EQ(outcome.result, CameraCopier::Result::Copied);
        EXPECT_EQ(outcome.size, kSizes[i].size);
        EXPECT_EQ(outcome.hash, sha256Hex(contents[i]));
        EXPECT_EQ(test::readBytes(asked[i].partial), contents[i]);
        // A copy of up to a piece comes with its bytes; a larger one without.
        EXPECT_EQ(outcome.bytes, kSizes[i].size <= kPiece ? contents[i] : std::vector<uint8_t>());
    }
}

TEST(CameraCopier, FilesPassedOverAndNeverTakenLeaveNoPartialCopy) {
    test::TempDir dir;
    std::vector<CameraCopyJob> jobs;
    for (int i = 0; i < 6; ++i) {
        writeBytes(dir / "in" / std::to_string(i), randomBytes(kPiece * 2 + 7, i));
        jobs.push_back({dir / "in" / std::to_string(i), dir / "out" / (std::to_string(i) + ".part")});
    }
    {
        CameraCopier copier(std::move(jobs), {.lanes = 2});
        // 0 and 1 are passed over; 2 is taken and then belongs to us; 3 to 5 are never taken.
        const CameraCopier::Outcome outcome = copier.take(2);
        ASSERT_EQ(outcome.result, CameraCopier::Result::Copied);
        EXPECT_EQ(copier.take(1).result, CameraCopier::Result::Stopped);  // indexes only ascend
    }
    EXPECT_EQ(test::filesUnder(dir / "out"), std::vector<fs::path>{dir / "out" / "2.part"});
}

TEST(CameraCopier, AFileThatCannotBeReadIsUnreadableAndOthersGoOn) {
    test::TempDir dir;
    writeBytes(dir / "good", randomBytes(100, 1));
    fs::create_directories(dir / "a folder");
    CameraCopier copier({{std::nullopt, dir / "out" / "0.part"},
                         {dir / "missing", dir / "out" / "1.part"},
                         {dir / "a folder", dir / "out" / "2.part"},
                         {dir / "good", dir / "out" / "3.part"}});
    EXPECT_EQ(copier.take(0).result, CameraCopier::Result::Unreadable);
    EXPECT_EQ(copier.take(1).result, CameraCopier::Result::Unreadable);
    EXPECT_EQ(copier.take(2).result, CameraCopier::Result::Unreadable);
    EXPECT_EQ(copier.take(3).result, CameraCopier::Result::Copied);
    EXPECT_EQ(test::filesUnder(dir / "out"), std::vector<fs::path>{dir / "out" / "3.part"});
}

TEST(CameraCopier, AFolderThatCannotBeMadeIsUnwritable) {
    test::TempDir dir;
    writeBytes(dir / "good", randomBytes(100, 1));
    test::writeFile(dir / "out", "a file where a folder should be");
    CameraCopier copier({{dir / "good", dir / "out" / "0.part"}});
    EXPECT_EQ(copier.take(0).result, CameraCopier::Result::Unwritable);
}

TEST_P(CameraCopierSizes, ACopierGoneMidFileLeavesNoPartialCopy) {
    test::TempDir dir;
    writeBytes(dir / "big", randomBytes(kPiece * 5, 3));
    std::atomic<bool> firstPiece{false};
    // Each piece takes a while, so the copier most likely goes while the file is half-way; gone
    // after the last piece instead, it must leave no copy all the same.
    cameraCopySetPieceHook([&](const fs::path&, uint64_t) {
        firstPiece = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    {
        CameraCopier copier({{dir / "big", dir / "out" / "0.part"}}, {.lanes = 1, .kernelCopy = GetParam()});
        (void)test::waitUntil([&] { return firstPiece.load(); }, std::chrono::seconds(60));
    }
    cameraCopySetPieceHook(nullptr);
    EXPECT_TRUE(firstPiece.load());
    EXPECT_TRUE(partialsUnder(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(KernelAndPlain, CameraCopierSizes, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& kernel) {
                             return kernel.param ? "KernelCopy" : "ReadHashWrite";
                         });

TEST(CameraCopier, LanesRunAtMostOneFileEachAheadOfTheConsumer) {
    test::TempDir dir;
    std::vector<CameraCopyJob> jobs;
    for (int i = 0; i < 8; ++i) {
        writeBytes(dir / "in" / std::to_string(i), randomBytes(1000, i));
        jobs.push_back({dir / "in" / std::to_string(i), dir / "out" / (std::to_string(i) + ".part")});
    }
    // Every piece copied checks how far ahead its file is: before file i is asked for, the lanes
    // may have 0 to i+1 (one each), never a file beyond.
    std::atomic<size_t> asked{0};
    std::atomic<size_t> pieces{0};
    std::atomic<bool> tooFarAhead{false};
    cameraCopySetPieceHook([&](const fs::path& partial, uint64_t) {
        ++pieces;
        if (std::stoul(partial.stem().string()) > asked.load() + 1)
            tooFarAhead = true;
    });
    CameraCopier copier(std::move(jobs), {.lanes = 2});
    ASSERT_EQ(copier.lanes(), 2u);
    // The lanes have had their chance to run on before the first file is taken.
    const auto copies = [&] { return fs::exists(dir / "out") ? test::filesUnder(dir / "out").size() : 0; };
    (void)test::waitUntil([&] { return copies() >= 2; }, std::chrono::seconds(30));
    for (size_t i = 0; i < 8; ++i) {
        asked = i + 1;
        EXPECT_EQ(copier.take(i).result, CameraCopier::Result::Copied);
    }
    cameraCopySetPieceHook(nullptr);
    EXPECT_GE(pieces.load(), 8u);
    EXPECT_FALSE(tooFarAhead.load());
}

// --- Import by copy through qzlib.h ------------------------------------------------------------

class FileImportCopy : public test::FileImportTest {
protected:
    // The import completes once done: Ok when every chosen file was kept, else Failed.
    void importAll(const fs::path& from, Status expected = Status::Ok,
                   std::chrono::milliseconds guard = std::chrono::seconds(10)) {
        ImportFilesT files;
        files.source = from.string();
        ASSERT_EQ(request(test::requestMessage(files), guard), expected);
        // The worker runs jobs in order: a scan of an empty folder queued behind shows it is done.
        fs::create_directories(dir / "marker");
        scan(dir / "marker");
    }
    std::string stateOf(const fs::path& from, const std::string& key) const {
        return texts("SELECT state FROM import_objects WHERE source = '" + from.string() + "' AND key = '" + key + "'");
    }
    std::string keptPathOf(const std::string& name) const {
        return texts("SELECT path FROM renditions WHERE kind = 'original' AND camera_filename = '" + name + "'");
    }
};

TEST_F(FileImportCopy, FilesAroundAPieceAndOf100MbAreKeptByteExactWithTheirHashes) {
    const fs::path source = dir / "Shoot";
    std::vector<std::vector<uint8_t>> contents;
    for (const SizeCase& c : kSizes) {
        contents.push_back(randomBytes(c.size, static_cast<uint32_t>(contents.size() + 10)));
        writeBytes(source / ("IMG_" + std::to_string(contents.size()) + ".JPG"), contents.back());
    }
    ASSERT_EQ(scan(source), "done");
    importAll(source, Status::Failed, kLargeImportGuard);  // the empty file
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::string name = "IMG_" + std::to_string(i + 1) + ".JPG";
        SCOPED_TRACE(kSizes[i].name);
        if (contents[i].empty()) {
            // An empty file is no photo: it fails as one that cannot be read.
            EXPECT_EQ(stateOf(source, name), "failed");
            EXPECT_EQ(keptPathOf(name), "");
            EXPECT_EQ(logged("[WARNING] import: \"" + (source / name).string() + "\" could not be read"), 1u);
            continue;
        }
        EXPECT_EQ(stateOf(source, name), "imported");
        const std::string kept = keptPathOf(name);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(fs::path(kept).parent_path().parent_path(), photoFolder);
        EXPECT_EQ(test::readBytes(kept), contents[i]);
        EXPECT_EQ(texts("SELECT content_hash || ' ' || byte_size FROM renditions WHERE path = '" + kept + "'"),
                  sha256Hex(contents[i]) + " " + std::to_string(contents[i].size()));
    }
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos WHERE deleted_at = 0"), std::to_string(contents.size() - 1));
    EXPECT_TRUE(partialsUnder(photoFolder).empty());
}

TEST_F(FileImportCopy, PixelSizeAndThumbnailComeFromTheKeptFileEvenWhenTheyLieAtItsEnd) {
    // The sample JPEG with 8 MiB of application segments before its EXIF: its thumbnail and its
    // frame header lie far beyond the first pieces.
    const std::vector<uint8_t> sample = test::fixture("exif.jpg");
    std::vector<uint8_t> big(sample.begin(), sample.begin() + 2);
    constexpr size_t kSegment = 65'533;
    while (big.size() < 8 * kPiece) {
        big.insert(big.end(), {0xFF, 0xEF, uint8_t(kSegment >> 8), uint8_t(kSegment & 0xFF)});
        big.resize(big.size() + kSegment - 2, 'x');
    }
    big.insert(big.end(), sample.begin() + 2, sample.end());
    const fs::path source = dir / "Shoot";
    writeBytes(source / "small.jpg", sample);
    writeBytes(source / "big.jpg", big);
    ASSERT_EQ(scan(source), "done");
    importAll(source);
    EXPECT_EQ(stateOf(source, "big.jpg"), "imported");
    EXPECT_EQ(texts("SELECT width || 'x' || height FROM photos WHERE camera_filename = 'big.jpg'"),
              texts("SELECT width || 'x' || height FROM photos WHERE camera_filename = 'small.jpg'"));
    EXPECT_NE(texts("SELECT width FROM photos WHERE camera_filename = 'big.jpg'"), "0");
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "2"));
    // Both thumbnails are the same embedded picture.
    const std::string thumbnails = texts("SELECT r.path FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid"
                                         " WHERE r.kind = 'original-thumbnail' ORDER BY p.camera_filename");
    const size_t bar = thumbnails.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(test::readBytes(thumbnails.substr(0, bar)), test::readBytes(thumbnails.substr(bar + 1)));
}

// A stop never cuts a file: the file being copied when it comes is kept whole, and the files after
// it keep their states, with nothing of the copies made ahead of the run left behind.
TEST_F(FileImportCopy, AStopDuringAFileLetsItFinishAndLeavesTheRestAsTheyWere) {
    const fs::path source = dir / "Shoot";
    writeBytes(source / "a.jpg", randomBytes(1000, 1));
    writeBytes(source / "big.jpg", randomBytes(32 * kPiece, 2));
    writeBytes(source / "c.jpg", randomBytes(1000, 3));
    ASSERT_EQ(scan(source), "done");
    // Once a third of the big file is copied, the stop comes, as StopFileImport brings it.
    std::atomic<bool> stopped{false};
    cameraCopySetPieceHook([&](const fs::path& partial, uint64_t copied) {
        if (copied < 10 * kPiece || stopped.exchange(true))
            return;
        EXPECT_TRUE(fs::exists(partial));
        // The run has come to this file (the lanes copy ahead of it).
        EXPECT_TRUE(
            test::waitUntil([&] { return stateOf(source, "big.jpg") == "importing"; }, std::chrono::seconds(60)));
        cameraStopFileImport(String(source.string()));
    });
    // The stop waits inside the copy for the run to reach the file: the import outlasts that wait.
    importAll(source, Status::Cancelled, kLargeImportGuard);
    cameraCopySetPieceHook(nullptr);
    ASSERT_TRUE(stopped.load());
    EXPECT_EQ(stateOf(source, "a.jpg"), "imported");
    EXPECT_EQ(stateOf(source, "big.jpg"), "imported");
    EXPECT_EQ(test::readBytes(keptPathOf("big.jpg")), test::readBytes(source / "big.jpg"));
    EXPECT_EQ(stateOf(source, "c.jpg"), "new");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), "2");
    EXPECT_TRUE(partialsUnder(photoFolder).empty());
    // The next import brings the rest.
    importAll(source);
    EXPECT_EQ(stateOf(source, "c.jpg"), "imported");
    EXPECT_EQ(test::readBytes(keptPathOf("c.jpg")), test::readBytes(source / "c.jpg"));
}

TEST_F(FileImportCopy, WhenThePrimaryFailsItsCompanionLeavesNoPartialCopyEither) {
    const fs::path source = dir / "Shoot";
    copyFixture("raw-nikon.nef", source / "DSC_0042.NEF");
    copyFixture("nikon.jpg", source / "DSC_0042.JPG");
    ASSERT_EQ(scan(source), "done");
    fs::remove(source / "DSC_0042.NEF");
    importAll(source, Status::Failed);
    EXPECT_EQ(stateOf(source, "DSC_0042.NEF"), "failed");
    EXPECT_EQ(texts("SELECT failure FROM import_objects WHERE key = 'DSC_0042.NEF'"), "unreadable");
    EXPECT_EQ(stateOf(source, "DSC_0042.JPG"), "new");
    EXPECT_TRUE(!fs::exists(photoFolder) || test::filesUnder(photoFolder).empty());
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), "0");
}

// --- A disk that fills half-way through a file -------------------------------------------------
//
// The photo folder lies on a tmpfs of 12 MiB, mounted in a mount namespace of a user namespace of
// our own (`unshare --user --map-root-user --mount`), which needs no privilege where Debian allows
// unprivileged user namespaces (its default) and works as root too; the test re-runs itself in
// there. The disk then really fills: the copy fails with ENOSPC half-way through the file. Where
// no namespace can be made, the re-run instead gets a file-size limit of 12 MiB (RLIMIT_FSIZE,
// SIGXFSZ ignored), under which the copy fails with EFBIG half-way through the file the same way.

constexpr const char* kSmallDiskVariable = "QZ_TEST_SMALL_DISK";
constexpr uint64_t kSmallDisk = 12 * kPiece;

class FileImportDiskFull : public FileImportCopy {
protected:
    void SetUp() override {
        const char* mode = std::getenv(kSmallDiskVariable);
        m_child = mode != nullptr;
        if (!m_child)
            return;  // the parent only runs the child
        m_mode = mode;
        m_disk = dir / "disk";
        fs::create_directories(m_disk);
        if (m_mode == "tmpfs") {
            const std::string options = "size=" + std::to_string(kSmallDisk);
            ASSERT_EQ(mount("none", m_disk.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
            m_mounted = true;
        } else {
            std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
        }
        open(m_disk / "Photos");
    }
    // Under a file-size limit the disk "fills" only once the test has written its own files.
    void fillTheDisk() {
        if (m_mode != "fsize")
            return;
        const rlimit limit{kSmallDisk, RLIM_INFINITY};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0) << std::strerror(errno);
    }
    void TearDown() override {
        FileImportCopy::TearDown();
        if (m_mounted)
            umount2(m_disk.c_str(), MNT_DETACH);
    }

    // The parent's whole part: run the test in a child on a small disk and pass on its outcome.
    void runOnASmallDisk(bool onlyOnTmpfs = false) {
        const fs::path output = dir / "child.txt";
        const bool namespaces = test::mountNamespacesWork();
        if (onlyOnTmpfs && !namespaces)
            GTEST_SKIP() << "no user and mount namespace can be made here; the other test covers a full disk";
        const int status = namespaces
                               ? test::runCurrentTestInChild(test::kOwnMountNamespace, kSmallDiskVariable, "tmpfs", output)
                               : test::runCurrentTestInChild({}, kSmallDiskVariable, "fsize", output);
        RecordProperty("small_disk", namespaces ? "tmpfs in a user and mount namespace" : "file-size limit");
        EXPECT_EQ(status, 0) << test::readFile(output);
        EXPECT_NE(test::readFile(output).find("[  PASSED  ] 1 test"), std::string::npos) << test::readFile(output);
    }

    // Imports a small file, then a file larger than the disk, then a small one again: the large
    // one fails half-way and leaves nothing, and the space it took is free again for the next.
    void fillTheDiskHalfWayThroughAFile(const fs::path& source, uint64_t largeBytes) {
        const std::vector<uint8_t> small = randomBytes(100'000, 1);
        const std::vector<uint8_t> large = randomBytes(largeBytes, 2);
        writeBytes(source / "a.jpg", small);
        writeBytes(source / "big.jpg", large);
        writeBytes(source / "c.jpg", small);
        ASSERT_EQ(fs::file_size(source / "big.jpg"), largeBytes);
        fillTheDisk();
        ASSERT_EQ(scan(source), "done");
        const auto importOne = [&](const std::string& key) {
            ImportFilesT files;
            files.source = source.string();
            files.keys = {key};
            // The file that did not fit fails its request, which names the photo folder as full.
            const uint64_t id = qzSendRequest(test::requestMessage(files).data(), test::requestMessage(files).size());
            ASSERT_TRUE(recorder.waitForCompletion(id));
            const auto done = recorder.completionsOf(id);
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(done[0].status, key == "big.jpg" ? Status::Failed : Status::Ok);
            EXPECT_EQ(done[0].problem, key == "big.jpg" ? FolderProblem::Full : FolderProblem::None);
            EXPECT_EQ(done[0].text, key == "big.jpg" ? photoFolder.string() : "");
            fs::create_directories(dir / "marker");
            scan(dir / "marker");
        };
        std::atomic<uint64_t> mostCopied{0};
        cameraCopySetPieceHook([&](const fs::path& partial, uint64_t copied) {
            if (partial.parent_path().parent_path() == photoFolder && copied > mostCopied)
                mostCopied = copied;
        });
        importOne("a.jpg");
        importOne("big.jpg");
        const uint64_t reached = mostCopied;
        importOne("c.jpg");
        cameraCopySetPieceHook(nullptr);

        EXPECT_EQ(stateOf(source, "a.jpg"), "imported");
        EXPECT_EQ(stateOf(source, "big.jpg"), "failed");
        EXPECT_EQ(texts("SELECT failure FROM import_objects WHERE key = 'big.jpg'"), "folder-full");
        EXPECT_EQ(stateOf(source, "c.jpg"), "imported");
        // It failed half-way through: pieces of it had been written.
        EXPECT_GE(reached, kPiece);
        EXPECT_LT(reached, large.size());
        EXPECT_EQ(logged("[WARNING] camera 0: could not write photo to"), 1u);
        // No photo was made for it, and nothing of it is left under any name.
        EXPECT_EQ(texts("SELECT photo_uuid FROM import_objects WHERE key = 'big.jpg'"), "");
        EXPECT_EQ(texts("SELECT camera_filename FROM photos ORDER BY camera_filename"), "a.jpg|c.jpg");
        EXPECT_TRUE(partialsUnder(photoFolder).empty());
        std::vector<fs::path> expected{fs::path(keptPathOf("a.jpg")), fs::path(keptPathOf("c.jpg"))};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(test::filesUnder(photoFolder), expected);
        EXPECT_EQ(test::readBytes(keptPathOf("c.jpg")), small);
    }

    // Gives the small tmpfs room for everything.
    void freeTheSpace() {
        ASSERT_EQ(mount("none", m_disk.c_str(), nullptr, MS_REMOUNT, "size=256m"), 0) << std::strerror(errno);
    }

    bool m_child = false;
    std::string m_mode;
    fs::path m_disk;
    bool m_mounted = false;
};

// A folder larger than the disk: the files that did not fit fail, each with its line, and are new
// again, not imported and not deleted; once there is room, listing and importing again brings
// each file in exactly once.
TEST_F(FileImportDiskFull, FilesThatDidNotFitImportOnceWhenThereIsRoomAgain) {
    if (!m_child)
        return runOnASmallDisk(true);
    if (m_mode != "tmpfs")
        GTEST_SKIP() << "a file-size limit holds each file, not the disk";
    const fs::path source = dir / "Shoot";
    constexpr int kFiles = 8;  // 8 x 2.5 pieces: about twice the disk
    std::vector<std::vector<uint8_t>> contents;
    for (int i = 0; i < kFiles; ++i) {
        contents.push_back(randomBytes(kPiece * 5 / 2, static_cast<uint32_t>(i + 1)));
        writeBytes(source / ("IMG_" + std::to_string(i) + ".jpg"), contents.back());
    }
    const auto importAll = [&](Status expected) {
        ImportFilesT files;
        files.source = source.string();
        ASSERT_EQ(request(test::requestMessage(files)), expected);
        fs::create_directories(dir / "marker");
        scan(dir / "marker");
    };
    ASSERT_EQ(scan(source), "done");
    importAll(Status::Failed);
    const int failed = std::stoi(texts("SELECT COUNT(*) FROM import_objects WHERE state = 'failed'"));
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, kFiles);
    // Each says why: the photo folder was full, not that the file could not be read.
    EXPECT_EQ(texts("SELECT DISTINCT failure FROM import_objects WHERE state = 'failed'"), "folder-full");
    EXPECT_EQ(logged("[WARNING] camera 0: could not write photo to"), static_cast<size_t>(failed));
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), std::to_string(kFiles - failed));

    freeTheSpace();
    ASSERT_EQ(scan(source), "done");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM import_objects WHERE source = '" + source.string() + "' AND state = 'new'"),
              std::to_string(failed));
    importAll(Status::Ok);
    EXPECT_EQ(texts("SELECT COUNT(*) FROM import_objects WHERE source = '" + source.string() +
                    "' AND state = 'imported'"),
              std::to_string(kFiles));
    EXPECT_EQ(texts("SELECT COUNT(DISTINCT camera_filename) || ' ' || COUNT(*) FROM photos"),
              std::to_string(kFiles) + " " + std::to_string(kFiles));
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(test::readBytes(keptPathOf("IMG_" + std::to_string(i) + ".jpg")), contents[i]) << i;
    EXPECT_TRUE(partialsUnder(photoFolder).empty());
}

// The source on another disk: the lanes read, hash and write each piece (the kernel's copy does
// not cross file systems).
TEST_F(FileImportDiskFull, AFileFromAnotherDiskThatFillsTheDiskLeavesNoPartialFileAndNoPhoto) {
    if (!m_child)
        return runOnASmallDisk();
    fillTheDiskHalfWayThroughAFile(dir / "Shoot", kSmallDisk + 5 * kPiece);
}

// The source on the same disk: the kernel copies each piece, and the lane hashes it read back.
TEST_F(FileImportDiskFull, AFileFromTheSameDiskThatFillsItLeavesNoPartialFileAndNoPhoto) {
    if (!m_child)
        return runOnASmallDisk(true);
    if (m_mode != "tmpfs")
        GTEST_SKIP() << "a file-size limit would not let the source be written either";
    // The source takes room on the small disk too: the large file fits the disk once, not twice.
    fillTheDiskHalfWayThroughAFile(m_disk / "Card", 7 * kPiece);
}

}  // namespace
}  // namespace qz
