// A simulated Sigma body in Camera Control mode on the fake USB bus (Manufacturer "SIGMA"): it
// answers every Sigma operation with blocks laid out by sigma_wire (its own checksum, never the
// core's encoders): ConfigApi, data groups 1 to 5, CanSetInfo, the focus and movie groups, the
// operation permission, CamStatus2 lists, CaptStatus per ImageID of a 256-entry ring with head and
// tail, a file list and files read in chunks. Blocks the host sends are checked by the body's own
// reading; a malformed one is answered GeneralError. Knobs corrupt a checksum or, through the
// vendor-body base, cut a block or answer DeviceBusy. State has its own lock, taken after the
// camera's, so a test may arrange the body while a device thread talks to it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/sigma_wire.h"
#include "support/vendor_body.h"

namespace qz::test {

// Sigma's USB vendor id.
inline constexpr uint16_t kSigmaVendorId = 0x1003;

struct SigmaBodyFile {
    SigmaWireFile info;  // its size is taken from the bytes
    std::vector<uint8_t> bytes;
};

class SigmaBody : public VendorBody {
public:
    SigmaBody();

    // ConfigApi's texts and communication version.
    void setConfig(std::string model, std::string serial, std::string firmware, float version);

    // Data group n (1 to 5): the mask and values the body reports. A set changes the fields it
    // carries and adds them to the mask.
    void setDataGroup(int n, uint16_t mask, const std::array<uint64_t, 16>& values);
    uint16_t dataGroupMask(int n) const;
    std::array<uint64_t, 16> dataGroupValues(int n) const;

    // The IFDs of CanSetInfo and of the focus and movie groups.
    void setCanSetInfo(std::vector<SigmaWireEntry> entries);
    void setFocusGroup(std::vector<SigmaWireEntry> entries);
    void setMovieGroup(std::vector<SigmaWireEntry> entries);

    void setOpPermission(uint8_t permission);
    uint8_t opPermission() const;

    // CamStatus2: the status reported, and lists of changes each read takes one of (empty lists
    // once they run out).
    void setCameraStatus(uint16_t status);
    void queueChanges(std::vector<uint16_t> changedOperations, std::vector<uint16_t> changedImageIds);

    // The image database: a ring of 256 ImageIDs with its head and tail, and each ID's CaptStatus
    // and destination. Clearing an ID zeroes its status and moves the tail past cleared IDs.
    void setImageDb(uint8_t head, uint8_t tail);
    void setCaptStatus(uint8_t imageId, uint16_t status, uint8_t destination);
    uint8_t imageDbTail() const;
    std::vector<uint8_t> clearedImageIds() const;

    // The files waiting in the body, listed by PictFileInfo2 with string offsets counted from each
    // record or from the payload, and read by address in chunks.
    void addFile(SigmaBodyFile file);
    void countOffsetsFromRecord(bool fromRecord);
    // Which status byte (0 or 1) tells that more follows, and the padding after the status bytes.
    void setChunkHabits(int moreStatusByte, uint8_t padding);

    // The next `times` answers to the code carry a wrong checksum (their last byte changed).
    void corruptChecksum(uint16_t code, int times = 1);

private:
    FakeAnswer sealed(uint16_t code, std::vector<uint8_t> block);
    FakeAnswer setDataGroupFrom(int n, const FakeCommand& command);
    FakeAnswer partialFile(const FakeCommand& command);

    mutable std::mutex m_mutex;  // guards everything below
    struct Group {
        uint16_t mask = 0;
        std::array<uint64_t, 16> values{};
    };
    std::array<Group, 5> m_groups{};
    std::string m_model = "fp", m_serial = "93929000", m_firmware = "5.00";
    float m_version = 1.0f;
    std::vector<SigmaWireEntry> m_canSetInfo, m_focus, m_movie;
    uint8_t m_opPermission = 0;
    uint16_t m_cameraStatus = 0;
    std::deque<std::pair<std::vector<uint16_t>, std::vector<uint16_t>>> m_changes;
    struct Capt {
        uint16_t status = 0;
        uint8_t destination = 0;
    };
    std::array<Capt, 256> m_ring{};
    uint8_t m_head = 0, m_tail = 0;
    std::vector<uint8_t> m_cleared;
    std::vector<SigmaBodyFile> m_files;
    bool m_offsetsFromRecord = false;
    int m_moreStatusByte = 0;
    uint8_t m_padding = 0;
    std::map<uint16_t, int> m_corrupt;
};

}  // namespace qz::test
