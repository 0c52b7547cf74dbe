// Whole-file reads and writes of the camera component, and kept files mapped for reading. Writes
// go to a temporary name beside the target and are renamed into place only once written and
// closed without error, so a full disk or an interrupted write never leaves a partial file under
// the final name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

// The first `limit` bytes of the regular file, or all of it when limit is 0 or the file is
// shorter; nothing when it cannot be opened, sized or read in full, or is no regular file (a FIFO
// is answered at once, never waited on).
std::optional<Bytes> cameraReadFile(const std::filesystem::path& path, uint64_t limit);

// A regular file open for reading, closed with the object; its bytes are read by the holder in
// pieces (from fd()) or mapped, never copied whole.
class CameraOpenFile {
public:
    explicit CameraOpenFile(int fd);  // takes the descriptor; not open when it is no regular file
    ~CameraOpenFile();
    CameraOpenFile(const CameraOpenFile&) = delete;
    CameraOpenFile& operator=(const CameraOpenFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    uint64_t size() const { return m_size; }
    // The whole file mapped read-only, only touched pages read; empty when it cannot be mapped.
    std::span<const uint8_t> map();

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    void* m_mapped = nullptr;
};

// The regular file at path, open, when path lies inside folder and is reached from it without
// following any link (the folder itself may be one); none for a path outside it, one that goes
// through a link or "..", or anything but a regular file. For files served to others, so that a
// link put in the folder cannot hand out a file from elsewhere.
std::unique_ptr<CameraOpenFile> cameraOpenFileInside(const std::filesystem::path& folder,
                                                     const std::filesystem::path& path);
// The regular file at path, open, without following a link at its last step; none for a link or
// anything but a regular file.
std::unique_ptr<CameraOpenFile> cameraOpenFileNoLink(const std::filesystem::path& path);

// Creates missing parent folders and writes all bytes to the path; false, with the path left as it
// was and no temporary file behind, when any step failed, errno then telling why (the failed step's
// own, so that a writer can tell a full or read-only folder from a fault of its own).
// With `durable`, the file's bytes reach the disk before the rename and the folder entry after it,
// so a power cut never leaves the name pointing at a file that is empty: for originals, which may
// be the only copy once a camera has moved on; renditions can be made again.
bool cameraWriteFileWhole(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool durable = false);

// The two halves of `cameraWriteFileWhole`, for a caller that names the file only once it is
// written: all bytes written to `partial` (its folders made; with `durable`, flushed to the disk),
// false with nothing left behind when that failed; then `partial` renamed to `path` (with
// `durable`, the folder entry flushed too), false when that failed, `partial` then left to the
// caller, or when the file did not land on the photo folder's disk (it is then removed, or owed
// removal). Each leaves errno telling why it failed.
bool cameraWriteStagedFile(const std::filesystem::path& partial, std::span<const uint8_t> bytes, bool durable);
bool cameraPlaceStagedFile(const std::filesystem::path& partial, const std::filesystem::path& path, bool durable);

// Flushes a folder's entries (a rename into it) to the disk; false when that failed.
bool cameraFlushFolder(const std::filesystem::path& folder);

// Flushes the files' bytes and entries to the disk, with one flush of each file system they lie
// on (which flushes whatever else waits there too); answers, per file, whether that succeeded.
std::vector<bool> cameraFlushFiles(std::span<const std::filesystem::path> files);

// A kept file shown read-only without reading it: the file is mapped, and only the pages that a
// reader touches are read (from the page cache, where a file just written lies). A file of up to
// `kHeadBytes` is read whole instead, and so are the first `kHeadBytes` of one that cannot be mapped.
class CameraMappedFile {
public:
    explicit CameraMappedFile(const std::filesystem::path& path);
    ~CameraMappedFile();
    CameraMappedFile(const CameraMappedFile&) = delete;
    CameraMappedFile& operator=(const CameraMappedFile&) = delete;

    std::span<const uint8_t> view() const { return m_view; }

    static constexpr size_t kHeadBytes = size_t{1} << 20;

private:
    void* m_mapped = nullptr;
    size_t m_mappedSize = 0;
    std::vector<uint8_t> m_head;
    std::span<const uint8_t> m_view;
};

}  // namespace qz
