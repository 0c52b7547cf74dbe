// The Canon driver's event queue and downloads: each tick polls GetEvent once, object records
// become announced objects (the files of one shot in one capture group), and pictures in the
// body's memory are read in phased chunks of at most 256 KiB. A download counts only when every
// announced byte came; anything less keeps nothing and leaves the transfer on the body to read again.
#include <algorithm>

#include "camera/qzcamera_naming.h"
#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "ptp/qzptp_canon_driver.h"
#include "ptp/qzptp_operations.h"

namespace qz {

namespace {

// This is 262144 bytes, so an object of 600000 bytes is asked for as 262144, 262144 and 75712.
constexpr uint32_t kChunkBytes = 0x40000;
// Counted from the moment announceObject records the transfer, and applied in tick only to entries
// that nobody holds.
constexpr auto kStaleTransfer = std::chrono::seconds(30);
// Both format tables below use these names, so a raw format added here needs a case in extensionOf
// and in rawExtensionOf.
constexpr uint16_t kRawCrw = 0xB101, kRawCr2 = 0xB103, kRawCr3 = 0xB108;
// The format a shot's group is recorded under.
constexpr uint16_t kGroupFormat = 0x3800;

// Several wire codes fall into one kind because their records are handled alike. Other is dropped
// without a log line.
enum class RecordKind { Other, ObjectAdded, Transfer, PropertyValue, AllowedValues, State };

// The kind does not replace the code: handleEvent still looks at the code to tell 0xC1A7 from the
// other ObjectAdded records, and stores it for a State record.
RecordKind kindOf(uint32_t code) {
    switch (code) {
        case 0xC181:
        case 0xC1B6:
        case 0xC1A7: return RecordKind::ObjectAdded;
        case 0xC186:
        case 0xC1A9:
        case 0xC1B8: return RecordKind::Transfer;
        case 0xC189: return RecordKind::PropertyValue;
        case 0xC18A: return RecordKind::AllowedValues;
        case 0xC18B:
        case 0xC18D:
        case 0xC18E: return RecordKind::State;
        default: return RecordKind::Other;
    }
}

// The file extension of an object format; empty for a format outside the table.
std::string_view extensionOf(uint16_t format) {
    // Callers pick their own answer to an empty result: announceObject falls back to "bin", while
    // downloadBufferedObject looks into the bytes it has read.
    switch (format) {
        case 0x3801: return "jpg";
        case kRawCrw: return "crw";
        case kRawCr2: return "cr2";
        case 0xB104: return "mov";
        case kRawCr3: return "cr3";
        case 0xB10B: return "hif";
        default: return "";
    }
}

// "CR2" for a raw object format; empty for any other.
std::string_view rawExtensionOf(uint16_t format) {
    // Upper case here, unlike extensionOf, because the result replaces the extension in names the
    // body gave. For made-up names announceObject lowers it first.
    switch (format) {
        case kRawCrw: return "CRW";
        case kRawCr2: return "CR2";
        case kRawCr3: return "CR3";
        default: return "";
    }
}

// Keeps the low 16 bits of the handle as four hex digits: 0x91A2B3C4 with "jpg" gives
// IMG_B3C4.jpg. Announcement and download both build their names here, so the same handle and
// extension give the same name in both places.
String madeUpName(uint32_t handle, std::string_view extension) {
    return format("IMG_{:04X}.{}", handle & 0xFFFF, extension);
}

// The serial number of a 0xD1AF record: printable ASCII up to a NUL or the end; empty otherwise.
String serialText(std::span<const uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    // One byte outside 0x20 to 0x7E rejects the whole text rather than cutting it there.
    if (std::any_of(bytes.begin(), end, [](uint8_t b) { return b < 0x20 || b > 0x7E; }))
        return String();
    return String(std::string_view(reinterpret_cast<const char*>(bytes.data()), size_t(end - bytes.begin())));
}

// Reads an object in chunks of at most 256 KiB with `readChunk(offset, length, onData)`, keeping
// no more of an answer than was asked for. Stops at a refusal (false) or an answer without bytes.
template <typename ReadChunk>
bool readInChunks(uint32_t size, std::vector<uint8_t>& bytes, ReadChunk readChunk) {
    bytes.reserve(size);
    uint32_t offset = 0;
    while (offset < size) {
        // The last request shrinks to what is left, so offset + length does not pass size and
        // cannot overflow.
        const uint32_t length = std::min(size - offset, kChunkBytes);
        // Stays 0 when the answer never reaches the callback, which ends the loop below.
        size_t got = 0;
        const uint32_t outcome = readChunk(offset, length, [&](std::span<const uint8_t> chunk) {
            got = std::min<size_t>(chunk.size(), length);
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + ptrdiff_t(got));
        });
        if (outcome != PTP_OUTCOME_OK)
            return false;
        // Without this stop an empty answer would repeat the same request for ever.
        if (got == 0)
            break;
        // Moves on by what came, not by what was asked: if 200000 of 262144 bytes arrive, the next
        // request starts at offset 200000.
        offset += uint32_t(got);
    }
    // True says only that no request was refused. The object may still be short, so both callers
    // compare the byte count with the announced size.
    return true;
}

}  // namespace

