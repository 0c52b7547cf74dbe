#include "folder/qzfolder_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_identity.h"
#include "folder/qzfolder_unfinished.h"
#include "router/qzrouter_context.h"

namespace qz {

namespace {

// How often a folder that cannot take files is looked at again: room that returns is used within
// about this long, and a look costs one statvfs and one empty file.
constexpr auto kRecheckEvery = std::chrono::seconds(1);

struct Watched {
    String path;
    FolderProblem problem = FolderProblem::None;
    uint64_t freeBytes = 0;
    bool mountPoint = false;  // a disk was mounted at it when it was chosen
    // What makes it the library's; once used (made, or files kept in it) it is never made again.
    FolderIdentity identity;
    // While the folder takes files: the least free room a writer whose larger file found none waits
    // for (0: none waits).
    uint64_t awaitedBytes = 0;
    // While it is held: a folder inside it that refused a write, looked at too before it is taken up.
    std::filesystem::path refusedIn;
};

struct WatchContext {
    std::mutex lock;  // guards every field but the listeners
    std::condition_variable wake;
    std::array<Watched, 2> folders;
    FolderLibraryCheck libraryTakesWrites;  // the data folder's last word; empty: none
    FolderLibraryCheck libraryReplaced;     // looked at every second while the data folder takes files
    String keptLibrary;                     // where the library in use was kept, told with OtherLibrary
    std::array<bool, 2> listenersOwed{};    // a writer's look found the folder takes files again
    // How often each folder was taken up again or chosen: a look made across one of these found
    // what no longer holds.
    std::array<uint64_t, 2> takenUp{};
    std::thread thread;
    bool opened = false;
    bool stop = false;

