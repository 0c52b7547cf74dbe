// The copy lanes. Each lane owns one piece buffer and copies one file at a time, from the first
// byte to the last: read a piece, hash it, write it. One lock guards the job table; a lane takes
// it once per piece only to look whether its job is given up, so the lanes scale with the cores.
#include "camera/qzcamera_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <span>
#include <system_error>

#include "core/qzcore_sha256.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

constexpr std::align_val_t kPieceAlignment{4096};

std::mutex hookLock;
std::function<void(const std::filesystem::path&, uint64_t)> pieceHook;
std::atomic<bool> hooked{false};

void afterPiece(const std::filesystem::path& partial, uint64_t copied) {
    if (!hooked.load(std::memory_order_acquire))
        return;
    std::function<void(const std::filesystem::path&, uint64_t)> hook;
    {
        std::lock_guard lock(hookLock);
        hook = pieceHook;
    }
    if (hook)
        hook(partial, copied);
}

// Each lane waits for its own file to reach the disk, so there are more lanes than hashing alone
// would need.
size_t defaultLanes() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores, 2, 8);
}

bool writeAll(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {  // a full disk (ENOSPC), a file-size limit (EFBIG), an I/O error
            if (put == 0)
                errno = ENOSPC;  // a write that takes nothing has no room
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(put));
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

// Closes the descriptor when the scope ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    // Closes now; false when closing reported an error (a remote file system's late write error).
    bool close() {
        const int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }
};

}  // namespace

CameraCopier::CameraCopier(std::vector<CameraCopyJob> jobs) : CameraCopier(std::move(jobs), Limits{}) {}

CameraCopier::CameraCopier(std::vector<CameraCopyJob> jobs, Limits limits)
    : m_pieceBytes(std::max<size_t>(limits.pieceBytes, 1)),
      m_kernelCopy(limits.kernelCopy),
      m_keepBytes(std::min(limits.keepBytes, m_pieceBytes)) {
    m_jobs.reserve(jobs.size());
    for (CameraCopyJob& job : jobs)
        m_jobs.push_back(JobState{std::move(job)});
    const size_t lanes = std::min(limits.lanes ? limits.lanes : defaultLanes(), std::max<size_t>(m_jobs.size(), 1));
    m_ahead = std::max(limits.ahead, lanes);
    for (size_t i = 0; i < lanes; ++i)
        m_lanes.emplace_back([this] { laneMain(); });
}

CameraCopier::~CameraCopier() {
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
    }
    m_changed.notify_all();
    for (std::thread& lane : m_lanes)
        lane.join();
    for (const JobState& state : m_jobs) {
        if (state.done && !state.taken && state.outcome.result == Result::Copied) {
            std::error_code error;
            std::filesystem::remove(state.job.partial, error);
        }
    }
}

void CameraCopier::laneMain() {
    // A plain allocation: every byte handed on was read into it first, so nothing is zero-filled.
    uint8_t* buffer = static_cast<uint8_t*>(::operator new[](m_pieceBytes, kPieceAlignment));
    std::filesystem::path made;
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] {
                return m_cancelled || m_next >= m_jobs.size() || m_next < m_base + m_ahead;
            });
            if (m_cancelled || m_next >= m_jobs.size())
                break;
            index = m_next++;
        }
        Outcome outcome = copy(index, buffer, made);
        bool dropped = false;
        {
            std::lock_guard lock(m_lock);
            // Passed over by the consumer while it ran, but finished before it noticed.
            dropped = index < m_base && !m_jobs[index].taken && outcome.result == Result::Copied;
            if (dropped)
                outcome = Outcome{Result::Stopped};
            m_jobs[index].outcome = std::move(outcome);
            m_jobs[index].done = true;
        }
        m_changed.notify_all();
        if (dropped) {
            std::error_code error;
            std::filesystem::remove(m_jobs[index].job.partial, error);
        }
    }
    ::operator delete[](buffer, kPieceAlignment);
}

bool CameraCopier::givingUp(size_t index) {
    std::lock_guard lock(m_lock);
    return m_cancelled || index < m_base;
}

