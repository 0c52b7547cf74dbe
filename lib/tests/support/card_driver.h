// A camera whose memory card lives in memory: storages, folders and files with their bytes, kind,
// capture time, size and thumbnail, switches that make card calls fail or the camera go away, and
// a log of what the engine asked. The test keeps the MemoryCard; the engine owns a CardDriver that
// works on it. Free of the test framework, so benchmarks can use it too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera/qzcamera_driver.h"

namespace qz::test {

struct CardFile {
    String name;
    std::vector<uint8_t> bytes;
    uint8_t kind = 1;  // 0 unknown, 1 JPEG, 2 raw, 3 HEIF
    int64_t capturedAt = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<std::vector<uint8_t>> thumbnail;
    std::optional<uint64_t> statedSize;  // what the camera claims, when not the bytes' size
};

struct CardReadCall {
    uint32_t handle = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    bool operator==(const CardReadCall&) const = default;
};

class MemoryCard {
public:
    void addStorage(uint32_t storage) { m_storages.push_back(storage); }
    // Handles are given out in order from 1; a parent of 0 is the storage's root.
    uint32_t addFolder(uint32_t storage, uint32_t parent, const char* name);
    uint32_t addFile(uint32_t storage, uint32_t parent, CardFile file);
    // Lists the handle among the folder's children once more (a camera that lists a folder inside
    // itself).
    void addLink(uint32_t storage, uint32_t parent, uint32_t handle) { m_children[{storage, parent}].push_back(handle); }
    const CardFile& file(uint32_t handle) const { return m_files.at(handle); }

    // Failures.
    bool refuseOpen = false;
    bool noStorageList = false;
    std::set<uint32_t> unlistableFolders;  // folder handles whose children cannot be listed
    std::set<uint32_t> unreadableObjects;  // cardObject gives nothing
    std::map<uint32_t, uint64_t> readFailsFrom;  // handle: reads at or after the offset give nothing
    std::optional<uint64_t> lostAfterBytes;  // lost once this many file bytes were read
    uint32_t extraBytesPerRead = 0;  // bytes beyond the asked length in every piece
    bool answerRequests = true;  // tethering requests finish at the next tick

    // Called with the text of every card call before it is served: "open", "close", "storages",
    // "children S P", "object H", "thumbnail H", "read H OFFSET LENGTH".
    std::function<void(const std::string&)> onCall;

    // What the engine asked.
    std::vector<std::string> calls;
    std::vector<CardReadCall> reads;
    int opens = 0;
    int closes = 0;
    uint64_t bytesRead = 0;

private:
    friend class CardDriver;
    struct Entry {
        uint32_t storage = 0;
        bool folder = false;
        String name;
    };
    void called(const std::string& text);

    std::vector<uint32_t> m_storages;
    std::map<uint32_t, Entry> m_entries;
    std::map<uint32_t, CardFile> m_files;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> m_children;
    uint32_t m_next = 1;
};

// Makes the card call that is being served outlast one tick's share of card work.
void outlastCardSlice();

class CardDriver final : public CameraDriver {
public:
    explicit CardDriver(MemoryCard& card, CameraIdentity identity = {"Acme", "Card 1", "C-1"})
        : m_card(card), m_identity(std::move(identity)) {}

    bool connect() override { return true; }
    CameraIdentity identity() const override { return m_identity; }
    bool lost() const override;
    void capture(uint64_t requestId) override { m_pending.push_back(requestId); }
    void autofocus(uint64_t requestId) override { m_pending.push_back(requestId); }
    void setProperty(uint64_t requestId, CameraProperty, const CameraPropertyTarget&) override {
        m_pending.push_back(requestId);
    }
    void cancel(uint64_t) override {}
    std::vector<CameraDriverEvent> tick(std::chrono::steady_clock::time_point now) override;
    std::vector<CameraPropertyInfo> readProperties() override { return {}; }
    std::optional<CameraDownloadedObject> downloadObject(uint64_t) override { return std::nullopt; }

    bool openCard() override;
    void closeCard() override;
    std::optional<std::vector<uint32_t>> cardStorages() override;
    std::optional<std::vector<uint32_t>> cardChildren(uint32_t storage, uint32_t parent) override;
    std::optional<CameraCardObject> cardObject(uint32_t handle) override;
    std::optional<Bytes> cardThumbnail(uint32_t handle) override;
    std::optional<Bytes> cardRead(uint32_t handle, uint64_t offset, uint32_t length) override;

private:
    MemoryCard& m_card;
    CameraIdentity m_identity;
    std::vector<uint64_t> m_pending;
};

}  // namespace qz::test
