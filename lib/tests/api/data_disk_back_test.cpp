// The data folder's disk pulled from under the running core and plugged back, through qzlib.h. The
// library lies on a tmpfs of the test's own (in a user and mount namespace; the test re-runs itself
// there), under a VFS whose files opened on a disk that has left the folder answer I/O errors, as
// those of an unplugged disk do. Pulled, the disk's mount moves away and leaves the bare folder;
// plugged back, a fresh disk holding the same files is mounted there. While it is away every write
// fails naming the data folder and the host never hears that it takes files; once it is back the
// host hears so only after the library took a write, and every thread writes again without the core
// being opened anew.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/pulled_disk_vfs.h"
#include "support/requests.h"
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

    RecordedEvent complete(const std::vector<uint8_t>& message) {
        const uint64_t id = qzSendRequest(message.data(), message.size());
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(recorder.waitForCompletion(id, std::chrono::seconds(30)));
        const auto done = recorder.completionsOf(id);
        EXPECT_EQ(done.size(), 1u);
        return done.empty() ? RecordedEvent{} : done[0];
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
    ASSERT_EQ(scan(source()), "done");
    ImportFilesT one;
    one.source = source().string();
    one.keys = {"DSC_0001.JPG"};
    ASSERT_EQ(request(requestMessage(one)), Status::Ok);
    ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "1"));
    m_photo = texts("SELECT uuid FROM photos");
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

}  // namespace
}  // namespace qz::test
