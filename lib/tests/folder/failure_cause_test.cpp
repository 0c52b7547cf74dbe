// Which folder work is given up for when the work met no cause of its own (a copy stopped, a flush
// that failed): the photo folder gone now, else the cause the work met, else the photo folder the
// watch holds unusable (full or read-only), else the data folder it holds; none when no folder is
// in trouble.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>

#include "folder/qzfolder_reason.h"
#include "folder/qzfolder_watch.h"
#include "support/dm_fixture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

struct CauseCase {
    const char* name;
    int photoError;  // the photo folder held unusable for it (0: takes files)
    int dataError;   // the data folder, likewise
    bool photoGone;
    bool metData;  // the work met the data folder's lack of room itself
    std::optional<WatchedFolder> folder;  // blamed (none: no folder)
    FolderProblem problem;
};
void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

constexpr CauseCase kCauses[] = {
    {"Nothing", 0, 0, false, false, std::nullopt, FolderProblem::None},
    {"PhotoFull", ENOSPC, 0, false, false, WatchedFolder::Photo, FolderProblem::Full},
    {"PhotoReadOnly", EROFS, 0, false, false, WatchedFolder::Photo, FolderProblem::ReadOnly},
    {"DataFull", 0, ENOSPC, false, false, WatchedFolder::Data, FolderProblem::Full},
    // The photo folder is the work's own: held unusable, it goes before the data folder.
    {"PhotoReadOnlyDataFull", EROFS, ENOSPC, false, false, WatchedFolder::Photo, FolderProblem::ReadOnly},
    {"PhotoFullDataFull", ENOSPC, ENOSPC, false, false, WatchedFolder::Photo, FolderProblem::Full},
    // What the work met goes before what the watch holds, but not before the photo folder gone.
    {"MetDataPhotoFull", ENOSPC, 0, false, true, WatchedFolder::Data, FolderProblem::Full},
    {"PhotoGoneHeldFull", ENOSPC, 0, true, true, WatchedFolder::Photo, FolderProblem::Missing},
};

class FailureCause : public test::DmTest, public testing::WithParamInterface<CauseCase> {
protected:
    void TearDown() override {
        folderWatchClose();
        test::DmTest::TearDown();
    }
    test::TempDir folders;
};

INSTANTIATE_TEST_SUITE_P(Each, FailureCause, testing::ValuesIn(kCauses),
                         [](const testing::TestParamInfo<CauseCase>& param) { return std::string(param.param.name); });

// Holds the folders as the case says and answers the cause of a failure that met `met`, or nothing
// when the watch let a hold go before the cause was read: each hold wakes the watch, which looks
// at the folder at once and finds room on a disk that has it.
std::optional<std::optional<FolderCause>> causeWhileHeld(const CauseCase& c, const fs::path& photos,
                                                         const std::optional<FolderCause>& met) {
    if (c.photoError != 0 && folderWatchWriteFailed(WatchedFolder::Photo, c.photoError, 0) == FolderProblem::None)
        return std::nullopt;
    if (c.dataError != 0 && folderWatchWriteFailed(WatchedFolder::Data, c.dataError, 0) == FolderProblem::None)
        return std::nullopt;
    folderTakeCause();  // the holding writes' own; the work given up met none of them
    if (c.photoGone)
        fs::rename(photos, photos.parent_path() / "Photos (old)");
    std::optional<FolderCause> cause = folderCauseOfFailure(met);
    const bool held = (c.photoError == 0 || folderWatchProblem(WatchedFolder::Photo) != FolderProblem::None) &&
                      (c.dataError == 0 || folderWatchProblem(WatchedFolder::Data) != FolderProblem::None);
    if (!held)
        return std::nullopt;
    return cause;
}

TEST_P(FailureCause, IsThePhotoFolderGoneThenTheWorksOwnThenAFolderHeldUnusable) {
    const CauseCase& c = GetParam();
    const fs::path photos = folders.path() / "Photos";
    folderWatchOpen(String(photos.string()), String(folders.path().string()));
    std::optional<FolderCause> met;
    if (c.metData)
        met = FolderCause{WatchedFolder::Data, String(folders.path().string()), FolderProblem::Full, 0};
    // On a busy machine the watch may look between the holds and the cause: the case is held again.
    std::optional<std::optional<FolderCause>> seen;
    for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
        if (c.photoGone && fs::exists(folders.path() / "Photos (old)"))
            fs::rename(folders.path() / "Photos (old)", photos);
        seen = causeWhileHeld(c, photos, met);
    }
    ASSERT_TRUE(seen.has_value()) << "the watch let the holds go before every read of the cause";
    const std::optional<FolderCause>& cause = *seen;
    ASSERT_EQ(cause.has_value(), c.folder.has_value());
    if (!cause)
        return;
    EXPECT_EQ(cause->folder, *c.folder);
    EXPECT_EQ(cause->problem, c.problem);
    // The cause becomes the calling thread's, for the request it serves to fail with.
    const std::optional<FolderCause> kept = folderTakeCause();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->folder, *c.folder);
}

}  // namespace
}  // namespace qz
