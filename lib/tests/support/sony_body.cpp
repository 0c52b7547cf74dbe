// The simulated Sony body: handlers for the Sony operations it serves, property records laid out
// by hand with WireBytes, and the host-transfer slot over the base's buffer objects. Codes and
// layouts are written out here rather than taken from the core, so that a wrong code or layout in
// the core shows as a refused command.
#include "support/sony_body.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "support/image_builders.h"
#include "support/temp_dir.h"

namespace qz::test {

namespace {

constexpr uint16_t kConnect = 0x9201, kGetExtDeviceInfo = 0x9202, kGetDevicePropDescEx = 0x9203,
                   kSetDevicePropValueEx = 0x9205, kControlDevice = 0x9207, kGetAllExtDevicePropInfo = 0x9209,
                   kGetObjectInfo = 0x1008, kGetObject = 0x1009;
constexpr uint16_t kShutter = 0xD2C2;
constexpr uint16_t kUint8 = 0x0002, kUint16 = 0x0004, kUint32 = 0x0006;

// Writes a zero and counts the bytes, so the width expected of a host's value cannot drift from
// the width the records are written with.
size_t valueWidth(uint16_t dataType) {
    WireBytes bytes;
    return writeBodyValue(bytes, dataType, 0).bytes().size();
}

bool toHost(int64_t storage) { return storage == kSonyStorageHost || storage == kSonyStorageBoth; }
// Anything but host counts as card, so a value outside the three known ones still leaves the files
// on the card; "both" passes this test and toHost alike.
bool toCard(int64_t storage) { return storage != kSonyStorageHost; }

}  // namespace

// Returns the shipped profile's text first and then the layer that extends it. The model is pasted
// into a quoted TOML string as it is, so it must hold no quote or backslash.
std::vector<std::string> sonyProfileLayers(bool targetedRead, const std::string& model) {
    const std::string shipped = readFile(std::filesystem::path(QZ_SHIPPED_PROFILE_DIR) / "sony.toml");
    std::string layer = "name = \"sony-test-body\"\nextends = \"sony\"\nmatch = { vendorExtensionId = 0x11, models = [\"" +
                        model + "\"] }\n";
    // This key has to come before the first [[property]] header: in TOML a key after a table
    // header belongs to that table, and the trait would no longer be the profile's own.
    if (targetedRead)
        layer += "traits = [\"sony-targeted-prop-read\"]\n";
    layer += R"(
[[property]]
code = 0xD222
name = "StorageMode"
dataType = 0x0006
writable = true
values = [
  { value = 1, label = "Card", storageMode = "card" },
  { value = 16, label = "Host", storageMode = "host" },
  { value = 17, label = "Card + Host", storageMode = "both" },
]

[[property]]
code = 0xD253
name = "FileFormat"
dataType = 0x0002
writable = true
values = [
  { value = 1, label = "RAW", format = "raw" },
  { value = 2, label = "RAW + JPEG", format = "raw-jpeg" },
  { value = 3, label = "JPEG", format = "jpeg" },
  { value = 4, label = "RAW + HEIF", format = "raw-heif" },
  { value = 5, label = "HEIF", format = "heif" },
]

[[property]]
code = 0xD203
name = "ImageSize"
dataType = 0x0002
writable = true
values = [
  { value = 1, label = "L", size = "large" },
  { value = 2, label = "M", size = "medium" },
  { value = 3, label = "S", size = "small" },
]

[[property]]
code = 0xD287
name = "Compression"
dataType = 0x0002
writable = true
values = [
  { value = 1, label = "JPEG", compression = "jpeg" },
  { value = 2, label = "HEIF 4:2:2", compression = "heif-422" },
  { value = 3, label = "HEIF 4:2:0", compression = "heif-420" },
]
)";
    return {shipped, layer};
}

