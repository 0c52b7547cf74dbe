// What the window says of a photo folder or a data folder that takes no files, of photos waiting on
// the camera, of photos lost, and before quitting while photos wait: each cause, one photo and many,
// and the names shown of a long loss; the folder that kept a listing from being done; and a change
// the library refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/folder_words.h"

namespace tambri {
namespace {

using Problem = PhotoFolderState::Problem;

// The data folder is told as the photo folder is, cause for cause, with the library's changes
// waiting in place of the photos.
TEST(FolderWords, EachCauseIsSaidWithTheFolderAndWhatToDo) {
    struct Case {
        Problem problem;
        uint64_t freeBytes;
        const char* title;
        const char* remedy;
    };
    const std::vector<Case> cases = {
        {Problem::readOnly, 0, "The photo folder /p is read-only", "Make the folder writable"},
        {Problem::full, 1'234'567'890, "The photo folder /p is full: 1,234 MB free", "Free up space on its disk"},
        {Problem::full, 44'000, "The photo folder /p is full: 44 KB free", "Free up space on its disk"},
        {Problem::full, 999'999, "The photo folder /p is full: 999 KB free", "Free up space on its disk"},
        {Problem::full, 1'000'000, "The photo folder /p is full: 1 MB free", "Free up space on its disk"},
        {Problem::noPermission, 0, "The photo folder /p cannot be written: no permission",
         "Give yourself write access to it"},
        {Problem::missing, 0, "The photo folder /p is missing", "Connect the disk it is on"},
        {Problem::other, 0, "The photo folder /p cannot take files", "Check the folder"},
        // Only the data folder is said so; the way out the next start takes is said with it.
        {Problem::otherLibrary, 0, "The photo folder /p holds a library file that is not the one in use",
         "Connect the disk the library was opened from, or put its file back, and it is taken up as it comes; the "
         "next start opens the library file that stands there then"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const PhotoFolderState state{"/p", c.problem, c.freeBytes, 0};
        EXPECT_EQ(FolderWords::title(state), c.title);
        // A folder missing may only be renamed or unmarked: the way back by choosing it again is said.
        const std::string remedy = c.problem == Problem::missing
                                       ? "Connect the disk it is on or give the folder its name back, and it is taken up "
                                         "as it comes; if it is there already, choose it again. Or choose another photo "
                                         "folder."
                                       : std::string(c.remedy) + ", or choose another photo folder.";
        EXPECT_EQ(FolderWords::advice(state),
                  "Until the folder takes files, photos taken now wait on the camera and imports into it fail. " + remedy);
        const DataFolderState data{"/home/ana/.local/share/Tambri/local", c.problem, c.freeBytes};
        EXPECT_EQ(FolderWords::dataTitle(data),
                  "The data folder /home/ana/.local/share/Tambri/local" +
                      std::string(c.title).substr(std::string("The photo folder /p").size()));
        EXPECT_EQ(FolderWords::dataAdvice(data),
                  "Changes to the library cannot be saved until it takes files. " + std::string(c.remedy) + ".");
    }
    // Another file put in the library's place: where the library in use was kept is said.
    const DataFolderState replaced{"/d", Problem::otherLibrary, 0, "/d/tambri_db (the library in use until 2026-12-17 "
                                                                   "10.04.05).sqlite"};
    EXPECT_EQ(FolderWords::dataAdvice(replaced),
              "Changes to the library cannot be saved until it takes files. The library in use is kept whole in "
              "/d/tambri_db (the library in use until 2026-12-17 10.04.05).sqlite. Connect the disk the library was "
              "opened from, or put its file back, and it is taken up as it comes; the next start opens the library "
              "file that stands there then.");
}

// A listing that a folder kept from being done says which folder and why, without the room left.
TEST(FolderWords, AListingKeptOutSaysWhichFolderAndWhy) {
    struct Case {
        ListingEnd end;
        const char* said;
    };
    const std::vector<Case> cases = {
        {{ListingEnd::Status::failed, "/d", Problem::full, 0}, "the data folder is full"},
        {{ListingEnd::Status::failed, "/p", Problem::readOnly, 0}, "the photo folder is read-only"},
        {{ListingEnd::Status::failed, "/media/card", Problem::missing, 0}, "/media/card is missing"},
        {{ListingEnd::Status::failed, "", Problem::other, 0}, "a folder cannot take files"},
        {{ListingEnd::Status::failed, "", Problem::none, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        EXPECT_EQ(FolderWords::keptOut(c.end, "/d", "/p"), c.said);
    }
}

// A change the library refused says what was not saved and why: the data folder's cause with what
// to do, or, when no folder kept it out, that the library did not take it (or why, where the
// change tells: an original refused, a resync refused).
TEST(FolderWords, ARefusedChangeSaysWhatWasNotSavedAndWhy) {
    using What = RefusedChange::What;
    struct Case {
        RefusedChange change;
        const char* title;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{What::rating, "/d", Problem::missing}, "The rating was not saved",
         "The data folder /d is missing. Changes to the library cannot be saved until it takes files. Connect the disk "
         "it is on."},
        {{What::cull, "/d", Problem::full}, "The cull mark was not saved",
         "The data folder /d is full. Changes to the library cannot be saved until it takes files. Free up space on "
         "its disk."},
        {{What::tag, "/d", Problem::other}, "The tag was not added",
         "The data folder /d cannot take files. Changes to the library cannot be saved until it takes files. Check "
         "the folder."},
        {{What::untag, "", Problem::none}, "The tag was not removed", "The library did not take it."},
        {{What::session, "", Problem::none}, "The current session was not changed", "The library did not take it."},
        {{What::opening, "/d", Problem::readOnly}, "The session was not started",
         "The data folder /d is read-only. Changes to the library cannot be saved until it takes files. Make the "
         "folder writable."},
        // The photo folder's refusals name it, and say what was kept.
        {{What::deletion, "/p", Problem::missing}, "The photo was not deleted",
         "The photo folder /p is missing. The photo and its files are kept. Connect the disk it is on or give the "
         "folder its name back, and it is taken up as it comes; if it is there already, choose it again. Or choose "
         "another photo folder."},
        {{What::freeing, "/p", Problem::readOnly}, "The photo's files were not removed from this computer",
         "The photo folder /p is read-only. The photo and its files are kept. Make the folder writable, or choose "
         "another photo folder."},
        {{What::removal, "/d", Problem::full}, "The photo was not removed from the library",
         "The data folder /d is full. Changes to the library cannot be saved until it takes files. Free up space on "
         "its disk."},
        // The Transfers page's: an original refused with no folder to blame has none left to fetch.
        {{What::retry, "", Problem::none}, "The original was not asked for again",
         "The photo was deleted, or its files were deleted on every device: no original is left to ask for."},
        {{What::transfer, "", Problem::none}, "The original was not asked for",
         "The photo was deleted, or its files were deleted on every device: no original is left to ask for."},
        {{What::retry, "/d", Problem::full}, "The original was not asked for again",
         "The data folder /d is full. Changes to the library cannot be saved until it takes files. Free up space on "
         "its disk."},
        {{What::stop, "", Problem::none}, "The download was not stopped", "The library did not take it."},
        {{What::stopAll, "", Problem::none}, "The downloads were not stopped", "The library did not take it."},
        {{What::clearing, "/d", Problem::readOnly}, "The transfer history was not cleared",
         "The data folder /d is read-only. Changes to the library cannot be saved until it takes files. Make the "
         "folder writable."},
        {{What::resync, "", Problem::none}, "The library was not sent to the server again",
         "Sync is not running on this computer: nothing is sent until it is paired."},
        {{What::sessionBack, "/d", Problem::full}, "The session the import started is still in the list",
         "The data folder /d is full. Changes to the library cannot be saved until it takes files. Free up space on "
         "its disk."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(FolderWords::refusedTitle(c.change), c.title);
        EXPECT_EQ(FolderWords::refusedText(c.change, "/p"), c.text);
    }
}

// The delete and free-space questions say what keeps the files here from going, as the core last
// said the folders: the photo folder when it refuses a removal (not when merely full), else the data
// folder in any trouble; nothing while both take it or before either was said.
TEST(FolderWords, TheQuestionsBeforeRemovingFilesSayWhatKeepsThemHere) {
    using Photo = std::optional<PhotoFolderState>;
    using Data = std::optional<DataFolderState>;
    const auto photo = [](Problem problem) { return Photo(PhotoFolderState{"/p", problem}); };
    const auto data = [](Problem problem) { return Data(DataFolderState{"/d", problem, 0}); };
    struct Case {
        Photo photo;
        Data data;
        const char* deleting;
        const char* freeing;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "", ""},
        {photo(Problem::none), data(Problem::none), "", ""},
        {photo(Problem::full), data(Problem::none), "", ""},
        {photo(Problem::other), data(Problem::none), "", ""},
        {photo(Problem::missing), data(Problem::none),
         "The photo folder /p is missing, so the copies on this computer cannot go now, and nothing is deleted until "
         "it is back.",
         "The photo folder /p is missing, so its files on this computer cannot go now, and nothing is freed until it "
         "is back."},
        {photo(Problem::readOnly), std::nullopt,
         "The photo folder /p is read-only, so the copies on this computer cannot go now, and nothing is deleted "
         "until it takes files again.",
         "The photo folder /p is read-only, so its files on this computer cannot go now, and nothing is freed until "
         "it takes files again."},
        {photo(Problem::noPermission), data(Problem::none),
         "The photo folder /p cannot be written: no permission, so the copies on this computer cannot go now, and "
         "nothing is deleted until it takes files again.",
         "The photo folder /p cannot be written: no permission, so its files on this computer cannot go now, and "
         "nothing is freed until it takes files again."},
        {photo(Problem::none), data(Problem::full),
         "The data folder /d is full, so the library cannot take the deletion now, and nothing is deleted until it "
         "takes files again.",
         "The data folder /d is full, so the library cannot take the change now, and nothing is freed until it takes "
         "files again."},
        {photo(Problem::full), data(Problem::otherLibrary),
         "The data folder /d holds a library file that is not the one in use, so the library cannot take the "
         "deletion now, and nothing is deleted until it takes files again.",
         "The data folder /d holds a library file that is not the one in use, so the library cannot take the change "
         "now, and nothing is freed until it takes files again."},
        // The photo folder's refusal comes first, as the core meets it first.
        {photo(Problem::readOnly), data(Problem::missing),
         "The photo folder /p is read-only, so the copies on this computer cannot go now, and nothing is deleted "
         "until it takes files again.",
         "The photo folder /p is read-only, so its files on this computer cannot go now, and nothing is freed until "
         "it takes files again."},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FolderWords::filesHereKeptOut(cases[i].photo, cases[i].data, true), cases[i].deleting);
        EXPECT_EQ(FolderWords::filesHereKeptOut(cases[i].photo, cases[i].data, false), cases[i].freeing);
    }
}

TEST(FolderWords, PhotosWaitingAreCountedOnTheNoticeAndThePage) {
    EXPECT_EQ(FolderWords::advice({"/p", Problem::readOnly, 0, 1}),
              "1 photo waits on the camera. Keep the camera connected and switched on: it is kept as soon as the "
              "folder takes files. Make the folder writable, or choose another photo folder.");
    EXPECT_EQ(FolderWords::advice({"/p", Problem::full, 0, 1200}).substr(0, 58),
              "1,200 photos wait on the camera. Keep the camera connected");
    EXPECT_EQ(FolderWords::waitingLine({"/p", Problem::readOnly, 0, 0}), "");
    EXPECT_EQ(FolderWords::waitingLine({"/p", Problem::full, 3'000'000, 1}),
              "1 photo waits on the camera: the photo folder is full: 3 MB free. Keep the camera connected.");
    EXPECT_EQ(FolderWords::waitingLine({"/p", Problem::none, 0, 2}),
              "2 photos wait on the camera: they could not be read yet and will be read again shortly. Keep the "
              "camera connected.");
}

TEST(FolderWords, LostPhotosAreNamedFiveAtMost) {
    EXPECT_EQ(FolderWords::lostTitle({1, {"A.NEF"}}), "1 photo did not reach this computer");
    EXPECT_EQ(FolderWords::lostText({1, {"A.NEF"}}),
              "The camera went away before Tambri could read A.NEF. If the camera also saved it to its card, import "
              "it from there.");
    EXPECT_EQ(FolderWords::lostText({3, {"A", "B", "C"}}),
              "The camera went away before Tambri could read A, B and C. If the camera also saved them to its card, "
              "import them from there.");
    EXPECT_EQ(FolderWords::lostTitle({120, {"A", "B", "C", "D", "E", "F"}}), "120 photos did not reach this computer");
    EXPECT_EQ(FolderWords::lostText({120, {"A", "B", "C", "D", "E", "F"}}).substr(0, 73),
              "The camera went away before Tambri could read A, B, C, D, E and 115 more.");
}

// The question says why the photos have not come and what quitting does to them, as their cameras
// keep them: in the camera for its next connection (the vendor bodies), on its card (a body of no
// vendor extension), or nowhere (the virtual camera, or bytes read but not kept): then lost.
TEST(FolderWords, QuittingWhilePhotosWaitSaysWhyAndWhatBecomesOfThem) {
    EXPECT_EQ(FolderWords::quitTitle({"/p", Problem::readOnly, 0, 1}), "1 photo is still on the camera");
    EXPECT_EQ(FolderWords::quitTitle({"/p", Problem::none, 0, 1200}), "1,200 photos are still on the camera");
    struct Case {
        PhotoFolderState state;
        const char* said;
    };
    const std::string because = " not reached this computer yet, because the photo folder is read-only. If you quit "
                                "anyway, ";
    const std::vector<Case> cases = {
        {{"/p", Problem::readOnly, 0, 1, 1, 0},
         "it stays on the camera, which keeps it, and Tambri reads it the next time the camera is connected."},
        {{"/p", Problem::readOnly, 0, 2, 2, 0},
         "they stay on the camera, which keeps them, and Tambri reads them the next time the camera is connected."},
        {{"/p", Problem::readOnly, 0, 1, 0, 1}, "it stays on the camera's card, to be imported from there."},
        {{"/p", Problem::readOnly, 0, 2, 0, 2}, "they stay on the camera's card, to be imported from there."},
        {{"/p", Problem::readOnly, 0, 1, 0, 0}, "it is lost."},
        {{"/p", Problem::readOnly, 0, 3, 0, 0}, "they are lost."},
        {{"/p", Problem::readOnly, 0, 4, 1, 0},
         "1 stays on the camera, which keeps it for its next connection; and 3 are lost."},
        {{"/p", Problem::readOnly, 0, 6, 2, 3},
         "2 stay on the camera, which keeps them for its next connection; 3 stay on the camera's card, to be "
         "imported from there; and 1 is lost."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        EXPECT_EQ(FolderWords::quitText(c.state), (c.state.waiting == 1 ? "It has" : "They have") + because + c.said);
    }
    EXPECT_EQ(FolderWords::quitText({"/p", Problem::full, 3'000'000, 2}),
              "They have not reached this computer yet, because the photo folder is full: 3 MB free. If you quit "
              "anyway, they are lost.");
    EXPECT_EQ(FolderWords::quitText({"/p", Problem::none, 0, 2}).substr(0, 86),
              "They have not reached this computer yet, because the camera could not be read yet. If ");
}

}  // namespace
}  // namespace tambri