    std::mutex listenerLock;  // held while listeners are called
    std::map<uint64_t, FolderListener> listeners;
    uint64_t nextListener = 1;
};

WatchContext ctx;

struct TestHooks {
    std::mutex lock;
    std::atomic<bool> set{false};
    std::function<void(WatchedFolder, FolderProblem)> tell;
    std::function<void(const std::filesystem::path&)> make;
};

TestHooks hooks;

void beforeTelling(WatchedFolder folder, FolderProblem problem) {
    if (!hooks.set.load(std::memory_order_acquire))
        return;
    std::function<void(WatchedFolder, FolderProblem)> hook;
    {
        std::lock_guard lock(hooks.lock);
        hook = hooks.tell;
    }
    if (hook)
        hook(folder, problem);
}

void beforeMaking(const std::filesystem::path& subfolder) {
    if (!hooks.set.load(std::memory_order_acquire))
        return;
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard lock(hooks.lock);
        hook = hooks.make;
    }
    if (hook)
        hook(subfolder);
}

thread_local std::optional<FolderCause> t_cause;

Watched& watched(WatchedFolder folder) { return ctx.folders[static_cast<size_t>(folder)]; }

// A folder's path without its trailing separator, for comparing.
std::filesystem::path bare(std::filesystem::path path) {
    path = path.lexically_normal();
    return path.has_filename() ? path : path.parent_path();
}

// Whether the path lies below the folder (both as written, not followed).
bool liesUnder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::filesystem::path relative = bare(path).lexically_relative(bare(folder));
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

const char* nameOf(WatchedFolder folder) { return folder == WatchedFolder::Photo ? "photo folder" : "data folder"; }

// Tells the host the folder's state. Called with the lock held, where the state was set: two
// threads that each set a state and told it after releasing the lock could tell them in the other
// order, and the host would keep the older one (a folder said missing once it takes files again).
void post(WatchedFolder folder, const Watched& state) {
    beforeTelling(folder, state.problem);
    eventPost(folder == WatchedFolder::Photo
                  ? buildFolderEvent(0, 0, state.problem, state.path.view(), state.freeBytes)
                  : buildDataFolderEvent(state.problem, state.path.view(), state.freeBytes,
                                         state.problem == FolderProblem::OtherLibrary ? ctx.keptLibrary.view()
                                                                                      : std::string_view()));
}

FolderCause causeOf(WatchedFolder folder, const Watched& state) {
    return FolderCause{folder, state.path, state.problem, state.freeBytes};
}

// With the lock held: the folder cannot take files for `problem`, its free bytes as seen. Answers
// whether this is news the host must hear.
bool holdUnusable(WatchedFolder folder, FolderProblem problem, uint64_t freeBytes) {
    Watched& state = watched(folder);
    const bool news = state.problem != problem;
    state.problem = problem;
    state.freeBytes = freeBytes;
    t_cause = causeOf(folder, state);
    if (news)
        logPrintf(QZ_LOG_WARNING, "folders: the {} \"{}\" is {} ({} MB free) - waiting until it takes files",
                  nameOf(folder), state.path, folderProblemText(problem), state.freeBytes >> 20);
    ctx.wake.notify_all();
    return news;
}

// With the lock held: holds the folder unusable and tells the host when that is news.
void holdAndTell(WatchedFolder folder, FolderProblem problem, uint64_t freeBytes) {
    if (holdUnusable(folder, problem, freeBytes))
        post(folder, watched(folder));
}

// Whether a chosen folder is gone: not there, not the one the library used (renamed away, another
// disk mounted at its path, the bare mount point of a disk not plugged in), or the bare mount point
// of a disk that was mounted at it when it was chosen (unplugged: its mount point may well take
// files, but they are not the disk's).
bool chosenGone(const std::filesystem::path& folder, const Watched& state) {
    return !folderIsTheOne(folder, state.identity) || (state.mountPoint && !folderIsMountPoint(folder));
}

// Checks a chosen folder without making it once it was used: a folder gone is missing. One that
// could not be made when chosen (its place taken, its parent read-only) is made as soon as it can be.
FolderState checkChosen(const std::filesystem::path& folder, uint64_t bytesNeeded, const Watched& state) {
    if (!state.identity.used)
        return folderCheck(folder, bytesNeeded, true);
    if (chosenGone(folder, state))
        return FolderState{FolderProblem::Missing, folderFreeBytes(folder).value_or(0)};
    return folderCheck(folder, bytesNeeded);
}

// The photo folder takes files: it is the library's from now on, marked as such (again, when its
// marker was lost but the files the library kept there tell it). Answers the identity to keep.
FolderIdentity adoptWhenDue(const std::filesystem::path& folder, FolderIdentity identity) {
    if (!identity.used || identity.uuid.empty() || !folderReadMarker(folder))
        folderAdopt(folder, identity);
    return identity;
}

void callListeners(WatchedFolder folder) {
    std::lock_guard lock(ctx.listenerLock);
    for (const auto& [token, listener] : ctx.listeners)
        listener(folder);
}

// With the lock held: looks again at a folder that cannot take files, the lock released meanwhile;
// once it takes them, clears its problem and tells the host. Answers whether it did; its
// listeners are then owed a call.
bool lookAgain(std::unique_lock<std::mutex>& lock, size_t index) {
    Watched& state = ctx.folders[index];
    if (state.problem == FolderProblem::None || state.path.empty())
        return false;
    const String path = state.path;
    const Watched before = state;
    const auto folder = static_cast<WatchedFolder>(index);
    const FolderLibraryCheck libraryCheck = folder == WatchedFolder::Data ? ctx.libraryTakesWrites : nullptr;
    lock.unlock();
    FolderState seen = checkChosen(pathFromUtf8(path.view()), kFolderFullBelowBytes, before);
    // The folder inside it that refused a write takes files again only once a look at it finds so
    // (one not there is made by its writer again).
    std::error_code error;
    if (seen.problem == FolderProblem::None && !before.refusedIn.empty() &&
        std::filesystem::exists(before.refusedIn, error))
        seen.problem = folderCheck(before.refusedIn, kFolderFullBelowBytes).problem;
    // A data folder that takes a probe file may still hold no library, or one its disk no longer
    // writes (the bare mount point of a disk gone, a disk plugged back whose files are new), or
    // another than the one in use (an older copy): it takes files once the library takes a write.
    const FolderProblem library =
        seen.problem == FolderProblem::None && libraryCheck ? libraryCheck() : FolderProblem::None;
    if (library == FolderProblem::OtherLibrary || library == FolderProblem::Missing)
        seen.problem = library;
    const bool takes = seen.problem == FolderProblem::None && library == FolderProblem::None;
    const FolderIdentity identity = folder == WatchedFolder::Photo && takes
                                        ? adoptWhenDue(pathFromUtf8(path.view()), before.identity)
                                        : before.identity;
    // What writes cut short while the folder was away or refused them left there goes before
    // anyone hears it takes files: the work that waited then finds the room it had.
    if (folder == WatchedFolder::Photo && takes)
        folderRemoveUnfinishedFiles(pathFromUtf8(path.view()));
    lock.lock();
    if (state.path != path || state.problem == FolderProblem::None)
        return false;  // changed meanwhile; the change told its own state
    state.freeBytes = seen.freeBytes;
    if (!takes) {
        // Unusable still, perhaps for another reason now (a full folder whose disk was then
        // unplugged is missing): the host hears the newest. The look serves no request.
        if (seen.problem != FolderProblem::None && seen.problem != state.problem) {
            const std::optional<FolderCause> kept = t_cause;
            holdAndTell(folder, seen.problem, seen.freeBytes);
            t_cause = kept;
        }
        return false;
    }
    state.problem = FolderProblem::None;
    state.refusedIn.clear();
    state.identity = identity;
    state.identity.used = true;
    state.awaitedBytes = 0;  // the listeners hear of it all the same
    ++ctx.takenUp[index];
    logPrintf(QZ_LOG_INFO, "folders: the {} \"{}\" takes files again ({} MB free)", nameOf(folder), state.path,
              state.freeBytes >> 20);
    post(folder, state);
    return true;
}

// Looks again at every folder that cannot take files; tells the host and the listeners about those
// that can now, and calls the listeners another thread's look owes.
void recheck(std::unique_lock<std::mutex>& lock) {
    for (size_t index = 0; index < ctx.folders.size(); ++index) {
        if (!lookAgain(lock, index) && !ctx.listenersOwed[index])
            continue;
        ctx.listenersOwed[index] = false;
        lock.unlock();
        callListeners(static_cast<WatchedFolder>(index));
        lock.lock();
    }
}

// Looks at every folder that takes files but lacked room for a writer's larger file; wakes the
// listeners for those that now have the room awaited. The host heard of no trouble, so it hears
// nothing now.
void recheckAwaitedRoom(std::unique_lock<std::mutex>& lock) {
    for (size_t index = 0; index < ctx.folders.size(); ++index) {
        Watched& state = ctx.folders[index];
        if (state.problem != FolderProblem::None || state.awaitedBytes == 0 || state.path.empty())
            continue;
        const String path = state.path;
        lock.unlock();
        const uint64_t freeBytes = folderFreeBytes(pathFromUtf8(path.view())).value_or(0);
        lock.lock();
        if (state.path != path || state.awaitedBytes == 0 || freeBytes < state.awaitedBytes)
            continue;
        state.awaitedBytes = 0;
        state.freeBytes = freeBytes;
        const auto folder = static_cast<WatchedFolder>(index);
        logPrintf(QZ_LOG_INFO, "folders: the {} \"{}\" has the room a file waited for ({} MB free)", nameOf(folder),
                  path, freeBytes >> 20);
        lock.unlock();
        callListeners(folder);
        lock.lock();
    }
}

bool anyUnusable() {
    for (const Watched& state : ctx.folders)
        if (state.problem != FolderProblem::None && !state.path.empty())
            return true;
    return false;
}

// With the lock held: whether the photo folder is gone, as a look made now finds it against the
// identity the watch holds, the lock released meanwhile. Empty when the folder was taken up again
// or chosen during the look (by another thread): what the look found no longer holds.
std::optional<bool> photoFolderGoneNow(std::unique_lock<std::mutex>& lock) {
    const auto index = static_cast<size_t>(WatchedFolder::Photo);
    const Watched photo = ctx.folders[index];
    const uint64_t takenUp = ctx.takenUp[index];
    if (photo.path.empty())
        return false;
    lock.unlock();
    const bool gone = chosenGone(pathFromUtf8(photo.path.view()), photo);
    lock.lock();
    if (ctx.takenUp[index] != takenUp || ctx.folders[index].path != photo.path)
        return std::nullopt;
    return gone;
}

// With the lock held: what a look at the photo folder that writes nothing finds now, the lock
// released meanwhile: Missing when it is gone, ReadOnly when its disk is mounted read-only, Full
// when its disk has no room left for any file, else None. Empty when the folder was taken up again
// or chosen during the look.
std::optional<FolderProblem> photoFolderSeenNow(std::unique_lock<std::mutex>& lock) {
    const auto index = static_cast<size_t>(WatchedFolder::Photo);
    const String path = ctx.folders[index].path;
    const uint64_t takenUp = ctx.takenUp[index];
    const std::optional<bool> gone = photoFolderGoneNow(lock);
    if (!gone)
        return std::nullopt;
    if (*gone)
        return FolderProblem::Missing;
    lock.unlock();
    const int refusal = folderErrorOfRefusal(pathFromUtf8(path.view()));
    lock.lock();
    if (ctx.takenUp[index] != takenUp || ctx.folders[index].path != path)
        return std::nullopt;
    return refusal == 0 ? FolderProblem::None : folderProblemOfError(refusal);
}

// Looks whether the photo folder, taking files so far, is gone (or its disk unplugged), or its disk
// was made read-only or has no room left: each is told at once, before any writer meets it.
void lookAtPhotoFolder(std::unique_lock<std::mutex>& lock) {
    if (watched(WatchedFolder::Photo).problem != FolderProblem::None)
        return;
    const std::optional<FolderProblem> seen = photoFolderSeenNow(lock);
    Watched& state = watched(WatchedFolder::Photo);
    if (!seen || *seen == FolderProblem::None || state.problem != FolderProblem::None)
        return;
    const uint64_t freeBytes =
        *seen == FolderProblem::Missing ? 0 : folderFreeBytes(pathFromUtf8(state.path.view())).value_or(0);
    holdUnusable(WatchedFolder::Photo, *seen, freeBytes);
    t_cause.reset();  // the watch's own thread serves no request
    post(WatchedFolder::Photo, state);
}

// Looks whether another file was put in the library's place while the data folder takes files
// (the look sets the library in use aside, keeping it beside that file): that is told at once,
// before any writer meets it, and the folder is held as for a writer's refusal.
void lookForReplacedLibrary(std::unique_lock<std::mutex>& lock) {
    const FolderLibraryCheck check = ctx.libraryReplaced;
    if (!check || watched(WatchedFolder::Data).problem != FolderProblem::None)
        return;
    lock.unlock();
    const FolderProblem seen = check();
    lock.lock();
    Watched& state = watched(WatchedFolder::Data);
    if (seen != FolderProblem::OtherLibrary || state.problem != FolderProblem::None || state.path.empty())
        return;
    holdUnusable(WatchedFolder::Data, seen, 0);
    t_cause.reset();  // the watch's own thread serves no request
    post(WatchedFolder::Data, state);
}

void watchMain() {
    std::unique_lock lock(ctx.lock);
    while (!ctx.stop) {
        ctx.wake.wait_for(lock, kRecheckEvery);
        if (ctx.stop)
            break;
        if (anyUnusable() || ctx.listenersOwed[0] || ctx.listenersOwed[1])
            recheck(lock);
        recheckAwaitedRoom(lock);
        lookAtPhotoFolder(lock);
        lookForReplacedLibrary(lock);
    }
}

// Checks the folder and records what was seen; answers it for the host. A photo folder the library
// never used (or one the user chose) is made when it is missing and becomes the library's; one it
// used is never made again, and is missing unless it is the very folder it used.
Watched look(WatchedFolder folder, const String& path, FolderIdentity identity) {
    Watched state;
    state.path = path;
    if (path.empty())
        return state;
    const std::filesystem::path at = pathFromUtf8(path.view());
    state.identity = std::move(identity);
    FolderState seen;
    if (state.identity.used && chosenGone(at, state))
        seen = FolderState{FolderProblem::Missing, folderFreeBytes(at).value_or(0)};
    else
        seen = folderCheck(at, kFolderFullBelowBytes, !state.identity.used);
    state.mountPoint = folder == WatchedFolder::Photo && folderIsMountPoint(at);
    std::error_code error;
    if (folder == WatchedFolder::Photo && seen.problem == FolderProblem::None)
        state.identity = adoptWhenDue(at, state.identity);
    state.identity.used = state.identity.used || std::filesystem::is_directory(at, error);
    state.problem = seen.problem;
    state.freeBytes = seen.freeBytes;
    if (seen.problem != FolderProblem::None)
        logPrintf(QZ_LOG_WARNING, "folders: the {} \"{}\" is {} ({} MB free)", nameOf(folder), path,
                  folderProblemText(seen.problem), seen.freeBytes >> 20);
    return state;
}

// Keeps the state looked at and tells it, whatever it is.
void recordAndTell(WatchedFolder folder, const Watched& state) {
    std::lock_guard lock(ctx.lock);
    watched(folder) = state;
    ++ctx.takenUp[static_cast<size_t>(folder)];
    post(folder, state);
    ctx.wake.notify_all();
}

}  // namespace

