// A simulated Canon EOS body on the fake USB bus (Manufacturer "Canon Inc.", USB vendor 0x04A9,
// vendor extension 0x0B): remote and event modes that each new session ends, a GetEvent queue of
// Canon's records, half and full presses answered with a status word, and one or two pictures per
// shot by its image-format value (0xD120): in memory as transfers to fetch with GetBufferedObject
// in phased chunks (reported again to every new session until completed or cancelled), or on the
// card with an ObjectAdded record. Payloads are laid out by hand here; the body checks what the
// host sends (sizes, phases, handles) and refuses what does not hold. State sits under the
// camera's lock, so a test may arrange the body while a device thread talks to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/vendor_body.h"

namespace qz::test {

inline constexpr uint16_t kCanonVendorId = 0x04A9;
// The body's own CaptureDestination numbering, given to the tests' profile layer: Canon's wire
// values are not assumed here.
inline constexpr uint32_t kCanonBodyCard = 0x10, kCanonBodyHost = 0x20, kCanonBodyBoth = 0x30;
// Operation and record codes the tests look for.
inline constexpr uint16_t kCanonGetEvent = 0x9116, kCanonSetEventMode = 0x9115, kCanonSetRemoteMode = 0x9114,
                          kCanonSetPropEx = 0x9110, kCanonTransferComplete = 0x9117, kCanonCancelTransfer = 0x9118,
                          kCanonPCHDDCapacity = 0x911A, kCanonReleaseOn = 0x9128, kCanonReleaseOff = 0x9129,
                          kCanonBufferedObject = 0x101B;

// One output of the image-format value.
struct CanonBodyOutput {
    uint32_t type = 1;  // 6 raw, 1 JPEG, 8 HEIF
    uint32_t size = 0;
    uint32_t compression = 3;
};

// The profile layer the tests give a Canon body: the shipped Canon layer's matching, with the
// body's own CaptureDestination values.
std::string canonBodyProfileLayer();

// Payloads of the body's records, for tests that feed the driver one.
std::vector<uint8_t> canonRecord(uint32_t code, const std::vector<uint8_t>& payload);
std::vector<uint8_t> canonImageFormatBytes(const std::vector<CanonBodyOutput>& outputs, uint32_t count);

class CanonBody : public VendorBody {
public:
    // `rawFormat`: the raw object format the body writes; DeviceInfo's ImageFormats list it when
    // `listRawFormat` holds.
    explicit CanonBody(uint16_t rawFormat = 0xB103, bool listRawFormat = true);

    // The pictures a shot produces; by default the raw and JPEG files of the tests' data folder.
    void setPictures(std::vector<uint8_t> raw, std::vector<uint8_t> jpeg);
    // The image-format value (reported on event mode and after a change) and the allowed list.
    void setImageFormat(std::vector<CanonBodyOutput> outputs);
    std::vector<CanonBodyOutput> imageFormat() const;
    void setAllowedFormats(std::vector<std::vector<CanonBodyOutput>> formats);
    // CaptureDestination as the body holds it.
    void setDestination(uint32_t destination);
    uint32_t destination() const;
    void setSerial(std::string serial);
    uint32_t eventMode() const;

    // A record on the GetEvent queue, delivered by the next poll in event mode.
    void queueRecord(uint32_t code, const std::vector<uint8_t>& payload);
    // A picture in memory waiting for the host: reported now when events are on, and again to
    // every new session until it is completed or cancelled.
    uint32_t addTransfer(FakeCardFile file);
    std::vector<uint32_t> pendingTransfers() const;

    // Knobs. The next half press answers `code`, or OK with the status word; the next full press
    // answers `code`; every GetEvent carries a state record (an endless queue).
    void refuseHalfPress(uint16_t code);
    void halfPressStatus(uint32_t status);
    void refuseFullPress(uint16_t code);
    void endlessEvents(bool endless);
    // Reads of an object (buffered or from the card) deliver none of its bytes from `bytes` on, as
    // a body whose memory gave out would; none lifts it.
    void endObjectsAt(std::optional<size_t> bytes);
    // The record codes the body reports its pictures with: a transfer request (0xC1A9 by default,
    // also 0xC186 or 0xC1B8) and a card picture's ObjectAdded (0xC1A7 by default, whose record
    // carries one more word than those of 0xC181 and 0xC1B6).
    void reportWith(uint32_t transferCode, uint32_t objectAddedCode);

    // Shots taken and the handles of their files, in order.
    int shots() const;
    std::vector<uint32_t> shotHandles() const;

private:
    struct Transfer {
        uint16_t format = 0;
        uint32_t size = 0;
        std::vector<uint8_t> bytes;  // the body's own copy, so that a chunk reads only itself
    };
    FakeAnswer getEvent();
    FakeAnswer setPropertyEx(const FakeCommand& command);
    FakeAnswer releaseOn(const FakeCommand& command);
    FakeAnswer bufferedObject(const FakeCommand& command);
    FakeAnswer endTransfer(const FakeCommand& command);
    void shoot();
    void queueTransfer(uint32_t handle, const Transfer& transfer);
    void queueProperty(uint32_t property);
    void queueAllowedFormats();

    uint16_t m_rawFormat;
    bool m_listRawFormat;
    std::vector<uint8_t> m_raw, m_jpeg;
    std::vector<CanonBodyOutput> m_imageFormat;
    std::vector<std::vector<CanonBodyOutput>> m_allowed;
    uint32_t m_destination = kCanonBodyCard;
    std::string m_serial = "083021001234";
    uint32_t m_eventMode = 0;
    std::vector<std::vector<uint8_t>> m_queue;
    std::map<uint32_t, Transfer> m_transfers;
    std::optional<uint16_t> m_refuseHalf, m_refuseFull;
    std::optional<uint32_t> m_halfStatus;
    bool m_endless = false;
    std::optional<size_t> m_objectEnd;
    uint32_t m_transferCode = 0xC1A9, m_objectAddedCode = 0xC1A7;
    int m_shots = 0;
    std::vector<uint32_t> m_shotHandles;
};

}  // namespace qz::test
