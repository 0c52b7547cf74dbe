// The simulated Sigma body: one handler per Sigma operation, each answering from the body's state
// with blocks laid out by hand, and the shooting side: SnapCommand, CaptStatus walks, shots on the
// body, the stall and the STILL/CINE switch. Operation codes and field widths are written out here
// rather than taken from the core, so that a wrong code or layout in the core shows as a refused
// command.
#include "support/sigma_body.h"

#include <algorithm>
#include <cstring>

namespace qz::test {

namespace {

// Indexed by group number less one. The codes of groups 4 and 5 do not follow on from those of
// groups 1 to 3, so they cannot be computed from the number.
constexpr uint16_t kGetGroup[5] = {0x9012, 0x9013, 0x9014, 0x9023, 0x9027};
constexpr uint16_t kSetGroup[5] = {0x9016, 0x9017, 0x9018, 0x9024, 0x9028};
constexpr uint16_t kCaptStatus = 0x9015, kSnap = 0x901B, kClearImageDbSingle = 0x901C, kPartialFile = 0x9022,
                   kCamStatus2 = 0x902C, kPictFileInfo2 = 0x902D, kCloseApplication = 0x902F,
                   kCanSetInfo = 0x9030, kGetFocus = 0x9031, kSetFocus = 0x9032, kGetMovie = 0x9033,
                   kSetMovie = 0x9034, kConfigApi = 0x9035, kGetOpPermission = 0x9039, kSetOpPermission = 0x903A;

// Field widths of data groups 1 to 5.
constexpr std::array<std::array<uint8_t, 16>, 5> kWidths = {{
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6, 1, 1, 1, 1},
    {6, 2, 2, 1, 1, 1, 1, 1, 1, 1, 2, 4, 2, 1, 3, 1},
}};

constexpr uint16_t kGeneralError = 0x2002;

// The payload of a fixed block the host sent, when its length and checksum hold.
std::optional<std::vector<uint8_t>> fixedPayloadOf(const std::vector<uint8_t>& block) {
    // A block is a length byte n, n payload bytes and a checksum, so it takes n + 2 bytes: with n
    // = 2 the payload is bytes 1 and 2 and the checksum is byte 3. Bytes after the checksum are
    // tolerated.
    if (block.size() < 2 || block.size() < size_t(block[0]) + 2)
        return std::nullopt;
    const size_t n = block[0];
    // The sum covers the length byte as well as the payload, hence n + 1 bytes.
    if (sigmaSum(std::span<const uint8_t>(block).first(n + 1)) != block[n + 1])
        return std::nullopt;
    return std::vector<uint8_t>(block.begin() + 1, block.begin() + 1 + long(n));
}

// Whether an IFD block the host sent ends in the checksum of everything before it.
bool ifdSealed(const std::vector<uint8_t>& block) {
    // Unlike a fixed block, the checksum is the very last byte, so nothing may follow it.
    return block.size() > 12 && sigmaSum(std::span<const uint8_t>(block).first(block.size() - 1)) == block.back();
}

std::vector<uint8_t> floatBytes(float value) {
    // The float's bit pattern is copied, not its value converted, so that it can be laid out like
    // any other 32-bit field.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return sigmaBytes32({bits});
}

}  // namespace

