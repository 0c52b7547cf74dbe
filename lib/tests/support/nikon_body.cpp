// The simulated Nikon body: a handler per Nikon operation it offers, answering from its own state
// under the camera's lock. Codes and layouts are written out here rather than taken from the core,
// so that a wrong code or layout in the core shows as a refused command.
#include "support/nikon_body.h"

#include <algorithm>
#include <filesystem>

#include "support/image_builders.h"
#include "support/temp_dir.h"

namespace qz::test {

namespace {

// Plays the camera's side of a capture conversation through handlers that the constructor
// registers by operation code. A release makes files for the current quality, puts them on the
// card or in SDRAM, and sets how many readiness polls will be answered busy. The host learns of
// SDRAM files through the event queue, which reading empties. The handlers share the SDRAM
// handles, that queue and the busy and focus state. Image size is a string property answered from
// the body's own list, while the other properties go through the stored ones of the base class.
constexpr uint16_t kOpenSession = 0x1002, kInitiateCapture = 0x100E, kGetPropDesc = 0x1014, kGetPropValue = 0x1015,
                   kSetPropValue = 0x1016, kRecInSdram = 0x90C0, kAfDrive = 0x90C1, kChangeCameraMode = 0x90C2,
                   kDeleteImagesInSdram = 0x90C3, kGetEvent = 0x90C7, kDeviceReady = 0x90C8, kRecInMedia = 0x9207;
constexpr uint16_t kRecordingMedia = 0xD10B, kApplicationMode = 0xD1F0, kCompression = 0x5004, kImageSize = 0x5003;
constexpr uint16_t kObjectAddedInSdram = 0xC101, kCaptureComplete = 0xC102, kOutOfFocus = 0xA002;
constexpr uint16_t kUint8 = 0x0002, kStr = 0xFFFF;

// The ASCII text of a PTP string the host sent; none when it is malformed.
std::optional<std::string> asciiOf(const std::vector<uint8_t>& bytes) {
    // The first byte counts 16-bit units, the closing NUL among them: "ABC" has count 4 and needs
    // 1 + 8 = 9 bytes.
    if (bytes.empty() || bytes[0] == 0 || bytes.size() < 1 + size_t(bytes[0]) * 2)
        return std::nullopt;
    std::string text;
    // Stops one unit short to leave out the NUL, and takes the low byte of each unit: for count 4,
    // bytes 1, 3 and 5.
    for (size_t i = 0; i + 1 < bytes[0]; ++i)
        text += char(bytes[1 + 2 * i]);
    return text;
}

}  // namespace

std::vector<std::string> nikonProfileLayers() {
    const std::string shipped = readFile(std::filesystem::path(QZ_SHIPPED_PROFILE_DIR) / "nikon.toml");
    const std::string model = R"(name = "nikon-z6-test"
extends = "nikon"
match = { vendorExtensionId = 0x0A, models = ["Z 6"] }

[[property]]
code = 0x5004
name = "CompressionSetting"
dataType = 0x0002
writable = true
values = [
  { value = 1, label = "JPEG Fine", format = "jpeg" },
  { value = 4, label = "RAW", format = "raw" },
  { value = 7, label = "RAW + JPEG Fine", format = "raw-jpeg" },
  { value = 9, label = "HEIF", format = "heif" },
]
)";
    return {shipped, model};
}

