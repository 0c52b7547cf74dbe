// The data folder's disk pulled from under the running core and plugged back, through qzlib.h. The
// library lies on a tmpfs of the test's own (in a user and mount namespace; the test re-runs itself
// there), under a VFS whose files opened on a disk that has left the folder answer I/O errors, as
// those of an unplugged disk do. Pulled, the disk's mount moves away and leaves the bare folder;
// plugged back, a fresh disk holding the same files is mounted there. While it is away every write
// fails naming the data folder and the host never hears that it takes files; once it is back the
// host hears so only after the library took a write, and every thread writes again without the core
// being opened anew. A dead disk answers in more ways than I/O errors (reads short or zeroed, which
// SQLite reads as a malformed library): whichever it answers, the data folder is the one said.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/pulled_disk_vfs.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

class DataDiskBack : public FileImportTest {
protected:
    void SetUp() override {
        if (!m_disk.inChild())
            return;  // the parent only runs the child
        ASSERT_TRUE(m_disk.mount(dir / "Library"));
        installPulledDiskVfs(dir / "Library");
        open(dir / "Photos", dir / "Library");
        copyFixture("nikon.jpg", source() / "DSC_0001.JPG");
        copyFixture("canon.jpg", source() / "IMG_0002.JPG");
    }
    void TearDown() override {
        if (m_disk.inChild())
            FileImportTest::TearDown();
    }

    fs::path source() const { return dir / "Shoot"; }
    fs::path away() const { return dir / "Away"; }
    std::string quoted(std::string_view text) const { return "'" + std::string(text) + "'"; }

    // The disk's mount moves away: files opened on it fail, and the bare folder is left.
    void pull() {
        fs::create_directories(away());
        ASSERT_EQ(::mount(dataFolder.c_str(), away().c_str(), nullptr, MS_MOVE, nullptr), 0) << std::strerror(errno);
    }
    // A fresh disk at the folder with the files the old one held; the old one goes for good.
    void plugBack() {
        ASSERT_EQ(::mount("none", dataFolder.c_str(), "tmpfs", 0, "size=24m"), 0) << std::strerror(errno);
        fs::copy(away(), dataFolder, fs::copy_options::recursive);
        ASSERT_EQ(::umount2(away().c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }

    // The first column of every row, joined by "|", read on a connection of its own opened now (the
    // fixture's is on the disk that went); "-" when the library cannot be read.
    std::string read(const std::string& sql) const {
        sqlite3* db = nullptr;
        std::string joined = "-";
        if (sqlite3_open_v2((dataFolder / "tambri_db.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                joined.clear();
                int step = SQLITE_ROW;
                while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
                    const auto* text = sqlite3_column_text(statement, 0);
                    joined += (joined.empty() ? "" : "|") + std::string(text ? reinterpret_cast<const char*>(text) : "");
                }
                if (step != SQLITE_DONE)
                    joined = "-";
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db);
        return joined;
    }

    std::vector<uint8_t> rating(uint8_t stars) {
        SetRatingT rating;
        rating.uuid = m_photo;
        rating.rating = stars;
        return requestMessage(rating);
    }
    std::vector<uint8_t> tag(const std::string& text) {
        AddTagT tag;
        tag.target = TagOn::Photo;
        tag.target_uuid = m_photo;
        tag.tag = text;
        return requestMessage(tag);
    }
    std::vector<uint8_t> importAll() {
        ImportFilesT files;
        files.source = source().string();
        return requestMessage(files);
    }

    // The data folder's reports among the events from the `from`th on, as (problem, folder).
    static std::vector<std::tuple<FolderProblem, std::string>> dataReports(const std::vector<RecordedEvent>& events,
                                                                           size_t from) {
        std::vector<std::tuple<FolderProblem, std::string>> seen;
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].kind == EventKind::DataFolder)
                seen.emplace_back(events[i].problem, events[i].text);
        return seen;
    }
    static bool saidTakesFiles(const std::vector<RecordedEvent>& events, size_t from) {
        for (const auto& [problem, folder] : dataReports(events, from))
            if (problem == FolderProblem::None)
                return true;
        return false;
    }

    PhotoDisk m_disk{"QZ_TEST_DATA_DISK_BACK", "24m"};
    std::string m_photo;
};

TEST_F(DataDiskBack, WritesFailNamingTheDataFolderWhileItsDiskIsAwayAndGoThroughOnceItIsBackWithoutReopening) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    // One photo in the library, its thumbnail made; the other waits in the listing.
    m_photo = importFirst(source(), "DSC_0001.JPG");
    ASSERT_FALSE(m_photo.empty());
    ASSERT_EQ(complete(rating(2)).status, Status::Ok);
    const size_t before = recorder.events().size();