// The base class needs the camera's identity before any member of this class exists, so a lambda
// builds it in the initialiser. The constructor body then registers one handler per operation.
// Handlers touching the body's state run under m_mutex, since the test changes that state through
// setters taking the same lock; the longer handlers are methods that lock for themselves.
SigmaBody::SigmaBody() : VendorBody([] {
    FakeCameraSetup setup;
    setup.manufacturer = "SIGMA";
    setup.model = "fp";
    setup.serial = "93929000";
    setup.vendorId = kSigmaVendorId;
    setup.productId = 0x0101;
    return setup;
}()) {
    for (int n = 1; n <= 5; ++n) {
        // The group number is captured by value, since the handler runs long after the loop
        // variable is gone.
        on(kGetGroup[n - 1], [this, n](const FakeCommand& c) {
            std::lock_guard lock(m_mutex);
            const Group& group = m_groups[n - 1];
            return sealed(c.code, sigmaDataGroupBlock(group.mask, group.values, kWidths[n - 1]));
        });
        on(kSetGroup[n - 1], [this, n](const FakeCommand& c) { return setDataGroupFrom(n, c); });
    }
    on(kConfigApi, [this](const FakeCommand& c) {
        std::lock_guard lock(m_mutex);
        return sealed(c.code, sigmaIfdBlock({sigmaText(1, m_model), sigmaText(2, m_serial), sigmaText(3, m_firmware),
                                             {5, 11, 1, floatBytes(m_version)}}));
    });
    on(kCloseApplication, [](const FakeCommand& c) {
        // Only a data phase of exactly two zero bytes is accepted.
        return c.dataOut == std::vector<uint8_t>{0x00, 0x00} ? ok() : fail(kGeneralError);
    });
    on(kCamStatus2, [this](const FakeCommand& c) {
        std::lock_guard lock(m_mutex);
        std::pair<std::vector<uint16_t>, std::vector<uint16_t>> changes;
        // Each read takes one queued set of changes, so a change is reported once. With nothing
        // queued both lists go out empty, while the camera status is reported every time.
        if (!m_changes.empty()) {
            changes = std::move(m_changes.front());
            m_changes.pop_front();
        }
        return sealed(c.code, sigmaCamStatus2(m_cameraStatus, changes.first, changes.second));
    });
    on(kCaptStatus, [this](const FakeCommand& c) { return captStatus(c); });
    on(kClearImageDbSingle, [this](const FakeCommand& c) {
        const uint8_t id = uint8_t(c.param(0));
        // The host sends the image ID twice, as the parameter and as a single data byte, and both
        // have to agree before anything is cleared.
        if (c.dataOut != std::vector<uint8_t>{id})
            return fail(kGeneralError);
        std::lock_guard lock(m_mutex);
        clear(id);
        return ok();
    });
    on(kSnap, [this](const FakeCommand& c) { return snap(c); });
    on(kCanSetInfo, [this](const FakeCommand& c) {
        std::lock_guard lock(m_mutex);
        return sealed(c.code, sigmaIfdBlock(m_canSetInfo));
    });
    on(kGetFocus, [this](const FakeCommand& c) {
        std::lock_guard lock(m_mutex);
        return sealed(c.code, sigmaIfdBlock(m_focus));
    });
    on(kGetMovie, [this](const FakeCommand& c) {
        std::lock_guard lock(m_mutex);
        return sealed(c.code, sigmaIfdBlock(m_movie));
    });
    on(kSetFocus, [this](const FakeCommand& c) {
        // An entry of tag 1 whose inline value's first byte is the focus mode, kept as the body's own.
        const std::vector<uint8_t>& b = c.dataOut;
        if (!ifdSealed(b))
            return fail(kGeneralError);
        std::lock_guard lock(m_mutex);
        // The first entry starts at byte 8 with its tag, low byte first, and its inline value
        // starts at byte 16. One 12-byte entry and the checksum end at byte 21, which is the least
        // size checked. A sealed block without such an entry is acknowledged and changes nothing.
        if (b.size() >= 21 && b[8] == 1 && b[9] == 0)
            m_focus = {{1, 1, 1, {b[16]}}};
        return ok();
    });
    on(kSetMovie, [this](const FakeCommand& c) {
        // A first entry of tag 1 whose inline value's first byte is the mode.
        const std::vector<uint8_t>& b = c.dataOut;
        // Stricter than the focus handler: a block too short to hold an entry is refused here
        // rather than ignored.
        if (!ifdSealed(b) || b.size() < 21)
            return fail(kGeneralError);
        std::lock_guard lock(m_mutex);
        // A body that cannot be switched still answers OK and keeps its mode, so the host learns
        // of it only by reading the group back.
        if (m_movieSwitchable && b[8] == 1 && b[9] == 0)
            m_movie = {{1, 1, 1, {b[16]}}};
        return ok();
    });
    on(kGetOpPermission, [this](const FakeCommand& c) {
        std::lock_guard lock(m_mutex);
        return sealed(c.code, sigmaIfdBlock({{1, 1, 1, {m_opPermission}}}));
    });
    on(kSetOpPermission, [this](const FakeCommand& c) {
        // One entry of tag 1 whose inline value's first byte is the permission.
        const std::vector<uint8_t>& b = c.dataOut;
        // Byte 4 is the entry count, and a block announcing anything but one entry is refused.
        if (!ifdSealed(b) || b.size() < 21 || b[4] != 1 || b[8] != 1 || b[9] != 0)
            return fail(kGeneralError);
        std::lock_guard lock(m_mutex);
        m_opPermission = b[16];
        return ok();
    });
    on(kPictFileInfo2, [this](const FakeCommand&) {
        std::lock_guard lock(m_mutex);
        std::vector<SigmaWireFile> infos;
        const std::optional<uint8_t> image = listedImage();
        // Files put on the body without a shot are listed always; a shot's files only while their
        // shot is the listed image. With no listed image the comparison fails for every owned
        // file.
        for (const Stored& f : m_files)
            if (!f.owner || f.owner == image)
                infos.push_back(f.file.info);
        return ok(sigmaPictFileInfo2(infos, m_offsetsFromRecord));
    });
    on(kPartialFile, [this](const FakeCommand& c) { return partialFile(c); });
}