// The base is built before the members, so its setup comes from a lambda called on the spot. The
// size list and the name prefix are moved out of `options` before the body runs; read m_sizes and
// m_prefix from there on.
NikonBody::NikonBody(NikonBodyOptions options) : VendorBody([] {
    FakeCameraSetup setup;
    setup.manufacturer = "Nikon";
    setup.vendorExtensionId = 0x0A;
    setup.vendorExtensionVersion = 100;
    setup.vendorId = kNikonVendorId;
    setup.productId = 0x0442;
    setup.model = "Z 6";
    setup.serial = "6012345";
    // Image size has no addProperty() entry below, because the three property handlers answer it
    // from m_sizes.
    setup.properties = {kImageSize};
    return setup;
}()), m_sizes(std::move(options.imageSizes)), m_prefix(std::move(options.namePrefix)) {
    addProperty({.code = kRecordingMedia, .dataType = kUint8, .current = options.media, .allowed = {0, 1},
                 .writable = options.mediaWritable});
    addProperty({.code = kCompression, .dataType = kUint8, .current = options.quality, .allowed = options.qualities});
    if (options.applicationMode)
        addProperty({.code = kApplicationMode, .dataType = kUint8, .current = 0, .allowed = {0, 1}});

    on(kGetPropDesc, [this](const FakeCommand& c) { return propDesc(c); });
    on(kGetPropValue, [this](const FakeCommand& c) { return propValue(c); });
    on(kSetPropValue, [this](const FakeCommand& c) { return setPropValue(c); });
    // The destination is read from the recording media property when the command arrives, so a
    // host must set it before the release. The SDRAM operation below ignores that property.
    on(kInitiateCapture, [this](const FakeCommand&) { return release(current(kRecordingMedia) != kNikonMediaCard); });
    on(kRecInSdram, [this](const FakeCommand&) { return release(true); });
    if (options.recInMedia)
        on(kRecInMedia, [this](const FakeCommand& c) {
            // Just this first parameter is accepted; the second picks the destination, 0 for the
            // card and anything else for SDRAM.
            return c.param(0) == 0xFFFFFFFE ? release(c.param(1) != 0) : fail(kBodyGeneralError);
        });
    on(kOpenSession, [this](const FakeCommand& c) {
        const auto lock = stateLock();
        // A new session drops unread events and announces again each object still in SDRAM, so a
        // host that reconnects finds the pictures left there.
        m_events.clear();
        for (uint32_t handle : m_sdram)
            m_events.emplace_back(kObjectAddedInSdram, handle);
        return standard(c);
    });
    on(kChangeCameraMode, [](const FakeCommand&) { return ok(); });
    // An operation whose option is off gets no handler from this class.
    if (options.getEvent)
        on(kGetEvent, [this](const FakeCommand&) { return getEvent(); });
    if (options.deviceReady)
        on(kDeviceReady, [this](const FakeCommand&) { return deviceReady(); });
    if (options.afDrive)
        on(kAfDrive, [this](const FakeCommand&) {
            const auto lock = stateLock();
            m_busyLeft = m_busyAfterStart;
            // The focus failure is used up by the start that follows outOfFocusNext(), and a later
            // start without one clears a failure not yet reported.
            m_outOfFocusArmed = std::exchange(m_outOfFocus, false);
            return ok();
        });
    if (options.deleteSdram)
        on(kDeleteImagesInSdram, [this](const FakeCommand& c) {
            const auto lock = stateLock();
            const uint32_t handle = c.param(0);
            // Handle 0 means all objects. They are removed before the handles are erased, since
            // this loop reads the same list. An unknown handle changes nothing and is still
            // answered with ok.
            for (uint32_t object : m_sdram)
                if (handle == 0 || object == handle)
                    removeObject(object);
            std::erase_if(m_sdram, [&](uint32_t object) { return handle == 0 || object == handle; });
            return ok();
        });
}

// Holds for every later start until changed, whereas busyNow() sets the countdown that is running.
void NikonBody::busyAfterStart(int answers) {
    const auto lock = stateLock();
    m_busyAfterStart = answers;
}

void NikonBody::busyNow(int answers) {
    const auto lock = stateLock();
    m_busyLeft = answers;
}

void NikonBody::outOfFocusNext() {
    const auto lock = stateLock();
    m_outOfFocus = true;
}

std::string NikonBody::imageSize() const {
    const auto lock = stateLock();
    return m_size < m_sizes.size() ? m_sizes[m_size] : std::string();
}

std::vector<uint32_t> NikonBody::sdramObjects() const {
    const auto lock = stateLock();
    return m_sdram;
}

int NikonBody::releasesToCard() const {
    const auto lock = stateLock();
    return m_toCard;
}

int NikonBody::releasesToSdram() const {
    const auto lock = stateLock();
    return m_toSdram;
}

FakeAnswer NikonBody::release(bool toSdram) {
    const auto lock = stateLock();
    const int64_t quality = current(kCompression);
    // Adding 1000 and cutting the first digit pads to three: shot 7 gives "1007", then "007". Shot
    // 1000 gives "000", and the numbers repeat from there.
    const std::string stem = m_prefix + std::to_string(1000 + ++m_shot).substr(1);
    std::vector<FakeCardFile> files;
    // RAW with JPEG passes both conditions and gives two files of one stem, the NEF first. Any
    // quality other than these two gives the JPG alone.
    if (quality == kNikonQualityRaw || quality == kNikonQualityRawJpeg)
        files.push_back({.name = stem + ".NEF", .bytes = fixture("raw-nikon.nef"), .objectFormat = kNikonFormatNef,
                         .captureDate = "20261213T101530"});
    if (quality != kNikonQualityRaw)
        files.push_back({.name = stem + ".JPG", .bytes = fixture("nikon.jpg"), .captureDate = "20261213T101530"});
    for (FakeCardFile& file : files) {
        if (toSdram)
            holdInSdram(std::move(file));
        else
            addObject(std::move(file));
    }
    // Queued once, after all the files: RAW with JPEG leaves two object events and then this one.
    // A release to the card queues nothing here.
    if (toSdram)
        m_events.emplace_back(kCaptureComplete, 0);
    ++(toSdram ? m_toSdram : m_toCard);
    m_busyLeft = m_busyAfterStart;
    m_outOfFocusArmed = std::exchange(m_outOfFocus, false);
    return ok();
}