    ASSERT_NO_FATAL_FAILURE(pull());
    // Each write fails naming the data folder, missing as its disk is; so does the import, on the
    // file-import worker's connection.
    for (const std::vector<uint8_t>& message : {rating(3), tag("kept"), importAll()}) {
        const RecordedEvent failed = complete(message);
        EXPECT_EQ(failed.status, Status::Failed);
        EXPECT_EQ(failed.problem, FolderProblem::Missing);
        EXPECT_EQ(failed.text, dataFolder.string());
    }
    using Reports = std::vector<std::tuple<FolderProblem, std::string>>;
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) {
        return dataReports(events, before) == Reports{{FolderProblem::Missing, dataFolder.string()}};
    })) << testing::PrintToString(dataReports(recorder.events(), before));
    // The bare folder takes a probe file, but holds no library: the folder is not said to take
    // files, however long it is looked at.
    EXPECT_FALSE(waitUntil([&] { return saidTakesFiles(recorder.events(), before); }, std::chrono::seconds(4)))
        << testing::PrintToString(dataReports(recorder.events(), before));

    ASSERT_NO_FATAL_FAILURE(plugBack());
    // Said within seconds, and only once the library took a write: the next writes go through, on
    // every thread, with the same core.
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) { return saidTakesFiles(events, before); },
                                 std::chrono::seconds(10)))
        << testing::PrintToString(dataReports(recorder.events(), before));
    EXPECT_EQ(complete(rating(3)).status, Status::Ok);
    EXPECT_EQ(complete(tag("kept")).status, Status::Ok);
    EXPECT_EQ(read("SELECT rating FROM ratings WHERE photo_uuid = '" + m_photo + "'"), "3");
    EXPECT_EQ(read("SELECT COUNT(*) FROM tags WHERE tag = 'kept'"), "1");
    EXPECT_EQ(complete(importAll()).status, Status::Ok);
    EXPECT_TRUE(waitUntil([&] {
        return read("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'") == "2";
    })) << read("SELECT kind FROM renditions");
    EXPECT_EQ(dataReports(recorder.events(), before).back(), std::make_tuple(FolderProblem::None, dataFolder.string()));
    EXPECT_EQ(read("PRAGMA integrity_check"), "ok");
}

enum class Work { Listing, Import, Frame, Rating, Delete };

struct DeadCase {
    const char* name;
    DeadDiskAnswer answer;
    Work work;
    // The disk is pulled and plugged back before the work is asked: nothing saw it go, and the
    // files the library has open are the dead disk's.
    bool backUnseen = false;
};

