// A folder import while the data folder (the library's own) runs out of room, through qzlib.h: the
// data folder and the photo folder each lie on a tmpfs of the test's own (the test re-runs itself
// in a user and mount namespace). Whatever the library refused, no object reads imported without a
// live photo whose original is on disk, no photo stands without its file, no copy lies without its
// row, and the run fails naming the data folder; once the folder has room (and after a reopening)
// the same import brings every file in exactly once, byte for byte. Twenty files stand for any
// number: each group of the run is one transaction, and twenty make one group as two hundred do.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDisksVariable = "QZ_TEST_DATA_FOLDER_IMPORT";
constexpr int kFiles = 20;

struct Case {
    const char* name;
    bool reference;     // the files are kept where they lie, each photo recorded by itself
    uint64_t roomLeft;  // what the data folder keeps free once filled: 0 is full before the import
};

constexpr Case kCases[] = {
    {"CopiedIntoAFullDataFolder", false, 0},
    {"CopiedWhileTheDataFolderFills", false, 96 << 10},
    {"ReferencedWhileTheDataFolderFills", true, 96 << 10},
};

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DataFolderImport : public FileImportTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        if (!m_photoDisk.inChild())
            return;  // the parent only runs the child
        ASSERT_TRUE(m_dataDisk.mount(dir / "Library"));
        ASSERT_TRUE(m_photoDisk.mount(dir / "Photos"));
        open(dir / "Photos", dir / "Library");
        // Each file its own: the same picture with its number after its end.
        const std::string picture = contentOf(fs::path(QZ_TEST_DATA_DIR) / "canon.jpg");
        fs::create_directories(source());
        for (int i = 1; i <= kFiles; ++i) {
            const std::string name = fmt::format("IMG_{:04}.JPG", i);
            std::ofstream(source() / name, std::ios::binary) << picture << "file " << i;
            m_contents[name] = contentOf(source() / name);
        }
    }
    void TearDown() override {
        if (m_photoDisk.inChild())
            FileImportTest::TearDown();
    }

    fs::path source() const { return dir / "Shoot"; }

    // Takes every block of the data folder but `room` bytes.
    void fillDataFolder(uint64_t room) {
        m_dataDisk.fill();
        const fs::path filler = dataFolder / "filler";
        fs::resize_file(filler, fs::file_size(filler) > room ? fs::file_size(filler) - room : 0);
    }

    RecordedEvent importAll() {
        ImportFilesT files;
        files.source = source().string();
        files.reference = GetParam().reference;
        const std::vector<uint8_t> message = requestMessage(files);
        // Ids count from 1 again after a reopening: only completions after the sending are its.
        const size_t from = recorder.events().size();
        const uint64_t id = qzSendRequest(message.data(), message.size());
        EXPECT_NE(id, 0u);
        const auto completions = [&](const std::vector<RecordedEvent>& events) {
            std::vector<RecordedEvent> found;
            for (size_t i = from; i < events.size(); ++i)
                if (events[i].kind == EventKind::CompletedRequest && events[i].request == id)
                    found.push_back(events[i]);
            return found;
        };
        EXPECT_TRUE(recorder.waitFor([&](const auto& events) { return !completions(events).empty(); },
                                     std::chrono::seconds(60)));
        const std::vector<RecordedEvent> done = completions(recorder.events());
        EXPECT_EQ(done.size(), 1u);
        return done.empty() ? RecordedEvent{} : done[0];
    }

    // Every object read imported names a live photo whose original lies on disk with the source
    // file's bytes; every live photo has its original on disk; every copy in the photo folder has
    // its row (a thumbnail only once `settled`: the rendition worker records what it wrote in
    // batches); the library is whole. Answers how many objects read imported.
    size_t expectNothingImportedWithoutItsFile(bool settled = false) {
        size_t imported = 0;
        const std::string rows = texts(
            "SELECT o.key || '>' || COALESCE((SELECT r.path FROM photos p JOIN renditions r ON r.photo_uuid = p.uuid"
            " AND r.kind = 'original' WHERE p.uuid = o.photo_uuid AND p.deleted_at = 0 AND p.files_deleted_at = 0),"
            " '') FROM import_objects o WHERE o.state = 'imported'");
        for (const std::string& row : split(rows)) {
            const std::string key = row.substr(0, row.find('>'));
            const std::string path = row.substr(row.find('>') + 1);
            ++imported;
            EXPECT_FALSE(path.empty()) << key << " reads imported without a live photo and its original";
            EXPECT_TRUE(!path.empty() && contentOf(path) == m_contents[key]) << key << " at " << path;
        }
        for (const std::string& path :
             split(texts("SELECT r.path FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid")))
            EXPECT_TRUE(fs::is_regular_file(path)) << path << " is recorded but not on disk";
        EXPECT_EQ(texts("SELECT COUNT(*) FROM photos p WHERE NOT EXISTS (SELECT 1 FROM renditions r"
                        " WHERE r.photo_uuid = p.uuid AND r.kind = 'original')"),
                  "0");
        const std::string recorded = "|" + texts("SELECT path FROM renditions") + "|";
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(photoFolder, error); !error && entry != fs::end(entry);
             entry.increment(error))
            if (entry->is_regular_file() && entry->path().filename().string().starts_with("TB_") &&
                (settled || entry->path().filename().string().find("-thumbnail") == std::string::npos)) {
                EXPECT_NE(recorded.find("|" + entry->path().string() + "|"), std::string::npos)
                    << entry->path() << " lies without its row";
            }
        EXPECT_EQ(texts("PRAGMA integrity_check"), "ok");
        return imported;
    }

    PhotoDisk m_dataDisk{kDisksVariable, "24m"};
    PhotoDisk m_photoDisk{kDisksVariable, "16m"};
    std::map<std::string, std::string> m_contents;  // each file's bytes, by key
};

