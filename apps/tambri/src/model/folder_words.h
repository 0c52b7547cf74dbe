// What the window says of a photo folder that cannot take files, of the photos waiting on the
// camera for it, and of photos lost before they reached this computer.
#pragma once

#include <string>

#include "link/session.h"

namespace tambri::FolderWords {

// "The photo folder /home/ana/Pictures is read-only", "… is full: 12 MB free" and the like.
std::string title(const PhotoFolderState& state);
// What the photos taken meanwhile do, and what the user can do about the folder.
std::string advice(const PhotoFolderState& state);
// The Camera page's line while photos wait on the camera; "" when none waits.
std::string waitingLine(const PhotoFolderState& state);
// "1 photo did not reach this computer" and what became of the photos named.
std::string lostTitle(const Session::LostFrames& lost);
std::string lostText(const Session::LostFrames& lost);

}  // namespace tambri::FolderWords
