// The library file's times or attributes changed by another program while the core runs, its bytes
// untouched (a touch, a copy tool restoring times, a chmod or chown, a reader, a hard link, the
// same bytes written over it): it is still the library. Writes go on, nothing is said or set aside,
// and the next start opens it with every photo.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/library_file_fixture.h"
#include "support/requests.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

bool setTimes(const fs::path& file, timespec accessed, timespec modified) {
    const timespec times[2] = {accessed, modified};
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

struct UntouchedBytesCase {
    const char* name;
    // Changes the file at `library` as another program does, its bytes left as they are.
    void (*change)(const fs::path& library);
};

const UntouchedBytesCase kUntouchedBytesCases[] = {
    {"Touched",
     [](const fs::path& library) { ASSERT_TRUE(setTimes(library, {0, UTIME_NOW}, {0, UTIME_NOW})); }},
    // A copy tool or a backup restoring the times the file had a day ago.
    {"TimesSetBack",
     [](const fs::path& library) {
         const timespec dayAgo{::time(nullptr) - 86'400, 0};
         ASSERT_TRUE(setTimes(library, dayAgo, dayAgo));
     }},
    // A disk that shows a write late, or sets times of its own.
    {"TimesSetAhead",
     [](const fs::path& library) {
         const timespec hourAhead{::time(nullptr) + 3'600, 0};
         ASSERT_TRUE(setTimes(library, hourAhead, hourAhead));
     }},
    {"ModeChanged", [](const fs::path& library) { ASSERT_EQ(::chmod(library.c_str(), 0600), 0); }},
    {"OwnerSetAgain", [](const fs::path& library) { ASSERT_EQ(::chown(library.c_str(), ::getuid(), ::getgid()), 0); }},
    // Its access time moved, whatever the disk's mount options say of reads.
    {"ReadByAnotherProgram",
     [](const fs::path& library) {
         ASSERT_FALSE(readFile(library).empty());
         ASSERT_TRUE(setTimes(library, {0, UTIME_NOW}, {0, UTIME_OMIT}));
     }},
    {"HardLinked",
     [](const fs::path& library) {
         ASSERT_EQ(::link(library.c_str(), (library.parent_path() / "linked.sqlite").c_str()), 0);
     }},
    // A copy of the very bytes it holds written over it in place, without emptying it first.
    {"WrittenOverWithItsOwnBytes",
     [](const fs::path& library) {
         const std::string bytes = readFile(library);
         const int file = ::open(library.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(file, 0);
         EXPECT_EQ(::pwrite(file, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         ::close(file);
     }},
};

class LibraryTouched : public LibraryFileTest, public testing::WithParamInterface<UntouchedBytesCase> {
protected:
    // Files beside the library that are set aside from it or keep the library in use.
    std::vector<std::string> setAsideOrKept() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dataFolder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("set-aside") != std::string::npos ||
                name.find("the library in use until") != std::string::npos)
                names.push_back(name);
        }
        return names;
    }
};

TEST_P(LibraryTouched, IsStillTheLibraryWritesGoOnAndTheNextStartHoldsEveryPhoto) {
    copyFixture("nikon.jpg", source() / "DSC_0001.JPG");
    copyFixture("canon.jpg", source() / "IMG_0002.JPG");
    ASSERT_NO_FATAL_FAILURE(importAll("2"));
    ASSERT_EQ(rate("DSC_0001.JPG", 2).status, Status::Ok);
    const size_t before = recorder.events().size();

    ASSERT_NO_FATAL_FAILURE(GetParam().change(library()));
    // Writes go on, each after a look at the file.
    EXPECT_EQ(rate("IMG_0002.JPG", 4).status, Status::Ok);
    copyFixture("exif.jpg", source() / "IMG_0003.JPG");
    ASSERT_NO_FATAL_FAILURE(importAll("3"));
    EXPECT_EQ(rate("IMG_0003.JPG", 5).status, Status::Ok);
    EXPECT_EQ(loggedSoFar("was written over in place"), 0u);
    EXPECT_EQ(loggedSoFar("is not the library"), 0u);
    const std::vector<RecordedEvent> events = recorder.events();
    for (size_t i = before; i < events.size(); ++i)
        if (events[i].kind == EventKind::DataFolder && events[i].problem != FolderProblem::None)
            ADD_FAILURE() << "the data folder said " << testing::PrintToString(events[i].problem);
    EXPECT_EQ(setAsideOrKept(), std::vector<std::string>{});

    close();
    EXPECT_EQ(setAsideOrKept(), std::vector<std::string>{});
    open(photoFolder);
    EXPECT_EQ(texts(kPhotosAndRatings), "DSC_0001.JPG=2|IMG_0002.JPG=4|IMG_0003.JPG=5");
    EXPECT_EQ(texts("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Each, LibraryTouched, testing::ValuesIn(kUntouchedBytesCases),
                         [](const testing::TestParamInfo<UntouchedBytesCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace qz::test
