// A camera engine over an in-memory card, a real library file and a temporary photo folder: the
// engine is built and started by the test once the card is filled, requests go in through submit
// and out through the ticks, as the router would see them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/qzcamera_engine.h"
#include "db/qzdm_imports.h"
#include "support/card_driver.h"
#include "support/dm_fixture.h"
#include "support/requests.h"
#include "support/temp_dir.h"

namespace qz::test {

using Completions = std::vector<std::pair<uint64_t, Status>>;

// Bytes of the size that differ from file to file by the seed.
std::vector<uint8_t> syntheticBytes(size_t size, uint8_t seed);
CardFile cardFile(const char* name, std::vector<uint8_t> bytes, uint8_t kind, int64_t capturedAt = 0);
ImportCardObjectsT cardImport(std::vector<uint32_t> handles = {}, bool restoreDeleted = false,
                              const String& sessionUuid = String());

class CardEngineTest : public DmTest {
protected:
    static constexpr uint32_t DEVICE = 5;
    static constexpr uint32_t STORAGE = 0x10001;  // listed as volume "65537"

    void SetUp() override;
    void TearDown() override;

    // Builds the engine on the card, starts it and lets the first tick answer the storage mode.
    void start();
    template <typename OpT>
    void submit(uint64_t id, OpT op) {
        engine->submit(RouterRequest{id, bytesOf(requestMessage(std::move(op), DEVICE)), {}});
    }
    Completions tick();
    // Ticks until the request has completed, at most `ticks` times; every completion on the way.
    Completions runUntil(uint64_t id, int ticks = 10'000);
    // Ticks until the card has been asked the call (made slow by the test), so a tick ended there.
    Completions runUntilCall(const std::string& call);
    // The card listed whole, as request `id`.
    void list(uint64_t id = 1000);

    ImportObjectT object(uint32_t handle) const;
    std::string stateOf(uint32_t handle) const { return std::string(object(handle).state.view()); }
    // Where the camera's photos are kept.
    std::filesystem::path cameraFolder() const;
    std::vector<std::filesystem::path> filesInPhotoFolder() const { return filesUnder(photos.path()); }

    TempDir photos;
    MemoryCard card;
    std::unique_ptr<CameraEngine> engine;
    String cameraUuid;
    String source;
};

}  // namespace qz::test
