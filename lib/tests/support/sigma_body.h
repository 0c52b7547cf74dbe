// A simulated Sigma body in Camera Control mode on the fake USB bus (Manufacturer "SIGMA"): it
// answers every Sigma operation with blocks laid out by sigma_wire (its own checksum, never the
// core's encoders): ConfigApi, data groups 1 to 5, CanSetInfo, the focus and movie groups, the
// operation permission, CamStatus2 lists, CaptStatus per ImageID of a 256-entry ring with head and
// tail, a file list and files read in chunks. Blocks the host sends are checked by the body's own
// reading; a malformed one is answered GeneralError. It shoots: a SnapCommand puts a picture at
// the tail and walks its CaptStatus read by read (1, 2, 5, then 0x8001 once its files are read),
// and shots taken on the body while it holds control are staged for the PC and reported as
// changed ImageIDs. Knobs corrupt a checksum, stall the body, hold it in CINE, let writes not
// hold, cut a file short, refuse every read or, through the vendor-body base, cut a block or answer
// DeviceBusy. The ring and the files outlive a session, so a new connection finds what an earlier
// one left staged and uncleared.
// State has its own lock, taken after the camera's, so a test may arrange the body while a device
// thread talks to it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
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

// What the next SnapCommand shoots: its files (a JPEG of a few bytes when none are given) and,
// when set, the 0x6xxx CaptStatus it ends with after 1 instead of going on to 2 and 5.
struct SigmaShot {
    std::vector<SigmaBodyFile> files;
    uint16_t failWith = 0;
};

class SigmaBody : public VendorBody {
public:
    SigmaBody();

    // Every setting the driver reads, captures to the PC, with CanSetInfo lists and ranges for each:
    // 1/250, f/2.8 of four whole stops, ISO 200 of 100 to 800 (thirds) with auto, 0 EV, JPEG small,
    // daylight, 5500 K of 2500 to 10000, AF, single, spot, manual, the computer in control.
    void setTypicalSettings();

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
    // and destination. Clearing an ID zeroes its status and drops its files; clearing the head
    // moves the head past cleared IDs, clearing the tail's entry moves the tail one on.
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

    // Shooting. SnapCommand is refused (AccessDenied) while the body has control or is in CINE;
    // otherwise it takes the next queued shot (or a default one) to the tail with CaptStatus 1,
    // destination the PC when data group 3 field 15 is 2, else the card. Each GetCaptStatus of that
    // ImageID moves it on: 1, 2, 5 (its files listed from then on), and 0x8001 once every file of
    // it was read to its end; a shot with `failWith` goes 1, failWith.
    void queueShot(SigmaShot shot);
    // A shot on the body itself: staged for the PC at the tail with CaptStatus 5, its files listed,
    // and the ImageID reported by the next CamStatus2 read. Its ImageID.
    uint8_t shootOnBody(std::vector<SigmaBodyFile> files);
    // Busy (CameraStatus 3) with the frame buffer full (data group 1 field 8 = 0), or back to idle
    // with free frames.
    void stall(bool stalled);
    // The movie group's mode (tag 1: 1 STILL, 2 CINE); whether SetDataGroupMovie changes it.
    void setMovieMode(uint8_t mode, bool switchable = true);
    uint8_t movieMode() const;
    // Whether SetDataGroup changes anything (it answers OK either way).
    void holdWrites(bool hold);
    // The next `times` reads of the file at the address (now or once shot) end after `bytes`
    // bytes, the last chunk saying that nothing more follows.
    void endFileEarly(uint32_t address, size_t bytes, int times = 1);
    // While set, every GetBigPartialPictFile answers GeneralError.
    void refuseReads(bool refused);

private:
    FakeAnswer sealed(uint16_t code, std::vector<uint8_t> block);
    FakeAnswer setDataGroupFrom(int n, const FakeCommand& command);
    FakeAnswer partialFile(const FakeCommand& command);
    FakeAnswer snap(const FakeCommand& command);
    FakeAnswer captStatus(const FakeCommand& command);
    void clear(uint8_t imageId);
    // Called with m_mutex held: the ImageID whose files PictFileInfo2 lists (the first staged one
    // from the head), if any.
    std::optional<uint8_t> listedImage() const;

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
    struct Stored {
        SigmaBodyFile file;
        std::optional<uint8_t> owner;  // the ImageID of the shot; none for files added by hand
        bool read = false;            // read to its end once
    };
    std::vector<Stored> m_files;
    std::deque<SigmaShot> m_shots;
    std::map<uint8_t, uint16_t> m_failWith;  // shots walking to an error
    int m_shotNumber = 12;
    bool m_movieSwitchable = true;
    bool m_writesHold = true;
    std::map<uint32_t, std::pair<size_t, int>> m_earlyEnds;  // by address: bytes, reads left
    bool m_refuseReads = false;
    bool m_offsetsFromRecord = false;
    int m_moreStatusByte = 0;
    uint8_t m_padding = 0;
    std::map<uint16_t, int> m_corrupt;
};

}  // namespace qz::test