// The order matters: new records are handled first, then transfers kept back from the handshake
// are announced, then at most one stale transfer is cancelled. The device's events are drained
// last, so what this tick announced is returned by this tick.
std::vector<PtpDeviceEvent> PtpCanonDriver::tick(std::chrono::steady_clock::time_point now) {
    PtpSession& session = m_device.session();
    // The outcome is not looked at: a refused poll delivers no records and the rest of the tick
    // still runs.
    ptpCanonGetEvent(session, [&](const PtpCanonEvent& record) { handleEvent(record, true); });
    if (!m_deferred.empty()) {
        logPrintf(QZ_LOG_INFO, "canon: recovering {} transfer(s) left outstanding by a previous session",
                  m_deferred.size());
        // The list is emptied before the loop, so each transfer is recovered once. They are
        // announced as not live because the image format known now says nothing about the shot
        // they came from.
        for (const PtpCanonObjectEvent& event : std::exchange(m_deferred, {}))
            announceObject(event, false);
    }
    for (auto entry = m_buffered.begin(); entry != m_buffered.end(); ++entry) {
        // A transfer the engine holds stays until its file is kept, however long that takes.
        if (entry->second.held || now - entry->second.since < kStaleTransfer)
            continue;
        // Copied out because erasing the entry ends the life of its key, and the cancel command
        // still needs the handle.
        const uint32_t handle = entry->first;
        logPrintf(QZ_LOG_WARNING, "canon: transfer 0x{:08x} was never fetched - cancelling", handle);
        m_buffered.erase(entry);
        ptpCanonCancelTransfer(session, handle);
        if (m_buffered.empty())
            releaseBodyMemory();
        // The loop also has to end here because the erase above made its iterator invalid.
        break;  // one per tick
    }
    return m_device.drainEvents();
}