constexpr DeadCase kDeadCases[] = {
    {"ListingIoErrors", DeadDiskAnswer::IoErrors, Work::Listing},
    {"ListingShortReads", DeadDiskAnswer::ShortReads, Work::Listing},
    {"ListingZeroedReads", DeadDiskAnswer::ZeroedReads, Work::Listing},
    {"ImportIoErrors", DeadDiskAnswer::IoErrors, Work::Import},
    {"ImportShortReads", DeadDiskAnswer::ShortReads, Work::Import},
    {"ImportZeroedReads", DeadDiskAnswer::ZeroedReads, Work::Import},
    {"FrameIoErrors", DeadDiskAnswer::IoErrors, Work::Frame},
    {"FrameShortReads", DeadDiskAnswer::ShortReads, Work::Frame},
    {"FrameZeroedReads", DeadDiskAnswer::ZeroedReads, Work::Frame},
    {"RatingIoErrors", DeadDiskAnswer::IoErrors, Work::Rating},
    {"RatingShortReads", DeadDiskAnswer::ShortReads, Work::Rating},
    {"RatingZeroedReads", DeadDiskAnswer::ZeroedReads, Work::Rating},
    {"DeleteIoErrors", DeadDiskAnswer::IoErrors, Work::Delete},
    {"DeleteShortReads", DeadDiskAnswer::ShortReads, Work::Delete},
    {"DeleteZeroedReads", DeadDiskAnswer::ZeroedReads, Work::Delete},
    {"RatingBackUnseen", DeadDiskAnswer::IoErrors, Work::Rating, true},
    {"ImportBackUnseen", DeadDiskAnswer::ZeroedReads, Work::Import, true},
};

// The same disk, dead in each of the ways it may answer, under each kind of work.
class DeadDataDisk : public DataDiskBack, public testing::WithParamInterface<DeadCase> {
protected:
    void SetUp() override {
        transportFlags = 2;  // a virtual camera, for the frames
        DataDiskBack::SetUp();
    }

    fs::path more() const { return dir / "More"; }

    // What the work asks for; a frame is handed to the camera, whose injection completes at once.
    std::vector<uint8_t> ask(Work work) {
        switch (work) {
        case Work::Listing: {
            ScanFilesT listing;
            listing.source = more().string();
            return requestMessage(listing);
        }
        case Work::Import:
            return importAll();
        case Work::Frame: {
            InjectPhotoT photo;
            photo.path = (fs::path(QZ_TEST_DATA_DIR) / "exif.jpg").string();
            return requestMessage(std::move(photo), m_camera);
        }
        case Work::Rating:
            return rating(3);
        case Work::Delete: {
            DeletePhotoFilesT files;
            files.uuid = m_photo;
            return requestMessage(files);
        }
        }
        return {};
    }

    // Whether the work shows in the library, read afresh.
    bool done(Work work) const {
        switch (work) {
        case Work::Listing:
            return read("SELECT state || ' ' || objects FROM import_sources WHERE source = " + quoted(more().string())) ==
                   "done 1";
        case Work::Import:
            return read("SELECT COUNT(*) FROM import_objects WHERE state = 'imported'") == "2";
        case Work::Frame:
            return read("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == "2";
        case Work::Rating:
            return read("SELECT rating FROM ratings WHERE photo_uuid = " + quoted(m_photo)) == "3";
        case Work::Delete:
            return read("SELECT COUNT(*) FROM renditions WHERE photo_uuid = " + quoted(m_photo)) == "0" &&
                   std::ranges::none_of(m_files, [](const std::string& path) { return fs::exists(path); });
        }
        return false;
    }

    uint32_t m_camera = 0;
    std::vector<std::string> m_files;  // the imported photo's files
};

TEST_P(DeadDataDisk, TheWorkFailsNamingTheDataFolderAndIsDoneOnceItsDiskIsBackWithoutReopening) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    const DeadCase& c = GetParam();
    // One photo in the library with its thumbnail, the other file waiting in the listing; a
    // session open for the camera's frames; a folder not listed yet.
    m_camera = attachedCamera();
    ASSERT_NE(m_camera, 0u);
    ASSERT_EQ(request(requestMessage(OpenSessionT{})), Status::Ok);
    m_photo = importFirst(source(), "DSC_0001.JPG");
    ASSERT_FALSE(m_photo.empty());
    m_files = split(texts("SELECT path FROM renditions"));
    copyFixture("plain.jpg", more() / "DSC00003.JPG");
    const size_t before = recorder.events().size();

