// The memory picture decodes on all threads hold at once, beyond their inputs, is shared out: a
// decode that would take more than is left waits for others to end. One decode alone always goes
// on (its own bounds apply), and a decode within another on the same thread never waits, so that
// neither a large picture nor a nested decode can wait for ever.
#pragma once

#include <cstdint>

namespace qz {

// What the decodes of the rendition workers and other callers may hold together.
constexpr uint64_t kSharedDecodeBytes = uint64_t(512) << 20;

// Holds `bytes` of the shared decode memory from construction (waiting for room) to destruction.
class DecodeMemory {
public:
    explicit DecodeMemory(uint64_t bytes);
    ~DecodeMemory();
    DecodeMemory(const DecodeMemory&) = delete;
    DecodeMemory& operator=(const DecodeMemory&) = delete;

private:
    uint64_t m_bytes;
};

// The bytes all decodes hold right now, and how many decodes wait for room.
uint64_t decodeMemoryHeld();
int decodeMemoryWaiting();

}  // namespace qz
