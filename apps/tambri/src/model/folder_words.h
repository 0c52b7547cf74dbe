// What the window says of a photo folder or a data folder that cannot take files, of a change the
// library refused, of the photos waiting on the camera for the photo folder, of photos lost before
// they reached this computer, and of quitting while photos wait.
#pragma once

#include <optional>
#include <string>

#include "link/session.h"

namespace tambri {

// A change the user made that the core refused: what it was, and the folder that kept it out with
// why ("" and none when no folder did).
struct RefusedChange {
    // retry: a transfer's original asked for again; transfer: the photo page's ask for it;
    // sessionBack: the empty session an import opened, taken back.
    enum class What {
        rating, cull, tag, untag, session, opening, deletion, removal, freeing,
        retry, transfer, stop, stopAll, clearing, resync, sessionBack
    };
    What what = What::rating;
    std::string folder;
    PhotoFolderState::Problem problem = PhotoFolderState::Problem::none;
    bool operator==(const RefusedChange&) const = default;
};

}  // namespace tambri

namespace tambri::FolderWords {

// "The photo folder /home/ana/Pictures is read-only", "… is full: 12 MB free" and the like.
std::string title(const PhotoFolderState& state);
// What the photos taken meanwhile do, and what the user can do about the folder.
std::string advice(const PhotoFolderState& state);
// "The data folder /home/ana/.local/share/Tambri/local is full: 12 MB free" and the like.
std::string dataTitle(const DataFolderState& state);
// That the library's changes wait for the folder, and what the user can do about it.
std::string dataAdvice(const DataFolderState& state);
// "The rating was not saved" and the like.
std::string refusedTitle(const RefusedChange& change);
// Why: the folder that kept it out (the photo folder when it is `photoFolder`, else the data
// folder), its cause and what the user can do, or that the library did not take it.
std::string refusedText(const RefusedChange& change, const std::string& photoFolder);
// Why a listing was not done, as the end of a sentence: "the data folder is full", "the photo
// folder is read-only", "/media/card is missing"; "" when no folder kept it from being done. In the
// past ("the photo folder was missing") for a folder that takes files again.
std::string keptOut(const ListingEnd& end, const std::string& dataFolder, const std::string& photoFolder,
                    bool past = false);
// Whether a failure a folder caused still stands: the core's last word of that folder is the
// failure's cause, or the core has said nothing of it yet.
bool stands(PhotoFolderState::Problem cause, const std::optional<PhotoFolderState::Problem>& now);
// What the core has said of that folder since, to follow the failure's words in the past: "" while
// the cause stands, "it takes files again" once it does, "now it is missing" (its other trouble).
std::string since(PhotoFolderState::Problem cause, const std::optional<PhotoFolderState::Problem>& now);
// What a change to a photo's files on this computer meets now, as the sentence the question before
// it says: "" while both folders take it; else the folder that keeps it out (the photo folder
// missing, read-only or not writable, before the data folder in any trouble) and that nothing goes
// until it takes files again. `deleting`: in the words of the delete question, else of freeing space.
std::string filesHereKeptOut(const std::optional<PhotoFolderState>& photo, const std::optional<DataFolderState>& data,
                             bool deleting);
// The Camera page's line while photos wait on the camera; "" when none waits.
std::string waitingLine(const PhotoFolderState& state);
// "1 photo did not reach this computer" and what became of the photos named.
std::string lostTitle(const Session::LostFrames& lost);
std::string lostText(const Session::LostFrames& lost);
// The question before quitting while photos wait: "1 photo is still on the camera", why they have
// not come, and what quitting does to them as their cameras keep them: left in the camera for its
// next connection, left on its card for an import, or lost.
std::string quitTitle(const PhotoFolderState& state);
std::string quitText(const PhotoFolderState& state);

}  // namespace tambri::FolderWords
