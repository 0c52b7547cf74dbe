/*
 * Builds the English sentences about the photo folder, the data folder, refused changes and photos
 * still on the camera or lost from it. The private helpers word a folder's problem, its remedy and
 * the fate of waiting photos as fragments, and the public functions join these into titles and
 * texts. Fragments carry no final full stop, so a caller can go on with a comma or close the
 * sentence itself. No state is kept between calls: the answer depends on the arguments alone.
 * Where there is nothing to say, the functions that may stay silent return an empty string.
 */
#include "model/folder_words.h"

#include <algorithm>
#include <vector>

#include "model/formats.h"

namespace tambri::FolderWords {

namespace {

using Problem = PhotoFolderState::Problem;

// Names beyond this number are not listed by lostText() but counted as "more".
constexpr size_t kNamesShown = 5;

// The cause as it ends a sentence about the folder; in the past, as it stood then.
std::string cause(Problem problem, bool past = false) {
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // out a new Problem here; until it has a case it gets the general wording below.
    switch (problem) {
    case Problem::none: return past ? "took files" : "takes files";
    case Problem::readOnly: return past ? "was read-only" : "is read-only";
    case Problem::noPermission: return past ? "could not be written: no permission" : "cannot be written: no permission";
    case Problem::full: return past ? "was full" : "is full";
    case Problem::missing: return past ? "was missing" : "is missing";
    case Problem::otherLibrary:
        return past ? "held a library file that was not the one in use"
                    : "holds a library file that is not the one in use";
    case Problem::other: break;
    }
    return past ? "could not take files" : "cannot take files";
}
// The same with the room left in a full folder.
std::string cause(Problem problem, uint64_t freeBytes) {
    // The type of the second argument picks the overload: a bool means the past tense, a uint64_t
    // the room left. A plain int fits both equally and does not compile. The figures round down:
    // 999,999 bytes are said as 999 KB, 1,000,000 as 1 MB.
    if (problem != Problem::full)
        return cause(problem);
    // Under a megabyte in KB, so that a little room is not said as none.
    return freeBytes < 1'000'000 ? "is full: " + Formats::grouped(static_cast<int64_t>(freeBytes / 1'000)) + " KB free"
                                 : "is full: " + Formats::grouped(static_cast<int64_t>(freeBytes / 1'000'000)) + " MB free";
}
// The photo folder's titles and lines come through here, so a full folder is told with its free
// space.
std::string cause(const PhotoFolderState& state) { return cause(state.problem, state.freeBytes); }

// What the user can do about the folder, as the start of a sentence.
std::string remedy(Problem problem) {
    // Each answer must read on with ", or choose another photo folder." as well as with a bare
    // full stop, since photoRemedy() and dataAdvice() close it differently.
    switch (problem) {
    case Problem::readOnly:
        return "Make the folder writable";
    case Problem::full:
        return "Free up space on its disk";
    case Problem::noPermission:
        return "Give yourself write access to it";
    case Problem::missing:
        return "Connect the disk it is on";
    case Problem::otherLibrary:
        // Nothing is written into what stands there; quitting leaves the choice to the next start.
        return "Connect the disk the library was opened from, or put its file back, and it is taken up as it "
               "comes; the next start opens the library file that stands there then";
    case Problem::none:
    case Problem::other:
        break;
    }
    return "Check the folder";
}

// What the user can do about the photo folder, as whole sentences. A folder missing may only have
// been renamed or lost its marker (copied without hidden files, say): choosing it again takes it.
std::string photoRemedy(Problem problem) {
    // A missing folder gets whole sentences of its own, because its remedy has more than one way
    // out and would not read on with the common ending.
    if (problem == Problem::missing)
        return "Connect the disk it is on or give the folder its name back, and it is taken up as it comes; if it "
               "is there already, choose it again. Or choose another photo folder.";
    return remedy(problem) + ", or choose another photo folder.";
}

std::string photos(uint64_t count) {
    return count == 1 ? "1 photo" : Formats::grouped(static_cast<int64_t>(count)) + " photos";
}

// What quitting does to the photos waiting, as their cameras keep them: "it stays on the camera,
// which keeps it, …", "they stay on the camera's card, …", "it is lost", or each share counted.
std::string quitFates(const PhotoFolderState& state) {
    // Each share is capped by what the earlier ones left, so the three add up to waiting and the
    // unsigned subtractions cannot wrap. With 5 waiting, 2 kept by the camera and 4 on the card,
    // kept is 2, onCard 3 and lost 0.
    const uint64_t kept = std::min(state.keptByCamera, state.waiting);
    const uint64_t onCard = std::min(state.onCard, state.waiting - kept);
    const uint64_t lost = state.waiting - kept - onCard;
    const bool one = state.waiting == 1;
    // When one share takes in all the photos, the sentence speaks of "it" or "they" without a
    // number; counts are given only for a mixture.
    if (kept == state.waiting)
        return std::string(one ? "it stays" : "they stay") + " on the camera, which keeps " + (one ? "it" : "them") +
               ", and Tambri reads " + (one ? "it" : "them") + " the next time the camera is connected";
    if (onCard == state.waiting)
        return std::string(one ? "it stays" : "they stay") + " on the camera's card, to be imported from there";
    if (lost == state.waiting)
        return one ? "it is lost" : "they are lost";
    const auto count = [](uint64_t n, const char* single, const char* many) {
        return Formats::grouped(static_cast<int64_t>(n)) + (n == 1 ? single : many);
    };
    // Shares of zero are left out. Here at least two are above zero, since a single one would have
    // equalled waiting and returned earlier.
    std::vector<std::string> shares;
    if (kept > 0)
        shares.push_back(count(kept, " stays", " stay") + " on the camera, which keeps " + (kept == 1 ? "it" : "them") +
                         " for its next connection");
    if (onCard > 0)
        shares.push_back(count(onCard, " stays", " stay") + " on the camera's card, to be imported from there");
    if (lost > 0)
        shares.push_back(count(lost, " is", " are") + " lost");
    std::string said;
    // Two shares join as "a; and b", three as "a; b; and c". Semicolons part them because the
    // shares have commas inside.
    for (size_t i = 0; i < shares.size(); ++i)
        said += (i == 0 ? "" : i + 1 == shares.size() ? "; and " : "; ") + shares[i];
    return said;
}

}  // namespace

std::string title(const PhotoFolderState& state) { return "The photo folder " + state.folder + " " + cause(state); }

std::string advice(const PhotoFolderState& state) {
    std::string waiting;
    // With nothing waiting the text warns of what will happen to new photos; otherwise it says how
    // many wait and what keeps them within reach.
    if (state.waiting == 0)
        waiting = "Until the folder takes files, photos taken now wait on the camera and imports into it fail.";
    else
        waiting = photos(state.waiting) + (state.waiting == 1 ? " waits" : " wait") +
                  " on the camera. Keep the camera connected and switched on: " +
                  (state.waiting == 1 ? "it is" : "they are") + " kept as soon as the folder takes files.";
    return waiting + " " + photoRemedy(state.problem);
}

std::string dataTitle(const DataFolderState& state) {
    return "The data folder " + state.folder + " " + cause(state.problem, state.freeBytes);
}

// Tells of the kept library only when another file stands in its place and the path is known;
// otherwise that sentence drops out and the rest still reads on.
std::string dataAdvice(const DataFolderState& state) {
    // Where the library in use went once another file was put in its place, so that nothing of it
    // seems lost.
    const std::string kept = state.problem == Problem::otherLibrary && !state.kept.empty()
                                 ? "The library in use is kept whole in " + state.kept + ". "
                                 : "";
    return "Changes to the library cannot be saved until it takes files. " + kept + remedy(state.problem) + ".";
}

std::string refusedTitle(const RefusedChange& change) {
    // A kind without a case here falls through to the general sentence after the switch.
    switch (change.what) {
    case RefusedChange::What::rating: return "The rating was not saved";
    case RefusedChange::What::cull: return "The cull mark was not saved";
    case RefusedChange::What::tag: return "The tag was not added";
    case RefusedChange::What::untag: return "The tag was not removed";
    case RefusedChange::What::session: return "The current session was not changed";
    case RefusedChange::What::opening: return "The session was not started";
    case RefusedChange::What::deletion: return "The photo was not deleted";
    case RefusedChange::What::removal: return "The photo was not removed from the library";
    case RefusedChange::What::freeing: return "The photo's files were not removed from this computer";
    case RefusedChange::What::retry: return "The original was not asked for again";
    case RefusedChange::What::transfer: return "The original was not asked for";
    case RefusedChange::What::stop: return "The download was not stopped";
    case RefusedChange::What::stopAll: return "The downloads were not stopped";
    case RefusedChange::What::clearing: return "The transfer history was not cleared";
    case RefusedChange::What::resync: return "The library was not sent to the server again";
    case RefusedChange::What::sessionBack: return "The session the import started is still in the list";
    }
    return "The change was not saved";
}

std::string refusedText(const RefusedChange& change, const std::string& photoFolder) {
    // With no folder to blame, an original is refused only when there is none left to fetch, and a
    // resync only while sync does not run.
    using What = RefusedChange::What;
    // The empty folder is dealt with first, the particular kinds before the general answer. Below
    // these tests the folder has a name, so an empty photoFolder cannot match an empty
    // change.folder.
    if (change.folder.empty() && (change.what == What::retry || change.what == What::transfer))
        return "The photo was deleted, or its files were deleted on every device: no original is left to ask for.";
    if (change.folder.empty() && change.what == What::resync)
        return "Sync is not running on this computer: nothing is sent until it is paired.";
    if (change.folder.empty())
        return "The library did not take it.";
    // The cause is given without free space, as the one-argument cause() is called. Only a
    // deletion or a freeing adds that the photo and its files are kept.
    if (change.folder == photoFolder)
        return "The photo folder " + change.folder + " " + cause(change.problem) + ". " +
               (change.what == RefusedChange::What::deletion || change.what == RefusedChange::What::freeing
                    ? "The photo and its files are kept. "
                    : "") +
               photoRemedy(change.problem);
    // The 0 for free bytes never shows: dataAdvice() reads only the problem and the kept path.
    const DataFolderState folder{change.folder, change.problem, 0};
    return "The data folder " + change.folder + " " + cause(change.problem) + ". " + dataAdvice(folder);
}

std::string keptOut(const ListingEnd& end, const std::string& dataFolder, const std::string& photoFolder, bool past) {
    // Both must be missing for silence: a problem without a folder is still told, as "a folder is
    // full".
    if (end.folder.empty() && end.problem == Problem::none)
        return {};
    // The data folder is compared first, so a path that serves as both is called the data folder.
    // Any other folder is named by its path. A full data folder with past set gives "the data
    // folder was full".
    const std::string whose = end.folder.empty()        ? "a folder"
                              : end.folder == dataFolder  ? "the data folder"
                              : end.folder == photoFolder ? "the photo folder"
                                                          : end.folder;
    return whose + " " + cause(end.problem, past);
}

// With no present state known, the old problem counts as still standing, so since() reports no
// change on a guess.
bool stands(Problem then, const std::optional<Problem>& now) { return !now || *now == then; }

std::string since(Problem then, const std::optional<Problem>& now) {
    if (stands(then, now))
        return {};
    // Here now holds a value, as stands() is true for an empty one. A folder that was full and is
    // now missing gives "now it is missing"; one without a problem gives "it takes files again".
    return *now == Problem::none ? "it takes files again" : "now it " + cause(*now);
}

// The photo folder is looked at first, so when both folders are in trouble only that one is told.
// An empty answer means neither folder is known to stand in the way; a state not given counts as
// no obstacle.
std::string filesHereKeptOut(const std::optional<PhotoFolderState>& photo, const std::optional<DataFolderState>& data,
                             bool deleting) {
    const std::string nothing = deleting ? "nothing is deleted" : "nothing is freed";
    // Only a folder said missing or refusing writes keeps a file from being removed: a full one
    // takes a removal.
    if (photo && (photo->problem == Problem::missing || photo->problem == Problem::readOnly ||
                  photo->problem == Problem::noPermission))
        return "The photo folder " + photo->folder + " " + cause(photo->problem) + ", so " +
               (deleting ? "the copies on this computer" : "its files on this computer") + " cannot go now, and " +
               nothing + (photo->problem == Problem::missing ? " until it is back." : " until it takes files again.");
    // The library writes every removal down first: while its folder takes nothing, nothing goes.
    if (data && data->problem != Problem::none)
        return "The data folder " + data->folder + " " + cause(data->problem) + ", so the library cannot take " +
               (deleting ? "the deletion" : "the change") + " now, and " + nothing + " until it takes files again.";
    return {};
}

std::string waitingLine(const PhotoFolderState& state) {
    if (state.waiting == 0)
        return {};
    const std::string head = photos(state.waiting) + (state.waiting == 1 ? " waits" : " wait") + " on the camera: ";
    // Photos can wait although the folder takes files; cause() would then say "takes files", which
    // explains nothing, so the camera is named as the reason.
    if (state.problem == Problem::none)
        return head + (state.waiting == 1 ? "it" : "they") +
               " could not be read yet and will be read again shortly. Keep the camera connected.";
    return head + "the photo folder " + cause(state) + ". Keep the camera connected.";
}

std::string lostTitle(const Session::LostFrames& lost) { return photos(lost.count) + " did not reach this computer"; }

std::string lostText(const Session::LostFrames& lost) {
    // With 8 lost and 6 names known, 5 are shown and more is 3: "a, b, c, d, e and 3 more". The
    // inner min keeps more at 0, instead of wrapping, when there are more names than the count
    // says.
    const size_t shown = std::min(lost.names.size(), kNamesShown);
    const uint64_t more = lost.count - std::min<uint64_t>(lost.count, shown);
    std::string list;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0)
            list += i + 1 == shown && more == 0 ? " and " : ", ";
        list += lost.names[i];
    }
    if (more > 0)
        list += (shown > 0 ? " and " : "") + Formats::grouped(static_cast<int64_t>(more)) + " more";
    const bool one = lost.count == 1;
    return "The camera went away before Tambri could read " + list + ". If the camera also saved " +
           (one ? "it" : "them") + " to its card, import " + (one ? "it" : "them") + " from there.";
}

std::string quitTitle(const PhotoFolderState& state) {
    return photos(state.waiting) + (state.waiting == 1 ? " is" : " are") + " still on the camera";
}

std::string quitText(const PhotoFolderState& state) {
    const bool one = state.waiting == 1;
    // Ends without a full stop in both cases, as the sentence it closes gets one below. Without a
    // folder problem the delay is put down to the camera.
    const std::string why = state.problem == Problem::none ? "the camera could not be read yet"
                                                           : "the photo folder " + cause(state);
    return std::string(one ? "It has" : "They have") + " not reached this computer yet, because " + why +
           ". If you quit anyway, " + quitFates(state) + ".";
}

}  // namespace tambri::FolderWords