void folderWatchOpen(const String& photoFolder, const String& dataFolder,
                     std::vector<std::pair<std::filesystem::path, uint64_t>> keptFiles,
                     FolderLibraryCheck libraryTakesWrites, FolderLibraryCheck libraryReplaced) {
    FolderIdentity identity;
    if (!photoFolder.empty()) {
        const std::filesystem::path at = pathFromUtf8(photoFolder.view());
        identity.uuid = folderKnownUuid(at).value_or("");
        std::erase_if(keptFiles, [&](const auto& file) { return !liesUnder(file.first, at); });
        identity.keptFiles = std::move(keptFiles);
        identity.used = !identity.uuid.empty() || !identity.keptFiles.empty();
    }
    const Watched photo = look(WatchedFolder::Photo, photoFolder, std::move(identity));
    const Watched data = look(WatchedFolder::Data, dataFolder, {});
    {
        std::lock_guard lock(ctx.lock);
        if (ctx.opened)
            return;
        ctx.folders = {photo, data};
        ctx.libraryTakesWrites = std::move(libraryTakesWrites);
        ctx.libraryReplaced = std::move(libraryReplaced);
        ctx.stop = false;
        ctx.opened = true;
        if (photo.problem != FolderProblem::None)
            post(WatchedFolder::Photo, photo);
        if (data.problem != FolderProblem::None)
            post(WatchedFolder::Data, data);
        ctx.thread = std::thread(watchMain);
    }
}