// Called with m_mutex held.
FakeAnswer SigmaBody::sealed(uint16_t code, std::vector<uint8_t> block) {
    // The block arrives complete and its last byte, the checksum, is raised by one, so the
    // contents stay right and only the check fails. The count drops with each spoiled answer: set
    // to 2, two answers are bad and the third is good again.
    const auto found = m_corrupt.find(code);
    if (found != m_corrupt.end() && !block.empty()) {
        block.back() = uint8_t(block.back() + 1);
        if (--found->second == 0)
            m_corrupt.erase(found);
    }
    return ok(std::move(block));
}

// Decodes a 16-bit field mask followed by the values of the fields whose bits are set, lowest bit
// first, each as wide as kWidths gives and low byte first. For group 1, the payload 00 02 34 12
// has mask 0x0200, so field 9, two bytes wide, becomes 0x1234. Everything is parsed into locals
// first, so a refused block leaves the group untouched.
FakeAnswer SigmaBody::setDataGroupFrom(int n, const FakeCommand& command) {
    const auto payload = fixedPayloadOf(command.dataOut);
    if (!payload || payload->size() < 2)
        return fail(kGeneralError);
    const uint16_t mask = uint16_t((*payload)[0] | (*payload)[1] << 8);
    std::array<uint64_t, 16> values{};
    size_t at = 2;
    for (int i = 0; i < 16; ++i) {
        if (!(mask & (1u << i)))
            continue;
        const size_t width = kWidths[n - 1][i];
        if (at + width > payload->size())
            return fail(kGeneralError);
        for (size_t b = 0; b < width; ++b)
            values[i] |= uint64_t((*payload)[at + b]) << (8 * b);
        at += width;
    }
    // The fields have to use up the payload exactly; left-over bytes mean the host's widths differ
    // from the body's.
    if (at != payload->size())
        return fail(kGeneralError);
    std::lock_guard lock(m_mutex);
    // The write has been checked and is answered OK, but is then dropped, so the host sees success
    // and an unchanged group.
    if (!m_writesHold)
        return ok();
    Group& group = m_groups[n - 1];
    // The write is merged: fields the host did not send keep their values, and newly sent ones are
    // included in later reads.
    group.mask |= mask;
    for (int i = 0; i < 16; ++i)
        if (mask & (1u << i))
            group.values[i] = values[i];
    return ok();
}

