// Only the journal folder beside the library refusing writes, through qzlib.h: the folder lies on a
// tmpfs of the test's own (in a user and mount namespace; the test re-runs itself there), made
// read-only while the library and the photo folder take files. Every step that notes a file before
// placing it refuses and places nothing, so that a kill then leaves no file no row names; the data
// folder is said once and held until the journal folder itself takes files again; then the work
// goes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "folder/qzfolder_identity.h"
#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

enum class NotedWork { Frame, Import, Display, Delete };

struct RefusedCase {
    const char* name;
    NotedWork work;
};

constexpr RefusedCase kRefusedCases[] = {
    {"Frame", NotedWork::Frame},
    {"Import", NotedWork::Import},
    {"Display", NotedWork::Display},
    {"Delete", NotedWork::Delete},
};

class JournalRefusal : public FileImportTest, public testing::WithParamInterface<RefusedCase> {
protected:
    void SetUp() override {
        transportFlags = 2;  // a virtual camera, for the frames
        if (!m_disk.inChild())
            return;  // the parent only runs the child
        ASSERT_TRUE(m_disk.mount(dir / "unfinished"));
        open(dir / "Photos");
        copyFixture("nikon.jpg", source() / "DSC_0001.JPG");
        copyFixture("canon.jpg", source() / "IMG_0002.JPG");
    }
    void TearDown() override {
        if (m_disk.inChild())
            FileImportTest::TearDown();
    }

    fs::path source() const { return dir / "Shoot"; }

    std::vector<uint8_t> ask(NotedWork work) const {
        switch (work) {
        case NotedWork::Frame: {
            InjectPhotoT photo;
            photo.path = (fs::path(QZ_TEST_DATA_DIR) / "exif.jpg").string();
            return requestMessage(std::move(photo), m_camera);
        }
        case NotedWork::Import: {
            ImportFilesT files;
            files.source = source().string();
            return requestMessage(files);
        }
        case NotedWork::Display: {
            RequestDisplayT display;
            display.uuid = m_photo;
            return requestMessage(display);
        }
        case NotedWork::Delete: {
            DeletePhotoFilesT files;
            files.uuid = m_photo;
            return requestMessage(files);
        }
        }
        return {};
    }

    // Whether the work shows in the library and the photo folder.
    bool done(NotedWork work) const {
        switch (work) {
        case NotedWork::Frame:
            return texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == "2";
        case NotedWork::Import:
            return texts("SELECT COUNT(*) FROM import_objects WHERE state = 'imported'") == "2";
        case NotedWork::Display:
            return texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'") == "1";
        case NotedWork::Delete:
            return texts("SELECT COUNT(*) FROM renditions WHERE photo_uuid = '" + m_photo + "'") == "0" &&
                   std::ranges::none_of(m_files, [](const std::string& path) { return fs::exists(path); });
        }
        return false;
    }

    // The files of the photo folder (the folder's own marker aside), and the paths the rows name.
    std::vector<std::string> filesOnDisk() const {
        std::vector<std::string> files;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(photoFolder, error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error))
            if (entry->is_regular_file() && entry->path().filename() != kFolderMarkerName)
                files.push_back(entry->path().string());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::vector<std::string> namedByRows() const {
        std::vector<std::string> paths = split(texts("SELECT path FROM renditions WHERE path != ''"));
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // The data folder's words from the `from`th event on.
    std::vector<std::tuple<FolderProblem, std::string>> dataSaid(size_t from) const {
        std::vector<std::tuple<FolderProblem, std::string>> said;
        const std::vector<RecordedEvent> events = recorder.events();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].kind == EventKind::DataFolder)
                said.emplace_back(events[i].problem, events[i].text);
        return said;
    }

    PhotoDisk m_disk{"QZ_TEST_JOURNAL_REFUSAL", "4m"};
    uint32_t m_camera = 0;
    std::string m_photo;
    std::vector<std::string> m_files;  // the imported photo's files
};

TEST_P(JournalRefusal, EveryStepThatNotesAFileRefusesAndPlacesNothingTheDataFolderSaidOnce) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    const NotedWork work = GetParam().work;
    // One photo in the library with its thumbnail, the other file waiting in the listing.
    m_camera = attachedCamera();
    ASSERT_NE(m_camera, 0u);
    m_photo = importFirst(source(), "DSC_0001.JPG");
    ASSERT_FALSE(m_photo.empty());
    m_files = split(texts("SELECT path FROM renditions"));
    const std::vector<std::string> filesBefore = filesOnDisk();
    const std::string rowsBefore = texts("SELECT id || ' ' || path FROM renditions ORDER BY id");
    const size_t before = recorder.events().size();

    ASSERT_TRUE(m_disk.setReadOnly(true));
    const RecordedEvent asked = complete(ask(work));
    if (work == NotedWork::Display || work == NotedWork::Delete) {
        EXPECT_EQ(asked.status, Status::Failed);
        EXPECT_EQ(asked.problem, FolderProblem::ReadOnly);
        EXPECT_EQ(asked.text, dataFolder.string());
    }
    // Said once, as the data folder's, and held: no word that it takes files while the journal
    // folder refuses, however often the work is tried again meanwhile.
    using Said = std::vector<std::tuple<FolderProblem, std::string>>;
    const Said refused{{FolderProblem::ReadOnly, dataFolder.string()}};
    EXPECT_TRUE(waitUntil([&] { return !dataSaid(before).empty(); })) << "the refusal was never said";
    EXPECT_FALSE(waitUntil([&] { return dataSaid(before) != refused; }, std::chrono::seconds(3)))
        << testing::PrintToString(dataSaid(before));
    EXPECT_EQ(logged("could not note files being placed in \"" + (dataFolder / "unfinished").string() + "\""), 1u);
    for (const RecordedEvent& event : recorder.events())
        EXPECT_FALSE(event.kind == EventKind::PhotoFolder && event.problem != FolderProblem::None)
            << "the photo folder was blamed";
    // Nothing placed, no row written or dropped: a kill now leaves no file that no row names.
    EXPECT_FALSE(done(work));
    EXPECT_EQ(filesOnDisk(), filesBefore);
    EXPECT_EQ(texts("SELECT id || ' ' || path FROM renditions ORDER BY id"), rowsBefore);
    EXPECT_EQ(filesOnDisk(), namedByRows());

    // The journal folder takes files again: said once, and the work goes through (asked again
    // where it was refused to its asker; a frame waits on its camera and lands by itself).
    ASSERT_TRUE(m_disk.setReadOnly(false));
    EXPECT_TRUE(waitUntil([&] { return dataSaid(before).size() == 2; })) << testing::PrintToString(dataSaid(before));
    EXPECT_EQ(dataSaid(before), (Said{{FolderProblem::ReadOnly, dataFolder.string()}, {FolderProblem::None,
                                                                                        dataFolder.string()}}));
    if (work != NotedWork::Frame) {
        EXPECT_EQ(complete(ask(work)).status, Status::Ok);
    }
    EXPECT_TRUE(waitUntil([&] { return done(work); }));
    EXPECT_TRUE(waitUntil([&] { return filesOnDisk() == namedByRows(); }))
        << testing::PrintToString(filesOnDisk()) << "\n" << testing::PrintToString(namedByRows());
}

INSTANTIATE_TEST_SUITE_P(Each, JournalRefusal, testing::ValuesIn(kRefusedCases),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace qz::test