SonyBody::SonyBody(SonyBodyOptions options)
    : VendorBody([&] {
          // The base is built before m_options, so the setup reads the constructor's parameter,
          // which is moved from only afterwards. Reading m_options here would touch a member not
          // yet constructed.
          FakeCameraSetup setup;
          setup.manufacturer = "Sony Corporation";
          setup.vendorExtensionId = 0x11;
          setup.vendorExtensionVersion = 100;
          setup.vendorId = kSonyVendorId;
          setup.productId = 0x0D18;
          setup.model = options.model;
          setup.serial = "00000000005012345";
          return setup;
      }()),
      m_options(std::move(options)) {
    answerStandardProperties(false);
    addProperty({.code = kSonyStorageProp, .dataType = kUint32, .current = m_options.storage,
                 .factoryDefault = kSonyStorageCard,
                 .allowed = {kSonyStorageCard, kSonyStorageHost, kSonyStorageBoth}});
    addProperty({.code = kSonyFormatProp, .dataType = kUint8, .current = m_options.format,
                 .factoryDefault = kSonyFormatJpeg,
                 .allowed = {kSonyFormatRaw, kSonyFormatRawJpeg, kSonyFormatJpeg, kSonyFormatRawHeif, kSonyFormatHeif}});
    addProperty({.code = kSonySizeProp, .dataType = kUint8, .current = kSonySizeLarge, .factoryDefault = kSonySizeLarge,
                 .allowed = {kSonySizeLarge, kSonySizeMedium, kSonySizeSmall}});
    if (m_options.compression)
        addProperty({.code = kSonyCompressionProp, .dataType = kUint8, .current = kSonyCompressionJpeg,
                     .factoryDefault = kSonyCompressionJpeg,
                     .allowed = {kSonyCompressionJpeg, kSonyCompressionHeif422, kSonyCompressionHeif420}});
    // No current value is given because record() asks slotCount() for it each time; with no
    // allowed values either, its record ends in the "no form" byte.
    addProperty({.code = kSonySlotCountProp, .dataType = kUint16, .writable = false});
    // Runs after the properties are added, since a code not found is skipped. property() hands
    // back a copy, so the changed one has to be added again to take effect.
    for (uint16_t code : m_options.readOnly)
        if (std::optional<BodyProperty> prop = property(code)) {
            prop->writable = false;
            addProperty(*prop);
        }
    m_secondLists[kSonyFormatProp] = m_options.formatsEnabled;
    m_secondLists[kSonySizeProp] = m_options.sizesEnabled;
    m_secondLists[kSonyCompressionProp] = m_options.compressionsEnabled;

    on(kConnect, [this](const FakeCommand& c) {
        return c.param(0) == m_options.refusedPhase ? fail(kBodyGeneralError) : ok(std::vector<uint8_t>(4, 0));
    });
    // Two counted lists follow the first word: 2 operation codes, then 1 property code. Each count
    // is written by hand and must be changed together with its list.
    on(kGetExtDeviceInfo, [](const FakeCommand&) {
        return ok(WireBytes().u16(300).u32(2).u16(kConnect).u16(kControlDevice).u32(1).u16(kSonySlotCountProp));
    });
    on(kGetDevicePropDescEx, [this](const FakeCommand& c) { return propDescEx(c); });
    on(kSetDevicePropValueEx, [this](const FakeCommand& c) { return setPropValueEx(c); });
    on(kControlDevice, [this](const FakeCommand& c) { return controlDevice(c); });
    on(kGetAllExtDevicePropInfo, [this](const FakeCommand&) { return allProps(); });
    // Both operations go through slotObject so that the slot handle can be translated; it passes
    // other handles on to standard().
    on(kGetObjectInfo, [this](const FakeCommand& c) { return slotObject(c); });
    on(kGetObject, [this](const FakeCommand& c) { return slotObject(c); });
}

