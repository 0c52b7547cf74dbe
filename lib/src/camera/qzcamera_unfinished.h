// Photos being kept. A photo's row is written before its file is kept (a tethered capture is
// announced before it is downloaded; an import names its file after the row), so a crash or a kill
// in between would leave a photo that stands for a file the library does not have, and a later
// import listing would take the camera's or folder's file for imported. Each such photo is noted in
// a journal folder beside the library, one empty file named by its uuid, from just before its row
// is written until a file of its own (its original, or its JPEG companion) is recorded. An import
// keeping a group of files at once notes all its photos in one file instead, named "group-..."
// and listing their uuids a line each. At the next open, every photo still noted without such a
// file is taken back: its rows and the files named after it go, and its source file lists as new
// again.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/qzcore_string.h"
#include "db/qzdm_photos.h"

namespace qz {

// Where the notes are kept (a folder beside the library file); empty keeps no notes. Set at open,
// cleared at close.
void cameraSetUnfinishedFolder(const std::filesystem::path& folder);
std::filesystem::path cameraUnfinishedFolder();

// Writes a note of the journal whole (its folder made with the first note, inside the data folder
// only); with `durable`, its bytes and its folder's entry reach the disk before it returns. False,
// with errno set and nothing left under the name, when it could not be written; logs nothing.
bool cameraWriteJournalNote(const std::filesystem::path& note, std::string_view content, bool durable);

// Gives the photo a uuid when it has none, notes it, then inserts its row; the uuid, or nothing
// (no note left) when the insert failed.
std::optional<String> cameraInsertPhotoBeingKept(PhotoT photo);

// Whether a file of the photo's own (its original, or its camera's preview) is recorded.
bool cameraPhotoHasOwnFile(const String& photoUuid);

// The photo has a file of its own recorded: its note goes.
void cameraPhotoKept(const String& photoUuid);

// Notes photos about to be inserted, all in one note; each has its uuid already. Answers the
// note, to be dropped with `cameraGroupKept` once every photo of it has a file of its own recorded
// or was taken back; empty when no notes are kept or it could not be written (logged).
std::filesystem::path cameraNoteGroupBeingKept(std::span<const String> photoUuids);
void cameraGroupKept(const std::filesystem::path& note);

// Takes a photo whose file could not be kept back out of the library: its rows, the rendition
// files named after it in its camera's folder, and its note. Not a deletion: no mark is left.
bool cameraTakeBackPhoto(const String& photoUuid);

// At open, while nothing else writes: takes back every noted photo that has no file of its own
// and drops every photo note (the placing notes are settled on their own). Answers how many
// photos were taken back.
size_t cameraTakeBackUnfinishedPhotos();

}  // namespace qz