// With `live` false, card objects are ignored and transfers are put in m_deferred for the next
// tick. Property values, allowed values and state are stored in both cases.
void PtpCanonDriver::handleEvent(const PtpCanonEvent& record, bool live) {
    PtpBuffer::Reader reader(record.payload);
    switch (kindOf(record.code)) {
        case RecordKind::ObjectAdded: {
            if (!live)
                return;
            // A 0xC1A7 record has one more word before the name. Read without it, the name would
            // start four bytes early.
            const std::optional<PtpCanonObjectEvent> event = ptpParseCanonObjectAdded(reader, record.code == 0xC1A7);
            if (!event)
                logPrintf(QZ_LOG_WARNING, "canon: short ObjectAdded event (code 0x{:04x})", record.code);
            else
                announceObject(*event, true);
            return;
        }
        case RecordKind::Transfer: {
            const std::optional<PtpCanonObjectEvent> event = ptpParseCanonObjectTransfer(reader);
            if (!event) {
                logPrintf(QZ_LOG_WARNING, "canon: short RequestObjectTransfer event (code 0x{:04x})", record.code);
            } else if (live) {
                announceObject(*event, true);
            } else if (!m_buffered.contains(event->handle) &&
                       std::none_of(m_deferred.begin(), m_deferred.end(),
                                    [&](const PtpCanonObjectEvent& kept) { return kept.handle == event->handle; })) {
                // A handshake repeated after a reset hears of transfers it already holds: once each.
                logPrintf(QZ_LOG_INFO, "canon: transfer 0x{:08x} was already outstanding at connect - recovering it",
                          event->handle);
                m_deferred.push_back(*event);
            }
            return;
        }
        case RecordKind::PropertyValue: {
            const uint32_t code = reader.readUint32();
            if (!reader.ok())
                return;
            // Kept as the raw wire number. readProperties later looks it up among the profile's
            // values.
            if (code == PtpCanonProperty::CAPTURE_DESTINATION) {
                const uint32_t value = reader.readUint32();
                if (reader.ok())
                    m_propertyValues[code] = value;
            } else if (code == PtpCanonProperty::SERIAL_NUMBER) {
                // The first four bytes are the property code; the check above has shown that they
                // are there. Text that serialText rejects leaves the earlier serial number in
                // place.
                if (String serial = serialText(record.payload.subspan(4)); !serial.empty())
                    m_serialNumber = serial;
            } else if (code == PtpCanonProperty::IMAGE_FORMAT) {
                // A value that cannot be decoded clears the stored one. New objects are then
                // announced without a group, and readProperties leaves out image quality.
                m_imageFormat = canonDecodeImageFormat(reader);
            }
            return;
        }
        case RecordKind::AllowedValues: {
            const uint32_t code = reader.readUint32();
            // This word is not used, but it must be read to reach the count that follows it.
            reader.readUint32();
            if (!reader.ok() || code != PtpCanonProperty::IMAGE_FORMAT)
                return;
            const uint32_t count = reader.readUint32();
            std::vector<CanonImageFormat> formats;
            // The count comes from the body, so the loop also ends when the reader runs out or a
            // value fails to decode. The values decoded up to then are kept.
            for (uint32_t i = 0; i < count && reader.ok(); ++i) {
                std::optional<CanonImageFormat> format = canonDecodeImageFormat(reader);
                if (!format)
                    break;
                formats.push_back(std::move(*format));
            }
            // A list with nothing usable does not wipe the one reported earlier.
            if (!formats.empty())
                m_imageFormats = std::move(formats);
            return;
        }
        case RecordKind::State:
            m_lastStateCode = record.code;
            // A new reader starts at the first payload byte. A payload under four bytes stores 0,
            // so a value from an earlier record cannot stay beside the new code.
            m_lastStateValue = record.payload.size() >= 4 ? PtpBuffer::Reader(record.payload).readUint32() : 0;
            return;
        case RecordKind::Other: return;
    }
}

// Tries the raw file last seen in a group, then the formats the body lists in its device info,
// then CR3. When the picture of a shot arrives before its raw file the first is still empty, so
// the device info decides.
String PtpCanonDriver::rawExtension() const {
    if (!m_groupRawExtension.empty())
        return m_groupRawExtension;
    const PtpDeviceInfo& info = m_device.deviceInfo();
    for (const std::vector<uint16_t>* formats : {&info.imageFormats, &info.captureFormats})
        for (uint16_t format : *formats)
            if (std::string_view extension = rawExtensionOf(format); !extension.empty())
                return String(extension);
    return String("CR3");
}

