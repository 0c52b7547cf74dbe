// Copying files at the speed of the machine. A list of copy jobs, each a source file and the
// temporary path its copy is written to, is carried out by a few copy lanes. A lane copies one
// file at a time in pieces of 1 MiB and hashes each piece with SHA-256 in one buffer of its own
// (never zero-filled, never a whole file): the piece is read into the buffer, hashed there while
// it is in the processor's cache and written from it, so every byte is copied twice and read once
// more, and the hash is that of the bytes written. (The kernel's file-to-file copy is kept as an
// option: it saves no work here, since its copy must be read back to be hashed.) Lanes work on
// consecutive jobs side by side, so the next files are read while this one is written, and SHA-256
// runs on several cores. A lane starts the copy's write-back to the disk when it is written but
// does not wait for it: the consumer flushes finished copies in groups (cameraFlushFiles) before
// it records them. The consumer takes the outcomes in order; lanes run at most `ahead` jobs
// beyond it, so at most that many partial copies lie on disk at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qz {

constexpr size_t kCopyPieceBytes = size_t{1} << 20;

struct CameraCopyJob {
    std::optional<std::filesystem::path> source;  // none: a file that cannot be read
    std::filesystem::path partial;                // where the copy is written; its folders are made
};

class CameraCopier {
public:
    struct Limits {
        size_t pieceBytes = kCopyPieceBytes;
        size_t lanes = 0;         // 0: one per core, 2 to 8 (a lane mostly waits for the disk)
        size_t ahead = 0;         // jobs started beyond the consumer's next take; 0: one per lane
        bool kernelCopy = false;  // true: the kernel copies each piece, which is then read back
        size_t keepBytes = 0;     // a copy of up to this many bytes (and one piece) is handed on too
    };

    enum class Result : uint8_t {
        Copied,      // the partial copy holds every byte (not yet flushed); it now belongs to the consumer
        Unreadable,  // the source could not be opened as a regular file or read to its end
        Unwritable,  // the partial copy could not be made, written or closed (a full disk)
        Stopped,     // given up: passed over by the consumer, or the copier was destroyed
    };
    struct Outcome {
        Result result = Result::Stopped;
        uint64_t size = 0;
        std::string hash;  // lower-case hex SHA-256 of the bytes copied, when Copied
        std::vector<uint8_t> bytes;  // the bytes copied, when Copied and no more than Limits::keepBytes
        int error = 0;               // the errno of the write that failed, when Unwritable
    };

    // Starts the lanes on the first jobs. A job the consumer takes is always copied to its end:
    // whoever stops the work does so between two takes, by destroying the copier.
    explicit CameraCopier(std::vector<CameraCopyJob> jobs);
    CameraCopier(std::vector<CameraCopyJob> jobs, Limits limits);
    // Stops the lanes at their next piece, joins them and removes every partial copy that was not
    // taken as Copied.
    ~CameraCopier();
    CameraCopier(const CameraCopier&) = delete;
    CameraCopier& operator=(const CameraCopier&) = delete;

    // The outcome of job `index`, once its lane is done with it. Indexes ascend across calls; a
    // job passed over is dropped: stopped if it runs, its partial copy removed. On Copied the
    // partial copy is the caller's to rename or remove; on anything else none is left.
    Outcome take(size_t index);
    // True when job `index` is done, so that its take does not wait.
    bool done(size_t index);

    size_t lanes() const { return m_lanes.size(); }

private:
    struct JobState {
        CameraCopyJob job;
        bool done = false;
        bool taken = false;
        Outcome outcome;
    };

    // One piece of a copy: `bytes` copied and in the lane's buffer; `end` at the end of the file;
    // `giveUpKernel` when the kernel's copy stopped short and the plain way is to go on;
    // `failed` other than Copied when the copy cannot go on.
    struct Piece {
        size_t bytes = 0;
        bool end = false;
        bool giveUpKernel = false;
        Result failed = Result::Copied;
        int error = 0;  // with Unwritable: the errno of the write
    };

    void laneMain();
    // `made` is the folder this lane made last, so that a run of copies into it makes it once.
    Outcome copy(size_t index, uint8_t* buffer, std::filesystem::path& made);
    // The kernel copies the piece from file to file (as cp does); it is read back to be hashed.
    Piece copyInKernel(int in, int out, uint64_t offset, uint8_t* buffer) const;
    // The piece is read into the buffer, hashed there by the caller, and written from it.
    Piece copyPlainly(int in, int out, uint64_t offset, uint8_t* buffer) const;
    // True when the lane is to give up job `index` (cancelled or passed over).
    bool givingUp(size_t index);

    const size_t m_pieceBytes;
    const bool m_kernelCopy;
    const size_t m_keepBytes;

    std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    std::vector<JobState> m_jobs;
    size_t m_next = 0;   // the next job a lane starts
    size_t m_base = 0;   // the next job the consumer takes; jobs below it are taken or dropped
    size_t m_ahead = 0;  // lanes start jobs below m_base + m_ahead only
    bool m_cancelled = false;

    std::vector<std::thread> m_lanes;
};

// For tests: called by a lane after each piece it copied, with the partial copy's path and the
// bytes copied of it so far, before the lane looks whether to give the job up. Set and cleared while no copy runs;
// empty by default.
void cameraCopySetPieceHook(std::function<void(const std::filesystem::path& partial, uint64_t copied)> hook);

}  // namespace qz