// Parameters are the file's address, the offset and the greatest length wanted. A served read
// answers a chunk and says whether more follows; reaching the end of a shot's last unread file
// also moves that shot's status on.
FakeAnswer SigmaBody::partialFile(const FakeCommand& command) {
    std::lock_guard lock(m_mutex);
    if (m_refuseReads)
        return fail(kGeneralError);
    const auto file = std::find_if(m_files.begin(), m_files.end(),
                                   [&](const Stored& f) { return f.file.info.address == command.param(0); });
    if (file == m_files.end())
        return fail(kBodyInvalidHandle);
    const std::vector<uint8_t>& bytes = file->file.bytes;
    const auto early = m_earlyEnds.find(file->file.info.address);
    // A scripted early end makes the file look shorter than it was listed.
    const size_t end = early != m_earlyEnds.end() ? std::min(early->second.first, bytes.size()) : bytes.size();
    // Both values are clamped to the end: for a file of 10 bytes, offset 8 and length 4 give the
    // last 2 bytes with nothing more to come. An offset past the end gives an empty last chunk.
    const size_t offset = std::min<size_t>(command.param(1), end);
    const size_t length = std::min<size_t>(command.param(2), end - offset);
    const bool more = offset + length < end;
    const std::vector<uint8_t> part(bytes.begin() + long(offset), bytes.begin() + long(offset + length));
    // The last chunk of a shortened read uses up one of the early ends and does not mark the file
    // read. Once they are used up, the file can be read to its real end.
    if (!more && early != m_earlyEnds.end()) {
        if (--early->second.second == 0)
            m_earlyEnds.erase(early);
    } else if (!more)
        file->read = true;
    // A shot of several files is done only when each has been read to its end; for a RAW and JPEG
    // pair, the first finished file leaves the status at 5. The new status still counts as listed,
    // so the files stay available until the host clears the image.
    if (!more && file->owner && m_ring[*file->owner].status == 5 &&
        std::all_of(m_files.begin(), m_files.end(), [&](const Stored& f) { return f.owner != file->owner || f.read; }))
        m_ring[*file->owner].status = 0x8001;
    // The setting picks which of the two flags carries "more": 0 the first, 1 the second. Any
    // other value raises neither.
    return ok(sigmaChunk(part, more && m_moreStatusByte == 0, more && m_moreStatusByte == 1, m_padding));
}

// Takes a shot at once: the image gets an ID and its files here, and the CaptStatus reads that
// follow only walk its status forward.
FakeAnswer SigmaBody::snap(const FakeCommand& command) {
    const auto payload = fixedPayloadOf(command.dataOut);
    if (!payload || payload->size() != 2 || (*payload)[1] != 1)
        return fail(kGeneralError);
    std::lock_guard lock(m_mutex);
    // Cine mode is value 2 in the movie group's first entry, provided that entry has tag 1.
    const bool cine = !m_movie.empty() && m_movie.front().tag == 1 && !m_movie.front().value.empty() &&
                      m_movie.front().value.front() == 2;
    // The top bit of the permission is masked off, so 0x81 refuses a shot just as 1 does.
    if ((m_opPermission & 0x7F) == 1 || cine)
        return fail(kBodyAccessDenied);
    SigmaShot shot;
    if (!m_shots.empty()) {
        shot = std::move(m_shots.front());
        m_shots.pop_front();
    }
    // With no files scripted, the shot gets one JPEG made of just its start and end markers. Shot
    // 7 becomes P0007.JPG at address 0x10007000, the shot number keeping addresses apart. The min
    // keeps the padding from going below zero for numbers of more than four digits.
    if (shot.files.empty()) {
        const std::string name = "P" + std::string(4 - std::min<size_t>(4, std::to_string(m_shotNumber).size()), '0') +
                                 std::to_string(m_shotNumber) + ".JPG";
        shot.files.push_back({{.address = uint32_t(0x10000000 + m_shotNumber * 0x1000), .extension = "JPG", .name = name},
                              {0xFF, 0xD8, 0xFF, 0xD9}});
    }
    ++m_shotNumber;
    const uint8_t id = m_tail++;
    // The destination follows data group 3 as it stands at the moment of the shot: field 15 has to
    // be present and hold 2 for the shot to go to the computer.
    const bool toPc = (m_groups[2].mask & (1u << 15)) && m_groups[2].values[15] == 2;
    m_ring[id] = Capt{1, uint8_t(toPc ? 2 : 1)};
    // Kept aside rather than set as the status, so the host first sees the shot under way and
    // meets the failure on a later read.
    if (shot.failWith != 0)
        m_failWith[id] = shot.failWith;
    for (SigmaBodyFile& file : shot.files) {
        // The listed size is taken from the bytes themselves, whatever the test put in the info.
        file.info.size = uint32_t(file.bytes.size());
        m_files.push_back({std::move(file), id});
    }
    return ok();
}