void folderWatchClose() {
    std::thread thread;
    {
        std::lock_guard lock(ctx.lock);
        if (!ctx.opened)
            return;
        ctx.stop = true;
        ctx.opened = false;
        thread = std::move(ctx.thread);
    }
    ctx.wake.notify_all();
    thread.join();
    std::lock_guard lock(ctx.lock);
    ctx.folders = {};
    ctx.listenersOwed = {};
    ctx.libraryTakesWrites = nullptr;
    ctx.libraryReplaced = nullptr;
    ctx.keptLibrary = String();
}

void folderWatchKeptLibrary(const String& kept) {
    std::lock_guard lock(ctx.lock);
    ctx.keptLibrary = kept;
    // Said already without it: said again with it.
    if (watched(WatchedFolder::Data).problem == FolderProblem::OtherLibrary)
        post(WatchedFolder::Data, watched(WatchedFolder::Data));
}

void folderWatchSetPhotoFolder(const String& folder) {
    // A folder the user chooses is theirs to give: it becomes the library's as it is.
    recordAndTell(WatchedFolder::Photo, look(WatchedFolder::Photo, folder, {}));
}

FolderProblem folderWatchWriteFailed(WatchedFolder folder, int error, uint64_t bytes,
                                     const std::filesystem::path& refusedIn) {
    FolderProblem problem = folderProblemOfError(error);
    std::unique_lock lock(ctx.lock);
    // Whether the photo folder is missing is what a look at it finds now, not which error a write
    // met: a disk pulled out answers with errors of its own (EIO, ENODEV, ...), and a write begun
    // before the folder came back meets ENOENT after it was taken up, which must not say it
    // missing again.
    if (folder == WatchedFolder::Photo && (problem == FolderProblem::Missing || problem == FolderProblem::Other) &&
        ctx.opened)
        problem = photoFolderGoneNow(lock).value_or(false) ? FolderProblem::Missing : FolderProblem::Other;
    if (problem == FolderProblem::Other)
        return FolderProblem::None;
    if (!ctx.opened || watched(folder).path.empty())
        return problem;
    const uint64_t freeBytes = folderFreeBytes(pathFromUtf8(watched(folder).path.view())).value_or(0);
    // Only a file of ordinary size that finds no room says the folder is full; a larger one lacked
    // room all the same, which its request may say, and its writer is woken once the room for it
    // (and for the file of ordinary size it leaves room for) is there.
    if (problem == FolderProblem::Full && bytes > kFolderRoomForAnyFile && freeBytes >= kFolderFullBelowBytes) {
        t_cause = FolderCause{folder, watched(folder).path, problem, freeBytes};
        Watched& state = watched(folder);
        const uint64_t awaited = bytes + kFolderRoomForAnyFile;
        state.awaitedBytes = state.awaitedBytes == 0 ? awaited : std::min(state.awaitedBytes, awaited);
        return FolderProblem::None;
    }
    if (!refusedIn.empty())
        watched(folder).refusedIn = refusedIn;
    holdAndTell(folder, problem, freeBytes);
    return problem;
}