void PtpCanonDriver::announceObject(const PtpCanonObjectEvent& event, bool live) {
    logPrintf(QZ_LOG_INFO, "canon: object 0x{:08x} format 0x{:04x} size {} name '{}' {}", event.handle, event.format,
              event.size, loggable(event.name), event.buffered ? "in-memory" : "on-card");
    // downloadObject finds the transfer through this entry, and the 30 seconds before tick cancels
    // it start now. A repeated announcement of the same handle starts them again.
    if (event.buffered)
        m_buffered[event.handle] = BufferedObject{event, std::chrono::steady_clock::now()};

    PtpObjectInfo info;
    info.storageId = event.storageId;
    info.objectFormat = event.format;
    info.compressedSize = event.size;
    info.parentObject = event.parent;
    const bool named = !event.name.empty();
    if (named) {
        info.filename = event.name;
    } else {
        // Transfer records carry no name, so pictures in the body's memory take this path.
        const std::string_view extension = extensionOf(event.format);
        info.filename = madeUpName(event.handle, extension.empty() ? "bin" : extension);
    }

    PtpObjectGroup group;
    // One file per output of the current image format: raw plus JPEG makes 2. Recovered transfers,
    // and objects seen before a format is known, count as single files and get no group.
    const size_t files = live && m_imageFormat ? m_imageFormat->outputs.size() : 1;
    if (files > 1) {
        // An id of 0 means that no group is open. For raw plus JPEG the first file opens one with
        // 2 remaining and leaves 1; the second gets the same id and closes it, so the next shot
        // starts afresh. The count fits a byte because canonDecodeImageFormat accepts at most two
        // outputs.
        if (m_groupId == 0) {
            m_groupId = uint64_t(nowMicros());
            m_groupRemaining = uint8_t(files);
            m_groupRawExtension = String();
        }
        group.id = m_groupId;
        group.count = uint8_t(files);
        group.format = kGroupFormat;
        if (std::string_view raw = rawExtensionOf(event.format); !raw.empty()) {
            group.primary = true;
            // Remembered so that the picture of the same shot, if it comes later, is named after
            // this extension.
            m_groupRawExtension = String(raw);
        } else {
            // Named after its raw partner, whose extension the body's raw format decides.
            group.primary = false;
            const String extension = named ? rawExtension() : cameraExtensionLowered(rawExtension());
            group.name = cameraFilenameWithExtension(info.filename, extension);
        }
        if (m_groupRemaining <= 1) {
            m_groupId = 0;
            m_groupRemaining = 0;
        } else {
            --m_groupRemaining;
        }
    }
    const bool buffered = event.buffered;
    m_device.objectAdded(event.handle, info, buffered ? PtpObjectSource::Buffer : PtpObjectSource::Card, buffered,
                         group);
}

void PtpCanonDriver::acknowledgeBuffered(uint32_t handle, bool ok) {
    // The erase doubles as the test: for a card object, or a transfer settled before, nothing is
    // removed and no command goes out.
    if (m_buffered.erase(handle) == 0)
        return;
    if (ok)
        ptpCanonTransferComplete(m_device.session(), handle);
    else
        ptpCanonCancelTransfer(m_device.session(), handle);
    // The memory is released only with the last entry, since the others still have their pictures
    // there.
    if (m_buffered.empty())
        releaseBodyMemory();
}

void PtpCanonDriver::objectHeld(uint32_t handle) {
    // A held entry is passed over by both the stale check in tick and cancelOutstandingTransfers.
    // Handles of card objects are not in the map and change nothing.
    if (const auto buffered = m_buffered.find(handle); buffered != m_buffered.end())
        buffered->second.held = true;
}

