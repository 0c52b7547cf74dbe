// The event readers and the camera property decoder. Every call verifies its buffer afresh
// (depth 64, a million tables, alignment enforced, at least 12 bytes) before it reads a field, so
// a short, truncated or hostile buffer answers the neutral value and is never read past its end.
#include <flatbuffers/flatbuffers.h>

#include <limits>

#include "camera_property_state_generated.h"
#include "link/event_bridge.h"
#include "qz_generated.h"

namespace {

constexpr size_t kShortestMessage = 12;
constexpr uint32_t kMaxDepth = 64;
constexpr uint32_t kMaxTables = 1'000'000;
// The largest signed 32-bit value, 2,147,483,647, is itself refused by the >= in verified(). The
// FlatBuffers verifier asserts that a size lies below its own limit, so the size is checked before
// a verifier is built.
constexpr size_t kMaxBytes = std::numeric_limits<int32_t>::max();

// Null for a buffer that is refused, else the root as a pointer into bytes. Nothing is copied, so
// the root and every string read from it hold only while the caller keeps the buffer alive and
// unchanged.
template <typename Root>
const Root* verified(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < kShortestMessage || size >= kMaxBytes)
        return nullptr;
    flatbuffers::Verifier verifier(bytes, size, kMaxDepth, kMaxTables, true);
    // With a null identifier no file identifier is asked for: the buffer is judged only by whether
    // its structure fits Root.
    if (!verifier.VerifyBuffer<Root>(nullptr))
        return nullptr;
    return flatbuffers::GetRoot<Root>(bytes);
}

const qz::Event* event(const uint8_t* bytes, size_t size) { return verified<qz::Event>(bytes, size); }

// A refused buffer is of no kind, so each of the kind tests below answers false for it.
bool isKind(const uint8_t* bytes, size_t size, qz::EventKind kind) {
    const qz::Event* read = event(bytes, size);
    return read != nullptr && read->kind() == kind;
}

}  // namespace

bool tambriEventIsAttach(const uint8_t* bytes, size_t size) { return isKind(bytes, size, qz::EventKind::Attach); }
bool tambriEventIsDetach(const uint8_t* bytes, size_t size) { return isKind(bytes, size, qz::EventKind::Detach); }
bool tambriEventIsConnecting(const uint8_t* bytes, size_t size) {
    return isKind(bytes, size, qz::EventKind::Connecting);
}
bool tambriEventIsResync(const uint8_t* bytes, size_t size) { return isKind(bytes, size, qz::EventKind::Resync); }

// The kind is not looked at, so the device field of an event of any kind is given. 0 stands for a
// refused buffer and for an event whose device is 0 alike.
uint32_t tambriEventDeviceId(const uint8_t* bytes, size_t size) {
    const qz::Event* read = event(bytes, size);
    return read != nullptr ? read->device() : 0;
}

uint64_t tambriEventCompletedRequest(const uint8_t* bytes, size_t size) {
    const qz::Event* read = event(bytes, size);
    // The && binds tighter than the ?:, so request() is reached only on a verified event of this
    // kind.
    return read != nullptr && read->kind() == qz::EventKind::CompletedRequest ? read->request() : 0;
}

int64_t tambriEventCameraRowid(const uint8_t* bytes, size_t size) {
    const qz::Event* read = event(bytes, size);
    // A rowid means something only within its table, so one reported for a table other than
    // Cameras answers 0 as well.
    if (read == nullptr || read->kind() != qz::EventKind::CameraRowid || read->table() != qz::TableId::Cameras)
        return 0;
    return read->rowid();
}

namespace {

// A folder report of this kind: the folder, its problem and the bytes free in it.
const qz::Event* folderReport(const uint8_t* bytes, size_t size, qz::EventKind kind, const char** folder,
                              uint8_t* problem, uint64_t* freeBytes) {
    const qz::Event* read = event(bytes, size);
    // This comes before the first write: when null is returned, the caller's outputs still hold
    // what they held before.
    if (read == nullptr || read->kind() != kind)
        return nullptr;
    // A null output pointer means the caller does not want that value. A missing text becomes "",
    // so a folder that is asked for is never null after a match.
    if (folder != nullptr)
        *folder = read->text() != nullptr ? read->text()->c_str() : "";
    if (problem != nullptr)
        *problem = static_cast<uint8_t>(read->problem());
    if (freeBytes != nullptr)
        *freeBytes = read->free_bytes();
    return read;
}

}  // namespace