    setDeadDiskAnswer(c.answer);
    ASSERT_NO_FATAL_FAILURE(pull());
    if (c.backUnseen) {
        ASSERT_NO_FATAL_FAILURE(plugBack());
    }
    const RecordedEvent asked = complete(ask(c.work));
    if (c.work == Work::Frame) {
        // The frame is the camera's to keep: it waits on the camera, the data folder said, never
        // the photo folder.
        EXPECT_EQ(asked.status, Status::Ok);
        EXPECT_GT(logged("could not be kept - the data folder \"" + dataFolder.string() + "\" is missing"), 0u);
        EXPECT_EQ(loggedSoFar("could not be kept - the photo folder"), 0u);
        EXPECT_EQ(loggedSoFar("is left on the camera - the photo folder"), 0u);
    } else {
        EXPECT_EQ(asked.status, Status::Failed);
        EXPECT_EQ(asked.problem, FolderProblem::Missing);
        EXPECT_EQ(asked.text, dataFolder.string());
    }
    // Said once, as missing, and never said to take files while it is away.
    using Reports = std::vector<std::tuple<FolderProblem, std::string>>;
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) {
        return dataReports(events, before).size() >= 1 &&
               dataReports(events, before)[0] == std::make_tuple(FolderProblem::Missing, dataFolder.string());
    })) << testing::PrintToString(dataReports(recorder.events(), before));
    if (!c.backUnseen) {
        EXPECT_FALSE(waitUntil([&] { return dataReports(recorder.events(), before).size() > 1; },
                               std::chrono::seconds(2)))
            << testing::PrintToString(dataReports(recorder.events(), before));
    }
    for (const RecordedEvent& event : recorder.events()) {
        if (event.kind == EventKind::PhotoFolder) {
            EXPECT_EQ(event.problem, FolderProblem::None) << "the photo folder was blamed";
        }
    }
    if (!c.backUnseen) {
        EXPECT_FALSE(done(c.work));
    }
    if (c.work == Work::Delete) {
        for (const std::string& path : m_files)
            EXPECT_TRUE(fs::exists(path)) << "deleted while its row stands: " << path;
    }

    if (!c.backUnseen) {
        ASSERT_NO_FATAL_FAILURE(plugBack());
    }
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) { return saidTakesFiles(events, before); },
                                 std::chrono::seconds(10)))
        << testing::PrintToString(dataReports(recorder.events(), before));
    // Back: the frame lands by itself; any other work is done when asked again, with the same core.
    if (c.work != Work::Frame) {
        EXPECT_EQ(complete(ask(c.work)).status, Status::Ok);
    }
    EXPECT_TRUE(waitUntil([&] { return done(c.work); }, std::chrono::seconds(15)));
    EXPECT_EQ(dataReports(recorder.events(), before),
              (Reports{{FolderProblem::Missing, dataFolder.string()}, {FolderProblem::None, dataFolder.string()}}));
    EXPECT_EQ(read("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Each, DeadDataDisk, testing::ValuesIn(kDeadCases),
                         [](const testing::TestParamInfo<DeadCase>& param) { return std::string(param.param.name); });

// What stands at the library's path while the core runs, in place of the library it opened.
enum class StandIn {
    // The data disk pulled and a copy of it taken earlier mounted at the folder.
    OlderCopyOnADisk,
    // A backup of the library file restored over it: the same path, another file on the same disk.
    BackupRestoredOverIt,
    // A file that cannot be reached (a link to itself): missing, not a folder that cannot be written.
    UnreachableFile,
};

struct StandInCase {
    const char* name;
    StandIn standIn;
    FolderProblem said;
    // What the library wrote after the copy was taken: a session (a transaction of several
    // statements), else a rating (one statement on its own).
    bool sessionAfterCopy = false;
    // The copy then written on past the library in use (its generation the larger): another library,
    // or this one written elsewhere, which is no more the library in use than an older copy.
    bool writtenFurther = false;
};

constexpr StandInCase kStandInCases[] = {
    {"OlderCopyOnADisk", StandIn::OlderCopyOnADisk, FolderProblem::OtherLibrary},
    {"OlderCopyOnADiskBehindASession", StandIn::OlderCopyOnADisk, FolderProblem::OtherLibrary, true},
    {"CopyWrittenFurtherOnADisk", StandIn::OlderCopyOnADisk, FolderProblem::OtherLibrary, false, true},
    {"BackupRestoredOverIt", StandIn::BackupRestoredOverIt, FolderProblem::OtherLibrary, true},
    {"UnreachableFile", StandIn::UnreachableFile, FolderProblem::Missing},
};

// Something else at the library's path while the core runs: it is said as the data folder's
// trouble, nothing is written into it (its files stay as they were, and a disk holding it unmounts),
// and once the library the core opened stands there again it is taken up and what waited lands.
class LibraryStandIn : public DataDiskBack, public testing::WithParamInterface<StandInCase> {
protected:
    void SetUp() override {
        transportFlags = 2;  // a virtual camera, for a frame that waits
        DataDiskBack::SetUp();
    }

    fs::path library() const { return dataFolder / "tambri_db.sqlite"; }
    fs::path older() const { return dir / "Older"; }
    fs::path keptAside() const { return dataFolder / "kept.sqlite"; }

    std::vector<uint8_t> frame() {
        InjectPhotoT photo;
        photo.path = (fs::path(QZ_TEST_DATA_DIR) / "exif.jpg").string();
        return requestMessage(std::move(photo), m_camera);
    }

    // The stand-in's files, as bytes, to see that nothing was written into them.
    std::vector<std::string> standInFiles(StandIn standIn) const {
        if (standIn == StandIn::UnreachableFile)
            return {};
        std::vector<std::string> files{readFile(library())};
        if (standIn == StandIn::OlderCopyOnADisk && fs::exists(dataFolder / "tambri_db.sqlite-wal"))
            files.push_back(readFile(dataFolder / "tambri_db.sqlite-wal"));
        return files;
    }

    void putInPlace(StandIn standIn) {
        switch (standIn) {
        case StandIn::OlderCopyOnADisk:
            ASSERT_NO_FATAL_FAILURE(pull());
            ASSERT_EQ(::mount("none", dataFolder.c_str(), "tmpfs", 0, "size=24m"), 0) << std::strerror(errno);
            fs::copy(older(), dataFolder, fs::copy_options::recursive);
            return;
        case StandIn::BackupRestoredOverIt:
            ASSERT_EQ(::link(library().c_str(), keptAside().c_str()), 0) << std::strerror(errno);
            fs::copy_file(older() / "tambri_db.sqlite", dataFolder / "restored.tmp");
            fs::rename(dataFolder / "restored.tmp", library());
            return;
        case StandIn::UnreachableFile:
            ASSERT_EQ(::link(library().c_str(), keptAside().c_str()), 0) << std::strerror(errno);
            fs::remove(library());
            fs::create_symlink("tambri_db.sqlite", library());
            return;
        }
    }

    // Has the library file stand a thousand writes past the generation `inUse`.
    static void writeFurther(const fs::path& file, int64_t inUse) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        const auto further = static_cast<int32_t>(static_cast<uint32_t>(inUse) + 1000);
        EXPECT_EQ(sqlite3_exec(db, ("PRAGMA application_id = " + std::to_string(further) + ";").c_str(), nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        int keepLog = 1;  // its log stays as the copy's did, for a reader to open as it is
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keepLog);
        sqlite3_close_v2(db);
    }

    void putBack(StandIn standIn) {
        if (standIn == StandIn::OlderCopyOnADisk) {
            // Nothing of the core holds the copy open: its disk unmounts as it is (at the latest
            // once the data folder's look of each second, which reads it, is over).
            ASSERT_TRUE(waitUntil([&] { return ::umount2(dataFolder.c_str(), 0) == 0; })) << std::strerror(errno);
            ASSERT_NO_FATAL_FAILURE(plugBack());
            return;
        }
        fs::rename(keptAside(), library());
    }

    uint32_t m_camera = 0;
};

TEST_P(LibraryStandIn, IsSaidAndLeftAsItIsAndTheLibraryIsTakenUpOnceItStandsThereAgain) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    const StandInCase& c = GetParam();
    m_camera = attachedCamera();
    ASSERT_NE(m_camera, 0u);
    ASSERT_EQ(request(requestMessage(OpenSessionT{})), Status::Ok);
    m_photo = importFirst(source(), "DSC_0001.JPG");
    ASSERT_FALSE(m_photo.empty());
    ASSERT_EQ(complete(rating(2)).status, Status::Ok);
    // A copy of the library as it stands now; then the library moves on past it.
    fs::copy(dataFolder, older(), fs::copy_options::recursive);
    if (c.sessionAfterCopy) {
        ASSERT_EQ(request(requestMessage(OpenSessionT{})), Status::Ok);
    } else {
        ASSERT_EQ(complete(rating(3)).status, Status::Ok);
    }
    if (c.writtenFurther) {
        ASSERT_NO_FATAL_FAILURE(writeFurther(older() / "tambri_db.sqlite", std::stoll(read("PRAGMA application_id"))));
    }
    const size_t before = recorder.events().size();

    ASSERT_NO_FATAL_FAILURE(putInPlace(c.standIn));
    const std::vector<std::string> standIn = standInFiles(c.standIn);
    // The next write finds it, or the look at the data folder once its disk went.
    const RecordedEvent first = complete(rating(4));
    EXPECT_EQ(first.status, Status::Failed);
    EXPECT_EQ(first.text, dataFolder.string());
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) {
        for (const auto& [problem, folder] : dataReports(events, before))
            if (problem == c.said && folder == dataFolder.string())
                return true;
        return false;
    })) << testing::PrintToString(dataReports(recorder.events(), before));
    // Every write now fails naming it; a frame waits on the camera.
    const RecordedEvent refused = complete(rating(4));
    EXPECT_EQ(refused.status, Status::Failed);
    EXPECT_EQ(refused.problem, c.said);
    EXPECT_EQ(refused.text, dataFolder.string());
    EXPECT_EQ(complete(importAll()).status, Status::Failed);
    EXPECT_EQ(complete(frame()).status, Status::Ok);
    EXPECT_TRUE(waitUntil([&] { return logged("could not be kept - the data folder") > 0; }));
    // However long it stands there, it is not taken up, and nothing is written into it.
    EXPECT_FALSE(waitUntil([&] { return saidTakesFiles(recorder.events(), before); }, std::chrono::seconds(3)))
        << testing::PrintToString(dataReports(recorder.events(), before));
    EXPECT_TRUE(standInFiles(c.standIn) == standIn) << "written into the library's stand-in";
    for (const auto& [problem, folder] : dataReports(recorder.events(), before))
        EXPECT_TRUE(problem == FolderProblem::Missing || problem == c.said) << testing::PrintToString(problem);

    // The library it opened stands there again: taken up, and what waited lands.
    ASSERT_NO_FATAL_FAILURE(putBack(c.standIn));
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) { return saidTakesFiles(events, before); },
                                 std::chrono::seconds(10)))
        << testing::PrintToString(dataReports(recorder.events(), before));
    EXPECT_EQ(complete(rating(4)).status, Status::Ok);
    EXPECT_EQ(read("SELECT rating FROM ratings WHERE photo_uuid = " + quoted(m_photo)), "4");
    EXPECT_EQ(complete(importAll()).status, Status::Ok);
    EXPECT_TRUE(waitUntil([&] { return read("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == "3"; },
                          std::chrono::seconds(15)))
        << read("SELECT kind FROM renditions");
    EXPECT_EQ(std::get<0>(dataReports(recorder.events(), before).back()), FolderProblem::None);
    EXPECT_EQ(read("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Each, LibraryStandIn, testing::ValuesIn(kStandInCases),
                         [](const testing::TestParamInfo<StandInCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qz::test