void PtpCanonDriver::cancelOutstandingTransfers(std::string_view reason) {
    // Keeps releaseBodyMemory from being called when there was nothing to cancel in the first
    // place.
    bool cancelled = false;
    // There is no step in the loop header because each branch moves on itself: a held entry by
    // increment, a cancelled one by the iterator that erase returns.
    for (auto entry = m_buffered.begin(); entry != m_buffered.end();) {
        if (entry->second.held) {
            ++entry;
            continue;
        }
        const uint32_t handle = entry->first;
        logPrintf(QZ_LOG_WARNING, "canon: cancelling unserviced transfer 0x{:08x} ({})", handle, reason);
        entry = m_buffered.erase(entry);
        ptpCanonCancelTransfer(m_device.session(), handle);
        cancelled = true;
    }
    // Frames held but not kept are the body's only copies: the next session recovers them.
    if (!m_buffered.empty())
        logPrintf(QZ_LOG_WARNING, "canon: leaving {} transfer(s) not kept outstanding for the next session",
                  m_buffered.size());
    else if (cancelled)
        releaseBodyMemory();
}

std::optional<PtpDownloadedObject> PtpCanonDriver::downloadObject(uint32_t handle) {
    if (const auto buffered = m_buffered.find(handle); buffered != m_buffered.end()) {
        // Set before the first read and left set if the read fails, so neither the stale check nor
        // a shutdown cancels a picture that can still be read again.
        buffered->second.held = true;
        return downloadBufferedObject(buffered->second.event);
    }
    PtpSession& session = m_device.session();
    const std::optional<PtpObjectInfo> info = ptpGetObjectInfo(session, handle);
    if (!info)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    const bool answered = readInChunks(info->compressedSize, bytes, [&](uint32_t offset, uint32_t length, auto onData) {
        return ptpGetPartialObject(session, handle, offset, length, onData);
    });
    if (!answered)
        return std::nullopt;
    // An object announced with size 0 is never asked for and ends here too, through the empty
    // test.
    if (bytes.empty() || bytes.size() < info->compressedSize) {
        logPrintf(QZ_LOG_WARNING, "canon: object 0x{:08x} came short ({} of {} bytes) - not kept", handle,
                  bytes.size(), info->compressedSize);
        return std::nullopt;
    }
    return ptpDownloadedObject(*info, Bytes(std::move(bytes)));
}

std::optional<PtpDownloadedObject> PtpCanonDriver::downloadBufferedObject(PtpCanonObjectEvent event) {
    PtpSession& session = m_device.session();
    std::vector<uint8_t> bytes;
    const uint32_t size = event.size;
    const bool whole = readInChunks(size, bytes, [&](uint32_t offset, uint32_t length, auto onData) {
        // Last is tested first, so an object that fits one chunk is sent as Last and not First.
        // With 600000 bytes the offsets 0, 262144 and 524288 go out as First, Middle and Last.
        const CanonTransferPhase phase = offset + length >= size ? CanonTransferPhase::Last
                                         : offset == 0           ? CanonTransferPhase::First
                                                                 : CanonTransferPhase::Middle;
        return ptpCanonGetBufferedObject(session, event.handle, offset, length, phase, onData);
    });
    // The body's memory holds the only copy: the transfer stays outstanding, whole or stopped short,
    // until the engine has the file on disk (objectKept).
    if (!whole || bytes.empty() || bytes.size() < size) {
        logPrintf(QZ_LOG_WARNING, "canon: transfer 0x{:08x} stopped at {} of {} bytes - left on the body",
                  event.handle, bytes.size(), size);
        return std::nullopt;
    }
    String name = event.name;
    if (name.empty()) {
        std::string_view extension = extensionOf(event.format);
        if (extension.empty()) {
            // The format told nothing, so the file's own first bytes decide. This has to happen
            // before the bytes are moved into the result.
            extension = ptpCanonSniffExtension(bytes);
            logPrintf(QZ_LOG_WARNING,
                      "canon: object format 0x{:04x} is not in the extension map - named '.{}' from its container "
                      "instead",
                      event.format, extension);
        }
        name = madeUpName(event.handle, extension);
    }
    return PtpDownloadedObject{name, event.format, 0, 0, Bytes(std::move(bytes)), 0};
}

}  // namespace qz