bool tambriEventPhotoFolder(const uint8_t* bytes, size_t size, const char** folder, uint8_t* problem,
                            uint64_t* freeBytes, uint64_t* waiting) {
    const qz::Event* read = folderReport(bytes, size, qz::EventKind::PhotoFolder, folder, problem, freeBytes);
    if (read == nullptr)
        return false;
    // For this kind the rowid field carries the count of waiting photos, not a row of a table.
    if (waiting != nullptr)
        *waiting = read->rowid();
    return true;
}

// Reads two more counts from the same PhotoFolder event that tambriEventPhotoFolder reads. Both
// pointers must be valid here, and they are written only when the answer is true.
bool tambriEventWaitingFates(const uint8_t* bytes, size_t size, uint64_t* kept, uint64_t* onCard) {
    const qz::Event* read = event(bytes, size);
    if (read == nullptr || read->kind() != qz::EventKind::PhotoFolder)
        return false;
    *kept = read->waiting_kept();
    *onCard = read->waiting_on_card();
    return true;
}

bool tambriEventDataFolder(const uint8_t* bytes, size_t size, const char** folder, uint8_t* problem,
                           uint64_t* freeBytes) {
    return folderReport(bytes, size, qz::EventKind::DataFolder, folder, problem, freeBytes) != nullptr;
}

const char* tambriEventKeptLibrary(const uint8_t* bytes, size_t size) {
    const qz::Event* read = folderReport(bytes, size, qz::EventKind::DataFolder, nullptr, nullptr, nullptr);
    // An absent and an empty text both answer null, so a caller that gets a pointer has at least
    // one character.
    return read != nullptr && read->kept() != nullptr && read->kept()->size() > 0 ? read->kept()->c_str() : nullptr;
}

bool tambriEventCompletion(const uint8_t* bytes, size_t size, uint8_t* status, const char** folder,
                           uint8_t* problem) {
    // A completed request carries its folder and problem in the same fields as a folder report, so
    // the same helper serves; the free bytes are not asked for.
    const qz::Event* read = folderReport(bytes, size, qz::EventKind::CompletedRequest, folder, problem, nullptr);
    if (read == nullptr)
        return false;
    if (status != nullptr)
        *status = static_cast<uint8_t>(read->status());
    return true;
}

// Null says that this is no lost frame, "" that a frame was lost without a text to go with it; a
// caller must keep the two apart.
const char* tambriEventLostFrame(const uint8_t* bytes, size_t size) {
    const qz::Event* read = event(bytes, size);
    if (read == nullptr || read->kind() != qz::EventKind::FrameLost)
        return nullptr;
    return read->text() != nullptr ? read->text()->c_str() : "";
}

// Fills slots with id, label, writable and current, then a value and a label for each option. The
// result is the number of slots the whole setting needs, not the number written: with two options
// it is 4 + 2 * 2 = 8, and a slotCount of 5 fills slots 0 to 4 and still returns 8. Null slots
// only count, so a caller can size its array first. The texts point into blob.
uint64_t tambriCameraSetting(const uint8_t* blob, size_t size, const char** slots, size_t slotCount) {
    const qz::CameraPropertyState* state = verified<qz::CameraPropertyState>(blob, size);
    // A setting without an id is refused whole. Any other yields at least 4, so 0 can only mean
    // that there is nothing to read.
    if (state == nullptr || state->id() == nullptr)
        return 0;
    uint64_t index = 0;
    const auto put = [&](const char* text) {
        if (slots != nullptr && index < slotCount)
            slots[index] = text;
        // Counts on past the end of slots, which is what makes the result the full need.
        ++index;
    };
    put(state->id()->c_str());
    put(state->label() != nullptr ? state->label()->c_str() : state->id()->c_str());
    put(state->writable() ? "1" : "");
    put(state->current() != nullptr ? state->current()->c_str() : "");
    if (state->options() == nullptr)
        return index;
    for (const qz::CameraPropertyOption* option : *state->options()) {
        // An option without a value is left out with its label, so values stay at even positions
        // from 4 on, each followed by its label.
        if (option == nullptr || option->value() == nullptr)
            continue;
        put(option->value()->c_str());
        put(option->label() != nullptr ? option->label()->c_str() : option->value()->c_str());
    }
    return index;
}
