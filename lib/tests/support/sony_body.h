// A simulated Sony body on the fake USB bus (Manufacturer "Sony", vendor extension 0x11): the three
// connect phases and the extension info, the all-properties list with both enumeration lists,
// targeted reads (GetDevicePropDescEx) when asked, properties it may send read-only or disabled,
// property writes it may refuse or ignore, and the shutter release control 0xD2C2, whose press
// makes one shot (two files for the raw-plus formats) into the host-transfer slot while the storage
// mode says host or both, else onto the card. The slot is counted in 0xD215 and read oldest first
// through handle 0xFFFFC001.
//
// The wire numbers below are this body's own, named for the driver by the test's model layer; they
// are not known values of real bodies. The vendor-body base keeps one allowed list per property,
// so the second enumeration list is kept here beside it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "support/vendor_body.h"

namespace qz::test {

inline constexpr uint16_t kSonyVendorId = 0x054C;
inline constexpr uint32_t kSonySlot = 0xFFFFC001;

inline constexpr uint16_t kSonyStorageProp = 0xD222, kSonyFormatProp = 0xD253, kSonySizeProp = 0xD203,
                          kSonyCompressionProp = 0xD287, kSonySlotCountProp = 0xD215;
inline constexpr int64_t kSonyStorageCard = 1, kSonyStorageHost = 16, kSonyStorageBoth = 17;
// 2 and 4 are the pairs (a raw file and its companion).
inline constexpr int64_t kSonyFormatRaw = 1, kSonyFormatRawJpeg = 2, kSonyFormatJpeg = 3, kSonyFormatRawHeif = 4,
                         kSonyFormatHeif = 5;
inline constexpr int64_t kSonySizeLarge = 1, kSonySizeMedium = 2, kSonySizeSmall = 3;
inline constexpr int64_t kSonyCompressionJpeg = 1, kSonyCompressionHeif422 = 2, kSonyCompressionHeif420 = 3;
// The object format the body gives its raw files (a vendor code of this body's).
inline constexpr uint16_t kSonyFormatArw = 0xB101;

struct SonyBodyOptions {
    std::string model = "ILCE-7M4";
    uint32_t refusedPhase = 0;  // the connect phase answered GeneralError (0: none)
    bool targetedRead = true;   // answers GetDevicePropDescEx
    bool compression = true;    // serves 0xD287
    int64_t storage = kSonyStorageCard;
    int64_t format = kSonyFormatRawJpeg;
    uint16_t jpegObjectFormat = 0x3801;  // EXIF/JPEG; some bodies call their JPEGs JFIF (0x3808)
    // The second lists (what the body allows now); empty: only the first list is sent.
    std::vector<int64_t> formatsEnabled = {kSonyFormatRaw, kSonyFormatRawJpeg, kSonyFormatJpeg, kSonyFormatRawHeif,
                                           kSonyFormatHeif};
    std::vector<int64_t> sizesEnabled = {kSonySizeLarge, kSonySizeMedium, kSonySizeSmall};
    std::vector<int64_t> compressionsEnabled = {kSonyCompressionJpeg, kSonyCompressionHeif422,
                                                kSonyCompressionHeif420};
    bool ignoreWrites = false;  // answers OK and keeps the old value
    bool refuseWrites = false;  // answers AccessDenied
    bool refuseLetGo = false;   // 0xD2C2 value 1 answers GeneralError
    // Properties sent with get/set 0 (writes refused), and properties sent with enabled 0.
    std::vector<uint16_t> readOnly;
    std::vector<uint16_t> disabled;
    int counterLag = 0;         // 0xD215 reads that still show a shot after it was taken
};

// The profile layers a Sony test runs with: the shipped Sony layer and a model layer over it that
// names this body's wire numbers (with the targeted-read trait when asked).
std::vector<std::string> sonyProfileLayers(bool targetedRead = true, const std::string& model = "ILCE-7M4");

class SonyBody : public VendorBody {
public:
    explicit SonyBody(SonyBodyOptions options = {});

    // Puts a shot where the storage mode sends it, as a press does; the files made.
    int shoot();
    // Holds one file in the host-transfer slot, counted in 0xD215; its handle.
    uint32_t putInSlot(FakeCardFile file);
    // GetObject of the slot fails this many more times.
    void failSlotDownloads(int times);

    std::vector<uint32_t> slot() const;  // waiting handles, oldest first
    int presses() const;
    int letGoes() const;
    // Writes received for a property, in order, as the values sent.
    std::vector<int64_t> writesOf(uint16_t code) const;

private:
    std::vector<uint8_t> record(uint16_t code);
    int64_t slotCount();
    FakeAnswer allProps();
    FakeAnswer propDescEx(const FakeCommand& command);
    FakeAnswer setPropValueEx(const FakeCommand& command);
    FakeAnswer controlDevice(const FakeCommand& command);
    FakeAnswer slotObject(const FakeCommand& command);

    SonyBodyOptions m_options;
    std::map<uint16_t, std::vector<int64_t>> m_secondLists;
    std::deque<uint32_t> m_slot;
    uint32_t m_lastTaken = 0;
    int m_lagReads = 0;
    int64_t m_laggedCount = 0;
    int m_failDownloads = 0;
    int m_shots = 0;
    int m_presses = 0;
    int m_letGoes = 0;
    std::vector<std::pair<uint16_t, int64_t>> m_writes;
};

}  // namespace qz::test
