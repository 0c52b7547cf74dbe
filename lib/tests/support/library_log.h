// What a library's write-ahead log stands at, read from its files as a test sees them: how many
// frames it holds and how many of them are in the database file (its index, "-shm"), and which
// round of the log its file holds (its head, "-wal"), which moves on each time a write starts the
// log again. Header-only: it reads files, nothing of the core.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace qz::test {

struct LogFrames {
    uint32_t logged = 0;  // frames the log holds
    uint32_t inFile = 0;  // of them, those a checkpoint put in the database file
    // Every frame in the file: the next write starts the log again.
    bool allInFile() const { return logged > 0 && inFile == logged; }
};

namespace library_log {
// `size` bytes of the file from `offset`; false when they cannot be read whole.
inline bool readAt(const std::string& path, off_t offset, void* into, size_t size) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool read = ::pread(file, into, size, offset) == static_cast<ssize_t>(size);
    ::close(file);
    return read;
}
}  // namespace library_log

// The frames of the log of the database at `database`, as its index says (the index's head: the
// frame count at byte 16; its checkpoint's count at byte 96, both in this machine's byte order);
// empty when the index cannot be read.
inline std::optional<LogFrames> logFrames(const std::filesystem::path& database) {
    unsigned char head[100];
    if (!library_log::readAt(database.string() + "-shm", 0, head, sizeof head))
        return std::nullopt;
    LogFrames frames;
    std::memcpy(&frames.logged, head + 16, 4);
    std::memcpy(&frames.inFile, head + 96, 4);
    return frames;
}

// The round of the log the "-wal" file holds (its head's checkpoint sequence, big-endian at byte
// 12); empty when the file holds no head.
inline std::optional<uint32_t> logRound(const std::filesystem::path& database) {
    unsigned char field[4];
    if (!library_log::readAt(database.string() + "-wal", 12, field, sizeof field))
        return std::nullopt;
    return uint32_t{field[0]} << 24 | uint32_t{field[1]} << 16 | uint32_t{field[2]} << 8 | uint32_t{field[3]};
}

}  // namespace qz::test
