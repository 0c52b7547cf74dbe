// A photo folder that could not be made when it was chosen, through qzlib.h: the host hears why at
// open, the watch makes the folder as soon as it can be and says it takes files, and once that folder
// goes it is missing like any other, never made again where it was. The read-only case lies on a
// tmpfs of the test's own (in a user and mount namespace; the test re-runs itself there).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// What kept the folder from being made when it was chosen.
enum class Blocked { ByAFileAbove, ByAFileInItsPlace, ByAReadOnlyDisk };

struct LateCase {
    const char* name;
    Blocked blocked;
    const char* saidAtOpen;  // the folder's problem, as named in qzlib's schema
};

constexpr LateCase kLateCases[] = {
    {"AFileAbove", Blocked::ByAFileAbove, "Missing"},
    {"AFileInItsPlace", Blocked::ByAFileInItsPlace, "Missing"},
    {"AReadOnlyDisk", Blocked::ByAReadOnlyDisk, "ReadOnly"},
};

class LateMadePhotoFolder : public FileImportTest, public testing::WithParamInterface<LateCase> {
protected:
    void SetUp() override {}  // each test opens the core once the folder is blocked

    bool onDisk() const { return GetParam().blocked == Blocked::ByAReadOnlyDisk; }
    fs::path blocker() const { return dir / "Blocker"; }
    fs::path photos() const {
        switch (GetParam().blocked) {
        case Blocked::ByAFileAbove:
            return blocker() / "Photos";
        case Blocked::ByAFileInItsPlace:
            return blocker();
        case Blocked::ByAReadOnlyDisk:
            return dir / "Disk" / "Photos";
        }
        return {};
    }

    void block() {
        if (onDisk()) {
            ASSERT_TRUE(m_disk.mount(dir / "Disk"));
            ASSERT_TRUE(m_disk.setReadOnly(true));
            return;
        }
        writeFile(blocker(), "not a folder");
    }
    void unblock() {
        if (onDisk()) {
            ASSERT_TRUE(m_disk.setReadOnly(false));
            return;
        }
        ASSERT_TRUE(fs::remove(blocker()));
    }
    // The problems said of the photo folder among the events, in order, by name.
    std::vector<std::string> said(const std::vector<RecordedEvent>& events) const {
        std::vector<std::string> problems;
        for (const RecordedEvent& event : events)
            if (event.kind == EventKind::PhotoFolder && event.device == 0 && event.text == photos().string())
                problems.emplace_back(EnumNameFolderProblem(event.problem));
        return problems;
    }
    std::vector<std::string> said() const { return said(recorder.events()); }
    bool saidSoFar(const std::vector<std::string>& expected) const {
        return recorder.waitFor([&](const auto& events) { return said(events) == expected; });
    }

    PhotoDisk m_disk{"QZ_TEST_LATE_MADE_FOLDER", "4m"};
};

INSTANTIATE_TEST_SUITE_P(Each, LateMadePhotoFolder, testing::ValuesIn(kLateCases),
                         [](const testing::TestParamInfo<LateCase>& param) { return std::string(param.param.name); });

TEST_P(LateMadePhotoFolder, IsMadeOnceItCanBeAndWhenItGoesIsMissingWithoutBeingMadeAgain) {
    if (onDisk() && !m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    const LateCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(block());
    ASSERT_NO_FATAL_FAILURE(open(photos()));
    EXPECT_TRUE(saidSoFar({c.saidAtOpen})) << testing::PrintToString(said());
    EXPECT_FALSE(fs::is_directory(photos()));

    ASSERT_NO_FATAL_FAILURE(unblock());
    EXPECT_TRUE(saidSoFar({c.saidAtOpen, "None"})) << testing::PrintToString(said());
    EXPECT_TRUE(fs::is_directory(photos()));

    ASSERT_GT(fs::remove_all(photos()), 0u);
    EXPECT_TRUE(saidSoFar({c.saidAtOpen, "None", "Missing"})) << testing::PrintToString(said());
    // Looked at again for seconds, it stays gone and said missing.
    EXPECT_FALSE(waitUntil([&] { return fs::exists(photos()) || said().size() > 3; }, std::chrono::seconds(3)))
        << testing::PrintToString(said());
}

}  // namespace
}  // namespace qz::test