void folderWatchLibraryFailed(FolderProblem problem) {
    std::unique_lock lock(ctx.lock);
    if (!ctx.opened || watched(WatchedFolder::Data).path.empty())
        return;
    // Held already: said once, as it was first seen, whatever a later failure's look met.
    if (const Watched& state = watched(WatchedFolder::Data); state.problem != FolderProblem::None) {
        t_cause = causeOf(WatchedFolder::Data, state);
        return;
    }
    const uint64_t freeBytes = folderFreeBytes(pathFromUtf8(watched(WatchedFolder::Data).path.view())).value_or(0);
    holdAndTell(WatchedFolder::Data, problem, freeBytes);
}

FolderProblem folderWatchLacksRoom(WatchedFolder folder, uint64_t bytes) {
    return folderWatchWriteFailed(folder, ENOSPC, bytes);
}

namespace {

Watched photoFolderNow() {
    std::lock_guard lock(ctx.lock);
    return watched(WatchedFolder::Photo);
}

// A writer found the photo folder takes files while the watch may still hold it unusable: the
// watch looks at once, so that the host hears the folder takes files before the writer's files
// land in it (not up to a second later, as if the folder had failed again). The listeners are
// called from the watch's thread.
void lookAgainAtPhotoFolder() {
    std::unique_lock lock(ctx.lock);
    const auto index = static_cast<size_t>(WatchedFolder::Photo);
    if (!ctx.opened || !lookAgain(lock, index))
        return;
    ctx.listenersOwed[index] = true;
    ctx.wake.notify_all();
}

}  // namespace

