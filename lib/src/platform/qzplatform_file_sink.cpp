/*
 * Streams bytes into a file descriptor while hashing them, through a ring of reused buffers. The
 * taking thread fills a piece and hands it on by raising a counter; the hasher and the writer each
 * follow with a counter of their own. One mutex guards the counters and flags, while copying,
 * hashing and writing run outside it. Bytes are taken first, then finish() is called once, and
 * only then are the hash and the error read.
 */
#include "platform/qzplatform_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qz {

FileSink::FileSink(int fd) : m_fd(fd), m_pieces(kFileSinkPieces) {
    for (std::vector<uint8_t>& piece : m_pieces)
        piece.reserve(kFileSinkPieceBytes);
    m_hasher = std::thread([this] { hashPieces(); });
    m_writer = std::thread([this] { writePieces(); });
}

FileSink::~FileSink() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_hasher.join();
    m_writer.join();
}

bool FileSink::take(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::unique_lock lock(m_mutex);
    // With 8 handed on, 8 hashed and none written, 8 - 0 is not below 8, so the taker waits: piece
    // 8 would overwrite place 0, still being written.
    while (size > 0 && !m_failed) {
        // A place is filled again once both threads are done with the piece it held before.
        m_changed.wait(lock, [&] { return m_failed || m_handed - std::min(m_hashed, m_written) < kFileSinkPieces; });
        if (m_failed)
            break;
        std::vector<uint8_t>& piece = m_pieces[m_handed % kFileSinkPieces];
        // Only this thread touches a piece not yet handed on.
        lock.unlock();
        if (m_filled == 0)
            piece.clear();
        const size_t step = std::min(size, kFileSinkPieceBytes - m_filled);
        piece.insert(piece.end(), bytes, bytes + step);
        m_filled += step;
        bytes += step;
        size -= step;
        lock.lock();
        if (m_filled == kFileSinkPieceBytes)
            handOn();
    }
    return !m_failed;
}

void FileSink::handOn() {
    m_filled = 0;
    ++m_handed;
    m_changed.notify_all();
}

bool FileSink::finish() {
    std::unique_lock lock(m_mutex);
    if (!m_failed && m_filled > 0)
        handOn();
    // Even after a failed write the hasher must catch up, since the hash is then read without the
    // lock.
    m_changed.wait(lock, [&] { return m_hashed == m_handed && (m_failed || m_written == m_handed); });
    return !m_failed;
}

int FileSink::writeError() {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void FileSink::hashPieces() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || m_hashed < m_handed; });
        // Stopping is looked at before any waiting piece, so the destructor does not wait for the
        // backlog.
        if (m_stopping)
            return;
        const std::vector<uint8_t>& piece = m_pieces[m_hashed % kFileSinkPieces];
        lock.unlock();
        m_hash.update(piece.data(), piece.size());
        lock.lock();
        ++m_hashed;
        m_changed.notify_all();
    }
}

void FileSink::writePieces() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || m_written < m_handed; });
        if (m_stopping)
            return;
        std::vector<uint8_t>& piece = m_pieces[m_written % kFileSinkPieces];
        // After a failure later pieces are skipped but still counted as written, so the counter
        // keeps moving.
        bool failed = m_failed;
        int error = 0;
        lock.unlock();
        for (size_t done = 0; !failed && done < piece.size();) {
            const ssize_t wrote = ::write(m_fd, piece.data() + done, piece.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            failed = wrote <= 0;
            error = wrote < 0 ? errno : ENOSPC;  // a write that takes nothing has no room
            done += failed ? 0 : static_cast<size_t>(wrote);
        }
        if (!failed)
            ::sync_file_range(m_fd, static_cast<off_t>(m_offset), static_cast<off_t>(piece.size()),
                              SYNC_FILE_RANGE_WRITE);
        m_offset += piece.size();
        lock.lock();
        // Skipped pieces arrive here with error 0, which must not replace the first errno.
        if (failed && !m_failed)
            m_error = error;
        m_failed = m_failed || failed;
        // Its place is filled again once it is hashed too (take() waits for both).
        ++m_written;
        m_changed.notify_all();
    }
}

}  // namespace qz
