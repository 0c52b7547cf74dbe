// The folder watch: one view, shared by every writer, of whether the photo folder and the data
// folder take files. A writer whose write failed for the folder's sake (full, read-only, refused,
// missing) says so here; the watch then tells the host once (a PhotoFolder or DataFolder event),
// checks the folder every second until it takes a file of ordinary size (the data folder: and the
// library a write), tells the host again and wakes whoever waits for room. A file too large for the
// room a folder still has fails alone, and its writer is woken once that room is there: the folder
// is full only when it cannot take a file of ordinary size (below kFolderFullBelowBytes, the
// threshold every writer's room keeps). A writer also learns, on its own thread, which folder kept
// its last write out, so that the request it serves can fail with that cause.
// The photo folder is looked at every second too, writing nothing: once used it is never made
// again, one gone (renamed away, another disk at its path, or the bare mount point of a disk
// unplugged from it) is told at once as missing, one whose disk was made read-only as read-only, and
// one whose disk has no room left for any file (kFolderRoomForAnyFile) as full.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/qzcore_string.h"
#include "folder/qzfolder_check.h"
#include "qz_generated.h"

namespace qz {

class RouterPending;

enum class WatchedFolder : uint8_t { Photo = 0, Data = 1 };

// Why a write was kept out: the folder, its path, its problem and what it had free.
struct FolderCause {
    WatchedFolder folder = WatchedFolder::Photo;
    String path;
    FolderProblem problem = FolderProblem::None;
    uint64_t freeBytes = 0;
};

// Whether the library in the data folder takes a write, asked on the watch thread: None when it
// does; `OtherLibrary` or `Missing` when the file at its path is not the library or cannot be
// reached, which the host hears; anything else is no new word.
using FolderLibraryCheck = std::function<FolderProblem()>;

// Checks both folders and tells the host about any that cannot take a file; starts the watch thread.
// The photo folder is made only when the library never used it: one the record of known folders
// (folderKeepKnownFolders, read before) names, or that the library kept any of `keptFiles` in (paths
// and sizes of files it kept, newest first; those outside the folder are passed over), is missing
// unless it is the very folder used. A data folder held unusable takes files again only once it
// takes a file and `libraryTakesWrites` (when given) says the library takes a write; what it finds
// standing in the library's place is told. While the data folder takes files, `libraryReplaced`
// (when given) is asked every second: `OtherLibrary` (another file put in the library's place) is
// told and holds the folder.
void folderWatchOpen(const String& photoFolder, const String& dataFolder,
                     std::vector<std::pair<std::filesystem::path, uint64_t>> keptFiles = {},
                     FolderLibraryCheck libraryTakesWrites = {}, FolderLibraryCheck libraryReplaced = {});
// Ends the watch thread; listeners must have gone before.
void folderWatchClose();

// The library in use was kept in `kept` while another file stands in its place: the data folder
// is told with it whenever it is said to hold another library (at once, when it is held so now).
void folderWatchKeptLibrary(const String& kept);

// The photo folder changed: it is checked at once and its state told, whatever it is.
void folderWatchSetPhotoFolder(const String& folder);

// A write of `bytes` (0: not known) into the folder failed with `error` (an errno). When the error
// is the folder's, the folder is held unusable (told when that is news) and watched until it takes
// a file of ordinary size, and the calling thread keeps the cause; answers the problem (None: not
// the folder's). The photo folder is missing when a look made now finds it gone, whatever the
// error: not when the write only began before the folder was taken up again. A file larger than
// ordinary that found no room while the folder still has room for one of ordinary size is that
// file's failure: None, and the folder is neither held nor told, though the calling thread keeps
// the cause (its request fails for want of room all the same); the watch then looks every second
// and calls the listeners as soon as the folder has `bytes` free. The caller removes what the
// failed write left before telling, so that the room is seen as it is. `refusedIn`, a folder inside
// the watched one that refused the write (the data folder's journal folder), keeps the folder held
// until a look at that folder too finds it takes files: the watched folder's own look may well
// find it writable at once.
FolderProblem folderWatchWriteFailed(WatchedFolder folder, int error, uint64_t bytes,
                                     const std::filesystem::path& refusedIn = {});
// The library's own files failed while a look found the data folder in trouble (`problem`): the
// data folder is held as folderWatchWriteFailed holds it, and the calling thread keeps the cause.
// A folder held already keeps the problem it was said with.
void folderWatchLibraryFailed(FolderProblem problem);
// A file of `bytes` was refused before writing because the folder lacks room for it; answers as
// folderWatchWriteFailed for a full folder.
FolderProblem folderWatchLacksRoom(WatchedFolder folder, uint64_t bytes);

// Makes a folder for a writer when it is missing: a subfolder of the photo folder is made only
// under the photo folder as it was chosen, never the photo folder itself, so that files never go to
// a folder that is gone or to the bare mount point of a disk unplugged from it. False with errno
// set when it is not there and was not made; a photo folder gone is told at once (Missing). Other
// folders are made with their parents.
bool folderMakePhotoSubfolder(const std::filesystem::path& folder);
// Whether a file just placed under the photo folder lies on the photo folder's disk: false, errno
// set, when the folder is gone now or the file is not where its path leads (it went to the bare
// mount point of a disk since plugged back). Files outside the photo folder are.
bool folderOnPhotoDisk(const std::filesystem::path& file);
// Whether the photo folder as chosen is gone now (not there, or its disk unplugged).
bool folderWatchPhotoFolderGone();
// Whether a file under the photo folder is out of reach: the folder is said missing or is gone now.
// Nothing of the core opens such a file, to read or to write: what lies at its path is not the
// library's (another disk may stand there), and a file held open would keep that disk from being
// unmounted. False for a file outside the photo folder.
bool folderPhotoFileAway(const std::filesystem::path& file);
// The state of a subfolder of the photo folder (made as above when missing) for a file of `bytes`.
// When it takes the file while the watch holds the photo folder unusable, the watch looks again at
// once, and tells the host when the folder takes files, before answering.
FolderState folderCheckPhotoSubfolder(const std::filesystem::path& folder, uint64_t bytesNeeded);

// How often the photo folder was taken up again (or chosen) so far. Read before a look at the
// folder, it dates what the look found, for folderWatchTellLook.
uint64_t folderWatchPhotoTakenUp();
// Tells the host what a look at the photo folder found (a camera's word, with its waiting frames),
// the look begun when the folder had been taken up `takenUp` times: `tell` is called with the
// watch's lock held, in order with the watch's own words, with the state to tell. A look that found
// the folder in trouble is not told once the watch took the folder up again after the look began
// and holds it taking files: the watch's word is, so that nobody hears the folder in trouble after
// it was said to take files again (a frame whose write failed while the disk was away, kept out
// late). Answers the state told; `tell` must not call the watch.
FolderState folderWatchTellLook(const FolderState& seen, uint64_t takenUp,
                                const std::function<void(const FolderState&)>& tell);

// The folder's problem as last seen (None while it takes files or before anything was seen).
FolderProblem folderWatchProblem(WatchedFolder folder);
// The folder's cause while it cannot take files.
std::optional<FolderCause> folderWatchCause(WatchedFolder folder);

// The cause of the calling thread's last write kept out since the last call; cleared by the call.
std::optional<FolderCause> folderTakeCause();
// Makes the cause the calling thread's again, for a request it serves to complete with.
void folderKeepCause(const FolderCause& cause);

// Posts the completion of a request carried out later with `status`; a Failed one names the folder
// that kept the calling thread's last write out, when one did.
void folderFinishRequest(RouterPending& pending, Status status);

// Called on the watch thread when a folder takes files again; it must only wake its owner. A
// listener is removed before its owner closes; removal waits for a call in progress.
using FolderListener = std::function<void(WatchedFolder)>;
uint64_t folderWatchListen(FolderListener listener);
void folderWatchUnlisten(uint64_t token);

// For tests: `tell` is called before each state of a folder is told, where it is told; `make`
// between the look that found the photo folder there and the making of a subfolder in it. Set and
// cleared while no writer runs; empty by default.
void folderWatchSetTestHooks(std::function<void(WatchedFolder, FolderProblem)> tell,
                             std::function<void(const std::filesystem::path& subfolder)> make);
// For tests: whether another thread holds the watch's lock now, looked at without waiting for it.
bool folderWatchLockHeldForTests();

}  // namespace qz
