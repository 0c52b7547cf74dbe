// A simulated Nikon body on the fake USB bus (Manufacturer "Nikon", vendor extension 0x0A). Its
// operation list is chosen per test; DeviceReady answers busy for a set number of times after each
// release or AfDrive, and OutOfFocus when asked. It keeps RecordingMedia (0xD10B), ApplicationMode
// (0xD1F0), CompressionSetting (0x5004) and ImageSize (0x5003, texts such as 6048x4024). A release
// goes to the card or to the body's SDRAM as its parameters and the storage mode say; each SDRAM
// picture is reported by a 0xC101 record in the GetEvent queue and each release by 0xC102. The SDRAM
// outlives a session: every OpenSession empties the queue and puts in one 0xC101 record for each
// picture the SDRAM still holds. Pictures are the test data files raw-nikon.nef and nikon.jpg.
//
// The vendor-body base answers STR properties without a form and refuses to set them, and a
// Nikon body lists its image sizes as an enumeration of texts that the host writes; this body
// therefore answers the three standard property operations itself, over the base's store for
// every integer property and over its own list for ImageSize.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/vendor_body.h"

namespace qz::test {

inline constexpr uint16_t kNikonVendorId = 0x04B0;

// The body's own CompressionSetting numbers, for the tests' profile layer.
inline constexpr int64_t kNikonQualityJpeg = 1, kNikonQualityRaw = 4, kNikonQualityRawJpeg = 7,
                         kNikonQualityHeif = 9;
// RecordingMedia: 0 the card, 1 the SDRAM.
inline constexpr int64_t kNikonMediaCard = 0, kNikonMediaSdram = 1;
// The object format the body gives its NEF files.
inline constexpr uint16_t kNikonFormatNef = 0x3000;

struct NikonBodyOptions {
    bool recInMedia = true;   // 0x9207
    bool deviceReady = true;  // 0x90C8
    bool afDrive = true;      // 0x90C1
    bool deleteSdram = true;  // 0x90C3
    bool getEvent = true;     // 0x90C7
    bool applicationMode = true;  // the 0xD1F0 property
    int64_t media = kNikonMediaCard;
    bool mediaWritable = true;
    int64_t quality = kNikonQualityJpeg;
    std::vector<int64_t> qualities = {kNikonQualityJpeg, kNikonQualityRaw, kNikonQualityRawJpeg};
    std::vector<std::string> imageSizes = {"6048x4024", "4528x3016", "3024x2016"};
    std::string namePrefix = "DSC_";  // file names are the prefix, a three-digit count and the extension
};

// The profile layers a Nikon test runs with: the shipped Nikon layer, and a model layer over it
// naming the body's CompressionSetting numbers (raw, raw-jpeg, jpeg and one heif).
std::vector<std::string> nikonProfileLayers();

class NikonBody : public VendorBody {
public:
    explicit NikonBody(NikonBodyOptions options = {});

    // DeviceReady answers busy this many times after every release and AfDrive.
    void busyAfterStart(int answers);
    // DeviceReady answers busy this many times from now on.
    void busyNow(int answers);
    // After the next release or AfDrive, the DeviceReady that would answer OK answers OutOfFocus.
    void outOfFocusNext();

    // Holds a picture in the SDRAM as one release would: 0xC101 for it, then 0xC102. Its handle.
    uint32_t putInSdram(FakeCardFile file);
    // A release to the SDRAM made with the body's own shutter button, at the current quality: no
    // command from the host, only the events in the queue.
    void releaseOnBody();

    std::string imageSize() const;
    // SDRAM objects released and not yet deleted.
    std::vector<uint32_t> sdramObjects() const;
    // Releases seen, by where they went.
    int releasesToCard() const;
    int releasesToSdram() const;

private:
    FakeAnswer release(bool toSdram);
    uint32_t holdInSdram(FakeCardFile file);
    FakeAnswer deviceReady();
    FakeAnswer propDesc(const FakeCommand& command);
    FakeAnswer propValue(const FakeCommand& command);
    FakeAnswer setPropValue(const FakeCommand& command);
    FakeAnswer getEvent();

    std::vector<std::string> m_sizes;
    std::string m_prefix;
    size_t m_size = 0;
    int m_busyAfterStart = 0;
    int m_busyLeft = 0;
    bool m_outOfFocus = false;       // asked for the next start
    bool m_outOfFocusArmed = false;  // for the start under way
    int m_shot = 0;
    int m_toCard = 0;
    int m_toSdram = 0;
    std::vector<uint32_t> m_sdram;
    std::vector<std::pair<uint16_t, uint32_t>> m_events;  // the GetEvent queue
};

}  // namespace qz::test