// Each read of a shot still on its way moves it one step on.
FakeAnswer SigmaBody::captStatus(const FakeCommand& command) {
    std::lock_guard lock(m_mutex);
    const uint8_t id = uint8_t(command.param(0));
    // A copy from before the step, so the answer reports the status the host arrived at, not the
    // next one. Successive reads of a normal shot give 1, 2, 5 and then stay at 5; a failing one
    // gives 1 and then its failure status.
    const Capt capt = m_ring[id];
    const auto failing = m_failWith.find(id);
    if (capt.status == 1 && failing != m_failWith.end()) {
        m_ring[id].status = failing->second;
        m_failWith.erase(failing);
    } else if (capt.status == 1)
        m_ring[id].status = 2;
    else if (capt.status == 2)
        m_ring[id].status = 5;
    // The status is sent low byte first, between the ring's head and tail and the destination.
    return sealed(command.code, sigmaFixedBlock({id, m_head, m_tail, uint8_t(capt.status), uint8_t(capt.status >> 8),
                                                 capt.destination}));
}

// Called with m_mutex held. The head moves past cleared IDs; a cleared tail entry moves the tail.
void SigmaBody::clear(uint8_t id) {
    // Every request is noted, even for an ID that holds no image, so a test can check exactly what
    // the host cleared.
    m_cleared.push_back(id);
    m_ring[id] = Capt{};
    m_failWith.erase(id);
    std::erase_if(m_files, [&](const Stored& f) { return f.owner == id; });
    if (id == m_tail && m_tail != m_head)
        ++m_tail;
    // Images may be cleared out of order. With head 3 and tail 6, clearing 4 leaves the head at 3;
    // clearing 3 then moves it past both to 5.
    if (id == m_head)
        while (m_head != m_tail && m_ring[m_head].status == 0)
            ++m_head;
}

// Finds the oldest image that is ready or already read, walking from the head. The 8-bit ID wraps
// from 255 to 0, so a ring whose tail is numerically below its head is walked correctly. It takes
// no lock; the caller holds m_mutex.
std::optional<uint8_t> SigmaBody::listedImage() const {
    for (uint8_t id = m_head; id != m_tail; ++id)
        if (m_ring[id].status == 5 || (m_ring[id].status & 0xF000) == 0x8000)
            return id;
    return std::nullopt;
}

void SigmaBody::setConfig(std::string model, std::string serial, std::string firmware, float version) {
    std::lock_guard lock(m_mutex);
    m_model = std::move(model);
    m_serial = std::move(serial);
    m_firmware = std::move(firmware);
    m_version = version;
}

// Replaces the whole group, mask included, where a write from the host merges. Groups count from
// 1, and a number outside the range throws from at().
void SigmaBody::setDataGroup(int n, uint16_t mask, const std::array<uint64_t, 16>& values) {
    std::lock_guard lock(m_mutex);
    m_groups.at(size_t(n - 1)) = Group{mask, values};
}

uint16_t SigmaBody::dataGroupMask(int n) const {
    std::lock_guard lock(m_mutex);
    return m_groups.at(size_t(n - 1)).mask;
}

std::array<uint64_t, 16> SigmaBody::dataGroupValues(int n) const {
    std::lock_guard lock(m_mutex);
    return m_groups.at(size_t(n - 1)).values;
}

void SigmaBody::setCanSetInfo(std::vector<SigmaWireEntry> entries) {
    std::lock_guard lock(m_mutex);
    m_canSetInfo = std::move(entries);
}

