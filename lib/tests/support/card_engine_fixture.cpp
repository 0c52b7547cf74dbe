// The card engine fixture: engine start-up, ticking until a request is answered, and views of the
// import tables and the photo folder.
#include "support/card_engine_fixture.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "camera/qzcamera_context.h"
#include "db/qzdm_cameras.h"

namespace qz::test {

namespace fs = std::filesystem;

constexpr int kTickLimit = 10'000;

std::vector<uint8_t> syntheticBytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // Unsigned arithmetic wraps, so the sequence is the same on every run. Seed 0 starts from 1
    // and its first byte is 60; a shorter file is a prefix of a longer one with the same seed.
    uint32_t value = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        value = value * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<uint8_t>(value >> 24);
    }
    return bytes;
}

CardFile cardFile(const char* name, std::vector<uint8_t> bytes, uint8_t kind, int64_t capturedAt) {
    CardFile file;
    file.name = name;
    file.bytes = std::move(bytes);
    file.kind = kind;
    file.capturedAt = capturedAt;
    return file;
}

ImportCardObjectsT cardImport(std::vector<uint32_t> handles, bool restoreDeleted, const String& sessionUuid) {
    ImportCardObjectsT op;
    op.handles = std::move(handles);
    op.restore_deleted = restoreDeleted;
    op.session_uuid = std::string(sessionUuid.view());
    return op;
}

void CardEngineTest::SetUp() {
    DmTest::SetUp();
    cameraOpen(String(photos.str()), "node");
}

void CardEngineTest::TearDown() {
    // Undoes the set-up in reverse: the engine goes before the camera context is closed, and the
    // library goes last.
    engine.reset();
    cameraClose();
    DmTest::TearDown();
}

void CardEngineTest::start() {
    engine = std::make_unique<CameraEngine>(std::make_unique<CardDriver>(card));
    engine->start(DEVICE);
    // The identity must match CardDriver's default one. If the camera is not found, the assertion
    // leaves only this function; the test body runs on with an empty source.
    cameraUuid = dmFindCameraByIdentity("Acme", "Card 1", "C-1").value_or(String());
    ASSERT_FALSE(cameraUuid.empty());
    source = dmCameraImportSource(cameraUuid);
    EXPECT_TRUE(tick().empty());
}

Completions CardEngineTest::tick() {
    Completions completions;
    for (const TransportDeviceHandler::Completion& c : engine->tick(std::chrono::steady_clock::now()).completions)
        completions.emplace_back(c.requestId, c.status);
    return completions;
}

Completions CardEngineTest::runUntil(uint64_t id, int ticks) {
    Completions all;
    for (int i = 0; i < ticks; ++i) {
        for (const auto& c : tick())
            all.push_back(c);
        // Checked after the whole tick is gathered, so completions that came along with the
        // awaited one are returned too.
        if (std::any_of(all.begin(), all.end(), [id](const auto& c) { return c.first == id; }))
            return all;
    }
    ADD_FAILURE() << "request " << id << " was never answered";
    return all;
}

Completions CardEngineTest::runUntilCall(const std::string& call) {
    Completions all;
    for (int i = 0; i < kTickLimit; ++i) {
        for (const auto& c : tick())
            all.push_back(c);
        // The whole log is searched, so a call made earlier ends the wait after one tick. Clear
        // the log first to wait for a repeated call.
        if (std::find(card.calls.begin(), card.calls.end(), call) != card.calls.end())
            return all;
    }
    ADD_FAILURE() << "the card was never asked \"" << call << "\"";
    return all;
}

void CardEngineTest::list(uint64_t id) {
    submit(id, ScanCardT{});
    // The comparison is exact: another request completing on the way fails it.
    EXPECT_EQ(runUntil(id), (Completions{{id, Status::Ok}}));
}

ImportObjectT CardEngineTest::object(uint32_t handle) const {
    // An unknown object comes back with default fields, so a test sees a mismatch, not a crash.
    return dmGetImportObject(source, cameraCardKey(handle)).value_or(ImportObjectT{});
}

fs::path CardEngineTest::cameraFolder() const {
    const std::string_view uuid = cameraUuid.view();
    // A UUID ending in "-426614174000" gives "CAM_426614174000". Without a hyphen, rfind's npos
    // plus one wraps to 0 and the whole text is used.
    return photos.path() / ("CAM_" + std::string(uuid.substr(uuid.rfind('-') + 1)));
}


}  // namespace qz::test