bool folderMakePhotoSubfolder(const std::filesystem::path& folder) {
    const Watched photo = photoFolderNow();
    const std::filesystem::path root = bare(pathFromUtf8(photo.path.view()));
    // Only the photo folder's own subfolders are judged by it; another folder's parents are made, and
    // so is a photo folder that could not be made when it was chosen.
    if (photo.path.empty() || bare(folder).parent_path() != root || !photo.identity.used) {
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        errno = made.value();
        if (!made && !photo.path.empty() && bare(folder).parent_path() == root) {
            const FolderIdentity identity = adoptWhenDue(root, photo.identity);
            std::lock_guard lock(ctx.lock);
            Watched& state = watched(WatchedFolder::Photo);
            if (state.path == photo.path) {
                state.identity = identity;
                state.identity.used = true;
            }
        }
        return !made;
    }
    // Looked at before each folder is made, the bare mount point of an unplugged disk included:
    // it would take the folder.
    if (chosenGone(root, photo)) {
        folderWatchWriteFailed(WatchedFolder::Photo, ENOENT, 0);  // said at once
        errno = ENOENT;
        return false;
    }
    beforeMaking(folder);
    if (::mkdir(folder.c_str(), 0777) != 0)
        return errno == EEXIST;
    // The disk may have gone between the look and the mkdir, which then made the folder on its
    // bare mount point: looked at again, and taken back.
    if (chosenGone(root, photo)) {
        ::rmdir(folder.c_str());
        folderWatchWriteFailed(WatchedFolder::Photo, ENOENT, 0);
        errno = ENOENT;
        return false;
    }
    return true;
}