void SigmaBody::setFocusGroup(std::vector<SigmaWireEntry> entries) {
    std::lock_guard lock(m_mutex);
    m_focus = std::move(entries);
}

void SigmaBody::setMovieGroup(std::vector<SigmaWireEntry> entries) {
    std::lock_guard lock(m_mutex);
    m_movie = std::move(entries);
}

void SigmaBody::setOpPermission(uint8_t permission) {
    std::lock_guard lock(m_mutex);
    m_opPermission = permission;
}

uint8_t SigmaBody::opPermission() const {
    std::lock_guard lock(m_mutex);
    return m_opPermission;
}

void SigmaBody::setCameraStatus(uint16_t status) {
    std::lock_guard lock(m_mutex);
    m_cameraStatus = status;
}

// One call makes up the answer to one CamStatus2 read, so two calls are seen on two successive
// reads.
void SigmaBody::queueChanges(std::vector<uint16_t> changedOperations, std::vector<uint16_t> changedImageIds) {
    std::lock_guard lock(m_mutex);
    m_changes.emplace_back(std::move(changedOperations), std::move(changedImageIds));
}

// Moves only the two ends; the entries between them keep the status they had and are set with
// setCaptStatus.
void SigmaBody::setImageDb(uint8_t head, uint8_t tail) {
    std::lock_guard lock(m_mutex);
    m_head = head;
    m_tail = tail;
}

void SigmaBody::setCaptStatus(uint8_t imageId, uint16_t status, uint8_t destination) {
    std::lock_guard lock(m_mutex);
    m_ring[imageId] = Capt{status, destination};
}

uint8_t SigmaBody::imageDbTail() const {
    std::lock_guard lock(m_mutex);
    return m_tail;
}

std::vector<uint8_t> SigmaBody::clearedImageIds() const {
    std::lock_guard lock(m_mutex);
    return m_cleared;
}

// A file without an owner belongs to no shot, so clearing images never removes it and reading it
// changes no status.
void SigmaBody::addFile(SigmaBodyFile file) {
    std::lock_guard lock(m_mutex);
    file.info.size = uint32_t(file.bytes.size());
    m_files.push_back({std::move(file), std::nullopt});
}

void SigmaBody::countOffsetsFromRecord(bool fromRecord) {
    std::lock_guard lock(m_mutex);
    m_offsetsFromRecord = fromRecord;
}

void SigmaBody::setChunkHabits(int moreStatusByte, uint8_t padding) {
    std::lock_guard lock(m_mutex);
    m_moreStatusByte = moreStatusByte;
    m_padding = padding;
}

// Counts answers to this operation only, and a new call replaces whatever count was left.
void SigmaBody::corruptChecksum(uint16_t code, int times) {
    std::lock_guard lock(m_mutex);
    m_corrupt[code] = times;
}

}  // namespace qz::test