// Returns the number of files, not of copies: RAW + JPEG stored to both gives 2, with two entries
// in the slot and two objects on the card. The lock is held for the whole shot while putInSlot
// takes it again, so stateLock must allow re-entry by the same thread.
int SonyBody::shoot() {
    const auto lock = stateLock();
    const int shot = ++m_shots;
    char stem[16];
    std::snprintf(stem, sizeof stem, "DSC%05d", shot);
    const int64_t format = current(kSonyFormatProp);
    std::vector<FakeCardFile> files;
    const FakeCardFile raw{std::string(stem) + ".ARW", fixture("raw-nikon.nef"), kSonyFormatArw, "20261213T101530"};
    const FakeCardFile jpeg{std::string(stem) + ".JPG", fixture("nikon.jpg"), m_options.jpegObjectFormat,
                            "20261213T101530"};
    const FakeCardFile heif{std::string(stem) + ".HIF", fixture("photo.heic"), 0xB110, "20261213T101530"};
    // The raw file is queued before its JPEG or HEIF companion, and the slot is emptied from the
    // front, so a host downloads the raw file first.
    if (format == kSonyFormatRaw || format == kSonyFormatRawJpeg || format == kSonyFormatRawHeif)
        files.push_back(raw);
    if (format == kSonyFormatRawJpeg || format == kSonyFormatJpeg)
        files.push_back(jpeg);
    if (format == kSonyFormatRawHeif || format == kSonyFormatHeif)
        files.push_back(heif);
    const int64_t storage = current(kSonyStorageProp);
    for (const FakeCardFile& file : files) {
        if (toHost(storage))
            putInSlot(file);
        if (toCard(storage))
            addObject(file);
    }
    return int(files.size());
}

uint32_t SonyBody::putInSlot(FakeCardFile file) {
    const auto lock = stateLock();
    // New files join at the back and slotObject serves the front, so the slot is first in, first
    // out. The handle returned is the object's real one, not the slot handle the host asks for.
    m_slot.push_back(addBufferObject(std::move(file)));
    return m_slot.back();
}

void SonyBody::failSlotDownloads(int times) {
    const auto lock = stateLock();
    // Replaces what was left of an earlier count rather than adding to it. Only a GetObject on the
    // slot with a file waiting uses one up.
    m_failDownloads = times;
}

std::vector<uint32_t> SonyBody::slot() const {
    const auto lock = stateLock();
    return std::vector<uint32_t>(m_slot.begin(), m_slot.end());
}

int SonyBody::presses() const {
    const auto lock = stateLock();
    return m_presses;
}

int SonyBody::letGoes() const {
    const auto lock = stateLock();
    return m_letGoes;
}

// Lists what the host tried to write, in order, including writes that were refused or ignored; a
// value that could not be read appears as -1.
std::vector<int64_t> SonyBody::writesOf(uint16_t code) const {
    const auto lock = stateLock();
    std::vector<int64_t> values;
    for (const auto& [written, value] : m_writes)
        if (written == code)
            values.push_back(value);
    return values;
}

int64_t SonyBody::slotCount() {
    // Each call uses up one lagging read, whichever operation asked. With a counterLag of 2 and
    // one file waiting, the download leaves the next two reads at 1 and the third says 0.
    if (m_lagReads > 0) {
        --m_lagReads;
        return m_laggedCount;
    }
    return int64_t(m_slot.size());
}

// code, data type, get/set, enabled, default, current, then an enumeration of both lists or no form.
std::vector<uint8_t> SonyBody::record(uint16_t code) {
    // The property must exist, as the result is used unchecked; allProps and propDescEx both look
    // it up before calling.
    const std::optional<BodyProperty> prop = property(code);
    WireBytes bytes;
    const bool disabled = std::find(m_options.disabled.begin(), m_options.disabled.end(), code) !=
                          m_options.disabled.end();
    bytes.u16(code).u16(prop->dataType).u8(prop->writable ? 1 : 0).u8(disabled ? 0 : 1);
    writeBodyValue(bytes, prop->dataType, prop->factoryDefault);
    writeBodyValue(bytes, prop->dataType, code == kSonySlotCountProp ? slotCount()
                                                                     : prop->current);
    if (prop->allowed.empty())
        return bytes.u8(0);
    bytes.u8(2).u16(uint16_t(prop->allowed.size()));
    for (int64_t value : prop->allowed)
        writeBodyValue(bytes, prop->dataType, value);
    const auto second = m_secondLists.find(code);
    // A property without a second list still gets a count of 0 here, so a reader can parse each
    // enumeration the same way.
    const std::vector<int64_t> enabled = second == m_secondLists.end() ? std::vector<int64_t>() : second->second;
    bytes.u16(uint16_t(enabled.size()));
    for (int64_t value : enabled)
        writeBodyValue(bytes, prop->dataType, value);
    return bytes;
}

