// What the core's unfinished work leaves in the photo folder: a write's temporary file in a camera
// folder ("CAM_...") until it is renamed into place ("TB_....part" for whole-file writes, kept
// frames and pulled files, ".TB_import-....part" for import copies), and a file whose rows the
// library did not take, which could not be removed while its disk was away or read-only. A write
// in progress holds its name; the sweep removes every temporary file no write holds and every
// removal still owed, so it runs whenever the photo folder takes files again (a disk back, made
// writable, given room) as well as at open. Nothing else of the folder is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace qz {

// Holds, for its scope, every file name that starts with `namePrefix` (a whole name, or the start
// shared by a run's copies) out of the sweep. Made before the file is created.
class FolderUnfinishedName {
public:
    explicit FolderUnfinishedName(std::string namePrefix);
    ~FolderUnfinishedName();
    FolderUnfinishedName(const FolderUnfinishedName&) = delete;
    FolderUnfinishedName& operator=(const FolderUnfinishedName&) = delete;
    const std::string& prefix() const { return m_prefix; }

private:
    std::string m_prefix;
};

// What tells a file the library wrote from another put at its path later.
struct FolderFileIdentity {
    uintmax_t inode = 0;
    uintmax_t bytes = 0;
    intmax_t modifiedNanos = 0;
    bool operator==(const FolderFileIdentity&) const = default;
};

// The identity of the file at the path (not followed when a link); empty, `error` set, when nothing
// can be read there.
std::optional<FolderFileIdentity> folderFileIdentity(const std::filesystem::path& path, std::error_code& error);

// Removes a file of the photo folder that its rows did not take. When it cannot go now (its disk
// is away, unplugged or renamed, or read-only) the removal is owed with the file's identity (as
// placed, or as it lies now), and done by the next sweep only if that file is still the one at the
// path. A file at the path that is not the one placed there stays, as does one whose identity
// cannot be had (logged). Answers whether it went now.
bool folderRemoveUnrecorded(const std::filesystem::path& path);

// Where the removals owed outlive a close: read now (each owed again, done by the next sweep) and
// written whenever they change. An empty path (at close) forgets them, leaving the file.
void folderKeepOwedRemovals(const std::filesystem::path& file);

// A file is about to be placed under `path` (renamed into place): a removal owed for what lay there
// before is void. Called before the rename, so that a sweep either removes the old file first or
// leaves the new one.
void folderPlacingFile(const std::filesystem::path& path);
// A file was placed at `path` with `identity` (taken before its rename, which keeps it): remembered
// for a while, so that a removal owed for it goes only for that file.
void folderPlacedFile(const std::filesystem::path& path, const FolderFileIdentity& identity);

// Removes the temporary files of the photo folder's camera folders that no write holds (by their
// names, which are ours alone), and every owed removal that can be done now; answers how many files
// went (logged). A folder that cannot be
// read (gone, unplugged) removes nothing.
size_t folderRemoveUnfinishedFiles(const std::filesystem::path& photoFolder);

}  // namespace qz