TEST_P(DataFolderImport, NothingReadsImportedWithoutItsFileAndEveryFileArrivesOnceWhenThereIsRoom) {
    if (!m_photoDisk.inChild())
        return m_photoDisk.runTestInChild(dir / "child.txt");
    const Case& c = GetParam();
    ASSERT_EQ(scan(source()), "done");
    ASSERT_EQ(texts("SELECT COUNT(*) FROM import_objects WHERE state = 'new'"), std::to_string(kFiles));
    const size_t before = recorder.events().size();
    fillDataFolder(c.roomLeft);

    const RecordedEvent first = importAll();
    const size_t imported = expectNothingImportedWithoutItsFile();
    if (c.roomLeft == 0) {
        EXPECT_EQ(imported, 0u);
    }
    if (imported < size_t(kFiles)) {
        // The run says which folder kept it from being done, and so does the host's event.
        EXPECT_EQ(first.status, Status::Failed);
        EXPECT_EQ(first.problem, FolderProblem::Full);
        EXPECT_EQ(first.text, dataFolder.string());
        std::vector<FolderProblem> said;
        for (size_t i = before; i < recorder.events().size(); ++i)
            if (recorder.events()[i].kind == EventKind::DataFolder)
                said.push_back(recorder.events()[i].problem);
        EXPECT_EQ(said, std::vector<FolderProblem>{FolderProblem::Full});
    }

    // Once there is room the marks the library refused are written: nothing stays "importing".
    m_dataDisk.empty();
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) {
        return std::any_of(events.begin() + long(before), events.end(), [](const RecordedEvent& event) {
            return event.kind == EventKind::DataFolder && event.problem == FolderProblem::None;
        });
    }));
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM import_objects WHERE state = 'importing'", "0"));
    if (c.roomLeft == 0) {
        // The failures the library refused to mark are marked once it takes files, without a restart.
        EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM import_objects WHERE state = 'failed' AND failure = 'data-folder-full'",
                                std::to_string(kFiles)));
    }
    expectNothingImportedWithoutItsFile();

    // After a reopening, the same import brings in what is left: every file once, byte for byte.
    close();
    open(dir / "Photos", dir / "Library");
    EXPECT_EQ(scan(source()), "done");
    EXPECT_EQ(importAll().status, Status::Ok);
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", std::to_string(kFiles)));
    EXPECT_EQ(expectNothingImportedWithoutItsFile(true), size_t(kFiles))
        << texts("SELECT DISTINCT state || ':' || failure FROM import_objects");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), std::to_string(kFiles));
    EXPECT_EQ(texts("SELECT COUNT(DISTINCT camera_filename) FROM photos"), std::to_string(kFiles));
}

INSTANTIATE_TEST_SUITE_P(Each, DataFolderImport, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The marks of a run the full data folder refused keep their own reasons, and are written once it
// takes files, without a restart: the file that could not be read reads "unreadable", the files
// whose records were refused name the data folder, none reads "importing" or "other".
class DataFolderRefusedMarks : public DataFolderImport {};

INSTANTIATE_TEST_SUITE_P(Each, DataFolderRefusedMarks, testing::Values(Case{"Referenced", true, 0}),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST_P(DataFolderRefusedMarks, EachKeepsItsReasonAndIsWrittenOnceTheFolderTakesFiles) {
    if (!m_photoDisk.inChild())
        return m_photoDisk.runTestInChild(dir / "child.txt");
    ASSERT_EQ(scan(source()), "done");
    fs::remove(source() / "IMG_0001.JPG");  // listed, then gone: it cannot be read
    fillDataFolder(0);
    EXPECT_EQ(importAll().status, Status::Failed);
    m_dataDisk.empty();

    const auto marks = [&] {
        return split(texts("SELECT key || ':' || state || ':' || failure FROM import_objects ORDER BY key"));
    };
    EXPECT_TRUE(waitUntil([&] { return marks().front() == "IMG_0001.JPG:failed:unreadable"; })) << marks().front();
    const std::vector<std::string> written = marks();
    for (const std::string& mark : written) {
        if (!mark.starts_with("IMG_0001.JPG")) {
            EXPECT_TRUE(mark.ends_with(":imported:") || mark.ends_with(":failed:data-folder-full")) << mark;
        }
    }
    EXPECT_LT(std::count_if(written.begin(), written.end(),
                            [](const std::string& mark) { return mark.ends_with(":imported:"); }),
              kFiles - 1)
        << "the full folder refused nothing";
}

}  // namespace
}  // namespace qz::test