FakeAnswer SonyBody::allProps() {
    const std::vector<uint16_t> codes = {kSonySizeProp, kSonySlotCountProp, kSonyStorageProp, kSonyFormatProp,
                                         kSonyCompressionProp};
    WireBytes bytes;
    std::vector<std::vector<uint8_t>> records;
    for (uint16_t code : codes)
        if (property(code))
            records.push_back(record(code));
    // Counts the records really built, 4 without the compression property and 5 with it. Building
    // the slot count's record also uses up a lagging read.
    bytes.u64(records.size());
    for (const auto& one : records)
        bytes.raw(one);
    return ok(bytes);
}

FakeAnswer SonyBody::propDescEx(const FakeCommand& command) {
    // Without targeted reads the host can learn values only from the full list that allProps
    // sends.
    if (!m_options.targetedRead)
        return fail(kBodyNotSupported);
    const auto code = uint16_t(command.param(0));
    return property(code) ? ok(record(code)) : fail(kBodyPropNotSupported);
}

FakeAnswer SonyBody::setPropValueEx(const FakeCommand& command) {
    const auto code = uint16_t(command.param(0));
    const std::optional<BodyProperty> prop = property(code);
    if (!prop)
        return fail(kBodyPropNotSupported);
    const std::optional<int64_t> value = readBodyValue(prop->dataType, command.dataOut);
    // Logged before any check, so that writesOf also shows attempts the body turns down.
    m_writes.emplace_back(code, value.value_or(-1));
    if (m_options.refuseWrites || !prop->writable)
        return fail(kBodyAccessDenied);
    // Comes before the value is checked, so even a malformed value is answered OK in this mode,
    // and the property keeps its old value.
    if (m_options.ignoreWrites)
        return ok();
    // The size is compared on its own, so a 4-byte value sent to a one-byte property is refused
    // whatever number was read from it.
    if (!value || command.dataOut.size() != valueWidth(prop->dataType) || !prop->accepts(*value))
        return fail(kBodyInvalidPropValue);
    setCurrent(code, *value);
    return ok();
}

FakeAnswer SonyBody::controlDevice(const FakeCommand& command) {
    const std::optional<int64_t> value = readBodyValue(kUint32, command.dataOut);
    // Other controls, and a shutter value that is not exactly four bytes, are answered OK but
    // neither shoot nor count.
    if (command.param(0) != kShutter || command.dataOut.size() != 4 || !value)
        return ok();
    // Only 2 is a press, and it shoots at once, before the answer goes out. Any other value counts
    // as letting go, and is counted even when refuseLetGo makes the answer an error.
    if (*value == 2) {
        ++m_presses;
        shoot();
        return ok();
    }
    ++m_letGoes;
    return m_options.refuseLetGo ? fail(kBodyGeneralError) : ok();
}

// GetObjectInfo and GetObject: the slot handle reaches the oldest waiting shot (or, while the
// counter lags, the one just taken); every other handle gets the built-in answer.
FakeAnswer SonyBody::slotObject(const FakeCommand& command) {
    if (command.param(0) != kSonySlot)
        return standard(command);
    // An empty slot falls back to the handle taken last, so a host misled by a lagging count is
    // pointed at that file again. A target of 0 means there is neither, and the handle is refused.
    const uint32_t target = m_slot.empty() ? m_lastTaken : m_slot.front();
    if (target == 0)
        return fail(kBodyInvalidHandle);
    // The file stays at the front, so a retry asks for the same one. GetObjectInfo neither fails
    // here nor uses up a failure.
    if (command.code == kGetObject && !m_slot.empty() && m_failDownloads > 0) {
        --m_failDownloads;
        return fail(kBodyGeneralError);
    }
    // standard() is given the real handle in a copy of the command, since the slot handle is only
    // an alias for it.
    FakeCommand forwarded = command;
    forwarded.params[0] = target;
    FakeAnswer reply = standard(forwarded);
    // Only a GetObject that succeeded takes the file out; GetObjectInfo may be repeated freely.
    // The lagging count must be noted before the pop, as it is the number that still includes this
    // file.
    if (command.code == kGetObject && reply.code == kBodyOk && !m_slot.empty()) {
        m_laggedCount = int64_t(m_slot.size());
        m_slot.pop_front();
        m_lastTaken = target;
        m_lagReads = m_options.counterLag;
    }
    return reply;
}

}  // namespace qz::test