// The caller must hold the state lock, as release() and putInSdram() do.
uint32_t NikonBody::holdInSdram(FakeCardFile file) {
    const uint32_t handle = addBufferObject(std::move(file));
    m_sdram.push_back(handle);
    m_events.emplace_back(kObjectAddedInSdram, handle);
    return handle;
}

// Adds a picture without a release: the shot number, the release counts and the busy state stay as
// they are.
uint32_t NikonBody::putInSdram(FakeCardFile file) {
    const auto lock = stateLock();
    const uint32_t handle = holdInSdram(std::move(file));
    m_events.emplace_back(kCaptureComplete, 0);
    return handle;
}

// Goes to SDRAM whatever the recording media property says.
void NikonBody::releaseOnBody() { release(true); }

FakeAnswer NikonBody::deviceReady() {
    const auto lock = stateLock();
    // Busy answers come first, then the focus failure once, then ok: with 2 left and a failure
    // armed, the polls give busy, busy, out of focus, ok.
    if (m_busyLeft > 0) {
        --m_busyLeft;
        return fail(kBodyDeviceBusy);
    }
    if (std::exchange(m_outOfFocusArmed, false))
        return fail(kOutOfFocus);
    return ok();
}

FakeAnswer NikonBody::getEvent() {
    const auto lock = stateLock();
    WireBytes payload;
    // A count, then 6 bytes for each event, so two events make 14 bytes. An empty queue is
    // answered with a count of 0.
    payload.u16(uint16_t(m_events.size()));
    for (const auto& [code, param] : m_events)
        payload.u16(code).u32(param);
    m_events.clear();
    return ok(payload);
}

FakeAnswer NikonBody::propDesc(const FakeCommand& command) {
    const auto lock = stateLock();
    const auto code = uint16_t(command.param(0));
    if (code == kImageSize) {
        WireBytes desc;
        // imageSize() takes the state lock while this method holds it, so stateLock() must allow
        // nesting on one thread.
        desc.u16(kImageSize).u16(kStr).u8(1).str(u"").str(bodyText(imageSize())).u8(2).u16(uint16_t(m_sizes.size()));
        for (const std::string& size : m_sizes)
            desc.str(bodyText(size));
        return ok(desc);
    }
    const std::optional<BodyProperty> stored = property(code);
    return stored ? ok(bodyPropDesc(*stored)) : fail(kBodyPropNotSupported);
}

FakeAnswer NikonBody::propValue(const FakeCommand& command) {
    const auto lock = stateLock();
    const auto code = uint16_t(command.param(0));
    if (code == kImageSize)
        return ok(WireBytes().str(bodyText(imageSize())));
    const std::optional<BodyProperty> stored = property(code);
    return stored ? ok(bodyPropValue(*stored)) : fail(kBodyPropNotSupported);
}

FakeAnswer NikonBody::setPropValue(const FakeCommand& command) {
    const auto lock = stateLock();
    const auto code = uint16_t(command.param(0));
    if (code == kImageSize) {
        const std::optional<std::string> text = asciiOf(command.dataOut);
        // Malformed text and a size not in the list both end up at end() and get the same refusal.
        const auto found = text ? std::find(m_sizes.begin(), m_sizes.end(), *text) : m_sizes.end();
        if (found == m_sizes.end())
            return fail(kBodyInvalidPropValue);
        m_size = size_t(found - m_sizes.begin());
        return ok();
    }
    const std::optional<BodyProperty> stored = property(code);
    if (!stored)
        return fail(kBodyPropNotSupported);
    // Checked before the value is read, so a read-only property answers access denied even for a
    // bad value. Nothing is stored until every check has passed.
    if (!stored->writable)
        return fail(kBodyAccessDenied);
    const std::optional<int64_t> value = readBodyValue(stored->dataType, command.dataOut);
    if (!value || !stored->accepts(*value))
        return fail(kBodyInvalidPropValue);
    setCurrent(code, *value);
    return ok();
}

}  // namespace qz::test