bool folderOnPhotoDisk(const std::filesystem::path& file) {
    const Watched photo = photoFolderNow();
    const std::filesystem::path root = bare(pathFromUtf8(photo.path.view()));
    if (photo.path.empty() || !liesUnder(file, root))
        return true;
    // A disk unplugged between the check that made the file's folder and the file's rename leaves
    // the file on its bare mount point: there now, or out of sight under the disk once it is back.
    if (chosenGone(root, photo)) {
        errno = ENOENT;
        return false;
    }
    struct stat placed {};
    return ::stat(file.c_str(), &placed) == 0;
}

bool folderWatchPhotoFolderGone() {
    const Watched photo = photoFolderNow();
    return !photo.path.empty() && chosenGone(pathFromUtf8(photo.path.view()), photo);
}

bool folderPhotoFileAway(const std::filesystem::path& file) {
    const Watched photo = photoFolderNow();
    const std::filesystem::path root = bare(pathFromUtf8(photo.path.view()));
    if (photo.path.empty() || !liesUnder(file, root))
        return false;
    return photo.problem == FolderProblem::Missing || chosenGone(root, photo);
}

FolderState folderCheckPhotoSubfolder(const std::filesystem::path& folder, uint64_t bytesNeeded) {
    if (!folderMakePhotoSubfolder(folder))
        return FolderState{folderProblemOfError(errno), folderFreeBytes(folder).value_or(0)};
    const FolderState seen = folderCheck(folder, bytesNeeded);
    if (seen.problem == FolderProblem::None)
        lookAgainAtPhotoFolder();
    return seen;
}

uint64_t folderWatchPhotoTakenUp() {
    std::lock_guard lock(ctx.lock);
    return ctx.takenUp[static_cast<size_t>(WatchedFolder::Photo)];
}

FolderState folderWatchTellLook(const FolderState& seen, uint64_t takenUp,
                                const std::function<void(const FolderState&)>& tell) {
    std::lock_guard lock(ctx.lock);
    const Watched& photo = watched(WatchedFolder::Photo);
    FolderState told = seen;
    if (ctx.opened && seen.problem != FolderProblem::None && photo.problem == FolderProblem::None &&
        ctx.takenUp[static_cast<size_t>(WatchedFolder::Photo)] != takenUp)
        told = FolderState{FolderProblem::None, photo.freeBytes};
    tell(told);
    return told;
}

FolderProblem folderWatchProblem(WatchedFolder folder) {
    std::lock_guard lock(ctx.lock);
    return watched(folder).problem;
}

std::optional<FolderCause> folderWatchCause(WatchedFolder folder) {
    std::lock_guard lock(ctx.lock);
    const Watched& state = watched(folder);
    if (state.problem == FolderProblem::None)
        return std::nullopt;
    return causeOf(folder, state);
}

std::optional<FolderCause> folderTakeCause() { return std::exchange(t_cause, std::nullopt); }

void folderKeepCause(const FolderCause& cause) { t_cause = cause; }

void folderFinishRequest(RouterPending& pending, Status status) {
    const std::optional<FolderCause> cause = folderTakeCause();
    if (status == Status::Failed && cause)
        pending.failForFolder(cause->problem, cause->path.view(), cause->freeBytes);
    else
        pending.finish(status);
}

uint64_t folderWatchListen(FolderListener listener) {
    std::lock_guard lock(ctx.listenerLock);
    const uint64_t token = ctx.nextListener++;
    ctx.listeners.emplace(token, std::move(listener));
    return token;
}

void folderWatchUnlisten(uint64_t token) {
    std::lock_guard lock(ctx.listenerLock);
    ctx.listeners.erase(token);
}

void folderWatchSetTestHooks(std::function<void(WatchedFolder, FolderProblem)> tell,
                             std::function<void(const std::filesystem::path&)> make) {
    std::lock_guard lock(hooks.lock);
    hooks.set.store(tell || make, std::memory_order_release);
    hooks.tell = std::move(tell);
    hooks.make = std::move(make);
}

bool folderWatchLockHeldForTests() {
    if (!ctx.lock.try_lock())
        return true;
    ctx.lock.unlock();
    return false;
}

}  // namespace qz
