// What makes a photo folder the library's own: a small marker file of ours in it, holding the
// folder's uuid, and the data folder's record of every photo folder the library made or kept files
// in, with that uuid. A folder the record knows is the library's only while its marker says so: a
// folder renamed away, another disk mounted at its path or the bare mount point of a disk not
// plugged in is not, and is never made again. A folder used before folders were marked is known by
// the files the library kept in it. Only a folder never used is made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz {

// The marker's name in the photo folder.
inline constexpr const char* kFolderMarkerName = ".tambri-photo-folder";

// The uuid the folder's marker holds; empty when there is no marker or it cannot be read.
std::optional<std::string> folderReadMarker(const std::filesystem::path& folder);
// Writes the marker with `uuid` (through a temporary file and a rename); false when the folder
// refuses it.
bool folderWriteMarker(const std::filesystem::path& folder, const std::string& uuid);

// Where the record of the photo folders used outlives a close: read now, written whenever it
// changes. An empty path (at close) forgets it, leaving the file.
void folderKeepKnownFolders(const std::filesystem::path& file);
// The uuid recorded for the folder; empty when the library never used it (or never could mark it).
std::optional<std::string> folderKnownUuid(const std::filesystem::path& folder);
// Records the folder as used, with its marker's uuid; false when the record could not be written.
bool folderRecordKnown(const std::filesystem::path& folder, const std::string& uuid);

// How the library knows the photo folder at the path when it is chosen or opened.
struct FolderIdentity {
    std::string uuid;  // its marker's; empty while it could not be marked
    // Files the library kept in it, with their sizes, which tell a folder used before folders were
    // marked (no uuid recorded).
    std::vector<std::pair<std::filesystem::path, uint64_t>> keptFiles;
    bool used = false;  // the library made it or kept files in it: it is never made again
};

// Whether the folder is the one the identity names: there and marked with its uuid; with no uuid
// recorded, holding one of the files the library kept in it, at its size. An identity of a folder
// never marked asks only that the folder is there.
bool folderIsTheOne(const std::filesystem::path& folder, const FolderIdentity& identity);

// Makes the folder the library's: marks it (keeping the uuid of a marker already there, else the
// identity's, else a new one) and records it; fills in the identity. False, the identity unchanged
// but for `used`, when the folder could not be marked.
bool folderAdopt(const std::filesystem::path& folder, FolderIdentity& identity);

// The whole of a small file of ours; empty when it cannot be read.
std::string folderReadSmallFile(const std::filesystem::path& file);
// Replaces a small file of ours whole: written beside it, then renamed over it, so that a reader
// finds the old text or the new, never a torn one. False (nothing changed) when it could not be.
bool folderReplaceFile(const std::filesystem::path& file, const std::string& content);

}  // namespace qz
