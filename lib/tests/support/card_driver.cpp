// The in-memory card camera: every card call is logged and checked against the failure switches
// before it is served from the card's maps.
#include "support/card_driver.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qz::test {

// Folders and files on all storages share one counter, so a handle alone names an entry. The
// parent is not checked: a child of an unknown handle shows up only when that handle is listed.
uint32_t MemoryCard::addFolder(uint32_t storage, uint32_t parent, const char* name) {
    const uint32_t handle = m_next++;
    m_entries[handle] = Entry{storage, true, String(name)};
    m_children[{storage, parent}].push_back(handle);
    return handle;
}

uint32_t MemoryCard::addFile(uint32_t storage, uint32_t parent, CardFile file) {
    const uint32_t handle = m_next++;
    // The name is copied here, before the next line moves the file away.
    m_entries[handle] = Entry{storage, false, file.name};
    m_files[handle] = std::move(file);
    m_children[{storage, parent}].push_back(handle);
    return handle;
}

// The call is logged first, so the callback already finds it in the log. Card calls come through
// here before they look at the switches or maps, so a callback can still change the outcome of the
// very call it is told about.
void MemoryCard::called(const std::string& text) {
    calls.push_back(text);
    if (onCall)
        onCall(text);
}

void outlastCardSlice() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

// The read that crosses the limit is still served: with a limit of 1000 and reads of 600, the
// camera is present at 600 and lost at 1200. A limit of 0 means lost from the start.
bool CardDriver::lost() const { return m_card.lostAfterBytes && m_card.bytesRead >= *m_card.lostAfterBytes; }

std::vector<CameraDriverEvent> CardDriver::tick(std::chrono::steady_clock::time_point) {
    std::vector<CameraDriverEvent> events;
    if (!m_card.answerRequests)
        return events;
    // The exchange empties the list, so each request finishes once. While answers are switched off
    // the ids stay queued, and the first tick after switching on finishes them.
    for (uint64_t id : std::exchange(m_pending, {})) {
        CameraDriverEvent event;
        event.kind = CameraDriverEvent::Finished;
        event.requestId = id;
        event.status = CameraDriverStatus::Ok;
        events.push_back(std::move(event));
    }
    return events;
}

bool CardDriver::openCard() {
    m_card.called("open");
    ++m_card.opens;
    return !m_card.refuseOpen;
}

void CardDriver::closeCard() {
    m_card.called("close");
    ++m_card.closes;
}

std::optional<std::vector<uint32_t>> CardDriver::cardStorages() {
    m_card.called("storages");
    if (m_card.noStorageList)
        return std::nullopt;
    return m_card.m_storages;
}

std::optional<std::vector<uint32_t>> CardDriver::cardChildren(uint32_t storage, uint32_t parent) {
    m_card.called("children " + std::to_string(storage) + " " + std::to_string(parent));
    // Only the folder handle is compared, so a 0 in the set makes the root of every storage
    // unlistable. A folder without children, or an unknown one, gives an empty list instead of a
    // failure.
    if (m_card.unlistableFolders.count(parent))
        return std::nullopt;
    const auto found = m_card.m_children.find({storage, parent});
    return found == m_card.m_children.end() ? std::vector<uint32_t>() : found->second;
}

std::optional<CameraCardObject> CardDriver::cardObject(uint32_t handle) {
    m_card.called("object " + std::to_string(handle));
    const auto entry = m_card.m_entries.find(handle);
    if (entry == m_card.m_entries.end() || m_card.unreadableObjects.count(handle))
        return std::nullopt;
    CameraCardObject object;
    object.handle = handle;
    object.storage = entry->second.storage;
    object.filename = entry->second.name;
    object.isFolder = entry->second.folder;
    if (const auto file = m_card.m_files.find(handle); file != m_card.m_files.end()) {
        object.format = file->second.kind;
        // A stated size changes only this report. cardRead goes by the real bytes, so a file of
        // 300 stated as 500 runs dry at 300.
        object.byteSize = file->second.statedSize.value_or(file->second.bytes.size());
        object.capturedAt = file->second.capturedAt;
        object.width = file->second.width;
        object.height = file->second.height;
    }
    return object;
}

std::optional<Bytes> CardDriver::cardThumbnail(uint32_t handle) {
    m_card.called("thumbnail " + std::to_string(handle));
    const auto file = m_card.m_files.find(handle);
    if (file == m_card.m_files.end() || !file->second.thumbnail)
        return std::nullopt;
    return Bytes(file->second.thumbnail->data(), file->second.thumbnail->size());
}

std::optional<Bytes> CardDriver::cardRead(uint32_t handle, uint64_t offset, uint32_t length) {
    m_card.called("read " + std::to_string(handle) + " " + std::to_string(offset) + " " + std::to_string(length));
    m_card.reads.push_back({handle, offset, length});
    const auto file = m_card.m_files.find(handle);
    const auto failsFrom = m_card.readFailsFrom.find(handle);
    // Only the start of the read is compared: with a failure offset of 100, a read of 50 bytes at
    // 90 is served whole.
    if (file == m_card.m_files.end() || (failsFrom != m_card.readFailsFrom.end() && offset >= failsFrom->second))
        return std::nullopt;
    const std::vector<uint8_t>& bytes = file->second.bytes;
    // Both ends are held within the file. For 10 bytes, offset 8 and length 4 give the last 2, and
    // offset 20 gives an empty piece, not a failure.
    const uint64_t start = std::min<uint64_t>(offset, bytes.size());
    const uint64_t end = std::min<uint64_t>(start + length, bytes.size());
    std::vector<uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                               bytes.begin() + static_cast<std::ptrdiff_t>(end));
    // Counted before the padding, so the extra bytes do not bring the loss limit nearer.
    m_card.bytesRead += piece.size();
    piece.resize(piece.size() + m_card.extraBytesPerRead, 0xEE);
    return Bytes(std::move(piece));
}

}  // namespace qz::test
