// A body streamed into a file, hashed and written a few pieces behind the network by two threads of
// its own: receiving, hashing and writing overlap, so that a large download takes about as long as
// the slowest of the three rather than their sum. Each piece written is handed to the disk to write
// back at once, so that the flush that later makes the file durable finds little left to do. At most
// kFileSinkPieces pieces of kFileSinkPieceBytes wait at any time, whatever the size of the body.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/qzcore_sha256.h"

namespace qz {

inline constexpr size_t kFileSinkPieceBytes = size_t{256} << 10;
inline constexpr size_t kFileSinkPieces = 8;

class FileSink {
public:
    // Writes to `fd` from its current offset; the descriptor stays the caller's.
    explicit FileSink(int fd);
    ~FileSink();  // lets what waits go unwritten and joins
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Takes the bytes; waits while every piece is still being hashed or written. False once a
    // write failed, and then takes nothing more.
    bool take(const void* data, size_t size);
    // Hands on the last piece and waits until every piece is hashed and written (or a write
    // failed): true when every byte taken reached the file. Once only, before sha256Hex().
    bool finish();
    // The SHA-256 of every byte taken, in lower-case hex; after finish().
    std::string sha256Hex() { return m_hash.finishHex(); }
    // The errno of the write that failed, so that a full or read-only disk can be told from a
    // broken one; 0 while none failed. After finish().
    int writeError();

private:
    // Hands the piece being filled to the two threads; under the lock.
    void handOn();
    void hashPieces();
    void writePieces();

    int m_fd;
    std::vector<std::vector<uint8_t>> m_pieces;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Pieces handed on, hashed and written so far; piece n lives in m_pieces[n % kFileSinkPieces].
    uint64_t m_handed = 0;
    uint64_t m_hashed = 0;
    uint64_t m_written = 0;
    size_t m_filled = 0;  // bytes in the piece being filled, which only the taking thread touches
    bool m_stopping = false;  // the threads end now, what waits unwritten
    bool m_failed = false;
    int m_error = 0;        // of the failed write
    uint64_t m_offset = 0;  // of the next byte written, from where the file stood
    Sha256 m_hash;
    std::thread m_hasher;
    std::thread m_writer;
};

}  // namespace qz