namespace qz::test {

// Shots are used in order, one per accepted SnapCommand; a refused command leaves the queue as it
// is. A shot without files still keeps its failure status.
void SigmaBody::queueShot(SigmaShot shot) {
    std::lock_guard lock(m_mutex);
    m_shots.push_back(std::move(shot));
}

// The image starts at status 5, ready to fetch, without the walk a SnapCommand goes through. The
// host has not asked for it, so its ID is queued as a change for a CamStatus2 read to report.
// Neither the operating permission nor cine mode is consulted.
uint8_t SigmaBody::shootOnBody(std::vector<SigmaBodyFile> files) {
    std::lock_guard lock(m_mutex);
    const uint8_t id = m_tail++;
    m_ring[id] = Capt{5, 2};
    for (SigmaBodyFile& file : files) {
        file.info.size = uint32_t(file.bytes.size());
        m_files.push_back({std::move(file), id});
    }
    m_changes.emplace_back(std::vector<uint16_t>{}, std::vector<uint16_t>{id});
    return id;
}

// A stall shows in two places, the camera status and field 8 of data group 1. The field's mask bit
// is set too, since otherwise the group's block would leave the value out.
void SigmaBody::stall(bool stalled) {
    std::lock_guard lock(m_mutex);
    m_cameraStatus = stalled ? 3 : 0;
    m_groups[0].mask = uint16_t(m_groups[0].mask | (1u << 8));
    m_groups[0].values[8] = stalled ? 0 : 4;
}

void SigmaBody::setMovieMode(uint8_t mode, bool switchable) {
    std::lock_guard lock(m_mutex);
    m_movie = {{1, 1, 1, {mode}}};
    m_movieSwitchable = switchable;
}

uint8_t SigmaBody::movieMode() const {
    std::lock_guard lock(m_mutex);
    // A missing group or an entry without a value reads as 0.
    return m_movie.empty() || m_movie.front().value.empty() ? 0 : m_movie.front().value.front();
}

void SigmaBody::holdWrites(bool hold) {
    std::lock_guard lock(m_mutex);
    m_writesHold = hold;
}

// The count goes down only on reads that reach the shortened end, so the chunks before it do not
// use it up.
void SigmaBody::endFileEarly(uint32_t address, size_t bytes, int times) {
    std::lock_guard lock(m_mutex);
    m_earlyEnds[address] = {bytes, times};
}

void SigmaBody::refuseReads(bool refused) {
    std::lock_guard lock(m_mutex);
    m_refuseReads = refused;
}

// Goes through the public setters, each of which takes the lock itself, so it must be called
// without holding m_mutex. The movie group is left as it was.
void SigmaBody::setTypicalSettings() {
    std::array<uint64_t, 16> g1{};
    g1[0] = 120;  // 1/250
    g1[1] = 32;   // f/2.8
    // Set although zero: fields 3 and 5 are in the mask below, so the body reports them with the
    // value 0 instead of omitting them.
    g1[3] = 0;
    g1[4] = 40;   // ISO 200
    g1[5] = 0;
    g1[8] = 4;
    // The mask has to name the fields filled in above: 0x013B is bits 0, 1, 3, 4, 5 and 8. A value
    // whose bit is missing would not be sent.
    setDataGroup(1, 0x013B, g1);
    std::array<uint64_t, 16> g2{};
    g2[0] = 1;
    g2[2] = 0x14;  // manual, with high bits the body sets itself
    g2[3] = 4;
    g2[13] = 2;
    g2[14] = 4;
    g2[15] = 2;
    setDataGroup(2, 0xE00D, g2);
    std::array<uint64_t, 16> g3{};
    g3[15] = 2;
    setDataGroup(3, 0x8000, g3);
    std::array<uint64_t, 16> g4{};
    g4[7] = 1;
    setDataGroup(4, 0x0080, g4);
    std::array<uint64_t, 16> g5{};
    g5[1] = 5500;
    setDataGroup(5, 0x0002, g5);
    // The count is in elements, not bytes: two shorts give a count of 2 and four bytes of value.
    const auto shorts = [](uint16_t tag, std::vector<uint16_t> values) {
        return SigmaWireEntry{tag, 8, uint32_t(values.size()), sigmaBytes16(values)};
    };
    const auto longs = [](uint16_t tag, std::vector<uint32_t> values) {
        return SigmaWireEntry{tag, 9, uint32_t(values.size()), sigmaBytes32(values)};
    };
    // Negative limits are passed as their 32-bit two's complement, so -1280 goes out as
    // 0xFFFFFB00.
    setCanSetInfo({shorts(1, {1, 5}), shorts(2, {1, 3}), shorts(11, {16, 18}), shorts(20, {1, 3}),
                   shorts(200, {1, 2, 3, 4}), shorts(209, {0, 1, 1}), shorts(210, {0, 768, 512}),
                   longs(212, {uint32_t(-1280), 3328, 85}), shorts(215, {1280, 2048, 85}),
                   longs(217, {uint32_t(-1280), 1280, 128}), shorts(250, {1, 3}), shorts(301, {1, 3, 9}),
                   shorts(302, {2500, 10000, 10}), shorts(600, {1, 2})});
    setFocusGroup({{1, 1, 1, {2}}});
    setOpPermission(0);
}

}  // namespace qz::test