CameraCopier::Outcome CameraCopier::copy(size_t index, uint8_t* buffer, std::filesystem::path& made) {
    const CameraCopyJob& job = m_jobs[index].job;  // fixed once the lanes run
    if (givingUp(index))
        return {Result::Stopped};
    // Not blocking on open: a name swapped for a pipe since the listing must not hang the run.
    Descriptor in{job.source ? ::open(job.source->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1};
    struct stat status {};
    if (in.fd < 0 || ::fstat(in.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return {Result::Unreadable};
    if (static_cast<uint64_t>(status.st_size) > m_pieceBytes)
        ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a card reader reads ahead further
    // Opened for reading too: a piece the kernel copied is read back from the copy to be hashed.
    const auto openCopy = [&] { return ::open(job.partial.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); };
    // A folder that could not be made (read-only, full, the photo folder gone or another disk at
    // its place) is not written into: nothing is opened at its path.
    if (made != job.partial.parent_path() || folderWatchProblem(WatchedFolder::Photo) == FolderProblem::Missing) {
        made.clear();
        if (!folderMakePhotoSubfolder(job.partial.parent_path()))
            return {.result = Result::Unwritable, .error = errno};
        made = job.partial.parent_path();
    }
    Descriptor out{openCopy()};
    if (out.fd < 0 && errno == ENOENT) {  // the folder went since this lane made it
        made.clear();
        if (!folderMakePhotoSubfolder(job.partial.parent_path()))
            return {.result = Result::Unwritable, .error = errno};
        made = job.partial.parent_path();
        out.fd = openCopy();
    }
    if (out.fd < 0)
        return {.result = Result::Unwritable, .error = errno};
    Result result = Result::Copied;
    int writeError = 0;
    Sha256 hash;
    uint64_t copied = 0;
    size_t pieces = 0;  // that brought bytes
    bool inKernel = m_kernelCopy;
    for (;;) {
        if (copied > 0 && givingUp(index)) {  // between two pieces
            result = Result::Stopped;
            break;
        }
        const Piece piece =
            inKernel ? copyInKernel(in.fd, out.fd, copied, buffer) : copyPlainly(in.fd, out.fd, copied, buffer);
        hash.update(buffer, piece.bytes);
        copied += piece.bytes;
        pieces += piece.bytes > 0 ? 1 : 0;
        afterPiece(job.partial, copied);
        if (piece.failed != Result::Copied) {
            result = piece.failed;
            writeError = piece.error;
            break;
        }
        if (piece.giveUpKernel) {
            inKernel = false;  // the rest goes the plain way, which names an error if there is one
            continue;
        }
        if (piece.end)
            break;
    }
    // The copy must reach the disk before it is recorded (a power cut must not leave a photo whose
    // file is empty); its write-back starts now, and the consumer's flush of the group waits for it.
    if (result == Result::Copied)
        ::sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (!out.close() && result == Result::Copied) {
        result = Result::Unwritable;
        writeError = errno;
    }
    if (result != Result::Copied) {
        std::error_code error;
        std::filesystem::remove(job.partial, error);
        return {.result = result, .error = writeError};
    }
    Outcome outcome{Result::Copied, copied, hash.finishHex()};
    if (pieces <= 1 && copied <= m_keepBytes)  // still in the buffer
        outcome.bytes.assign(buffer, buffer + copied);
    return outcome;
}

CameraCopier::Piece CameraCopier::copyPlainly(int in, int out, uint64_t offset, uint8_t* buffer) const {
    Piece piece;
    while (piece.bytes < m_pieceBytes) {
        const ssize_t got =
            ::pread(in, buffer + piece.bytes, m_pieceBytes - piece.bytes, static_cast<off_t>(offset + piece.bytes));
        if (got > 0) {
            piece.bytes += static_cast<size_t>(got);
        } else if (got == 0) {
            piece.end = true;
            break;
        } else if (errno != EINTR) {
            return Piece{.failed = Result::Unreadable};
        }
    }
    if (!writeAll(out, std::span<const uint8_t>(buffer, piece.bytes), offset))
        return Piece{.failed = Result::Unwritable, .error = errno};
    return piece;
}

CameraCopier::Piece CameraCopier::copyInKernel(int in, int out, uint64_t offset, uint8_t* buffer) const {
    Piece piece;
    while (piece.bytes < m_pieceBytes) {
        auto from = static_cast<off_t>(offset + piece.bytes);
        auto to = from;
        const ssize_t got = ::copy_file_range(in, &from, out, &to, m_pieceBytes - piece.bytes, 0);
        if (got > 0) {
            piece.bytes += static_cast<size_t>(got);
        } else if (got == 0) {
            // The end of the file, unless the file says otherwise: a file system that copies
            // nothing without an error must not cut the copy short; the plain way goes on.
            struct stat status {};
            if (::fstat(in, &status) == 0 && static_cast<uint64_t>(status.st_size) <= offset + piece.bytes)
                piece.end = true;
            else
                piece.giveUpKernel = true;
            break;
        } else if (errno != EINTR) {
            // A copy the kernel cannot do between these files (EXDEV, EINVAL, EOPNOTSUPP), or an
            // error (ENOSPC, EIO) that only the plain way tells apart: what was copied counts.
            piece.giveUpKernel = true;
            break;
        }
    }
    // The piece is hashed as the copy holds it, read back from the page cache.
    size_t read = 0;
    while (read < piece.bytes) {
        const ssize_t got = ::pread(out, buffer + read, piece.bytes - read, static_cast<off_t>(offset + read));
        if (got > 0)
            read += static_cast<size_t>(got);
        else if (got == 0 || errno != EINTR)
            return Piece{.failed = Result::Unwritable, .error = got == 0 ? EIO : errno};
    }
    return piece;
}

bool CameraCopier::done(size_t index) {
    const std::lock_guard lock(m_lock);
    return index < m_jobs.size() && m_jobs[index].done;
}

CameraCopier::Outcome CameraCopier::take(size_t index) {
    std::vector<std::filesystem::path> dropped;
    Outcome outcome;
    {
        std::unique_lock lock(m_lock);
        if (index >= m_jobs.size() || index < m_base)
            return {Result::Stopped};
        // Jobs passed over: a running one stops at its next piece, a finished copy is removed.
        for (size_t i = m_base; i < index; ++i) {
            if (m_jobs[i].done && m_jobs[i].outcome.result == Result::Copied) {
                dropped.push_back(m_jobs[i].job.partial);
                m_jobs[i].taken = true;
            }
        }
        m_base = index;
        m_next = std::max(m_next, index);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_cancelled || m_jobs[index].done; });
        if (m_jobs[index].done) {
            outcome = m_jobs[index].outcome;
            m_jobs[index].taken = true;
        }
        m_base = index + 1;
    }
    m_changed.notify_all();
    std::error_code error;
    for (const std::filesystem::path& partial : dropped)
        std::filesystem::remove(partial, error);
    return outcome;
}

void cameraCopySetPieceHook(std::function<void(const std::filesystem::path&, uint64_t)> hook) {
    std::lock_guard lock(hookLock);
    hooked.store(static_cast<bool>(hook), std::memory_order_release);
    pieceHook = std::move(hook);
}

}  // namespace qz
