// HEVC sequence parameter sets and the HEIF wrapping of an HEVC picture. The configuration is
// untrusted: every array and NAL length is checked against it, and the SPS bit reader fails
// (rather than reads past the end) when its bits run out.
#include "camera/qzimage_hevc.h"

#include <algorithm>
#include <array>
#include <vector>

#include "camera/qzimage_read.h"

namespace qz {
namespace {

constexpr uint8_t kNalSps = 33;
constexpr uint32_t kMaxSide = 65535;

// Reads bits most significant first; once it runs out every later read fails too.
class BitReader {
public:
    explicit BitReader(ByteSpan bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }

    uint32_t bits(unsigned count) {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }

    void skip(uint64_t count) {
        if (count > uint64_t(m_bytes.size()) * 8 - m_position) m_ok = false;
        if (m_ok) m_position += count;
    }

    // Unsigned Exp-Golomb: 2^n - 1 plus the n bits after n leading zeros; more than 31 fails.
    uint32_t ue() {
        unsigned zeros = 0;
        while (m_ok && bit() == 0) {
            if (++zeros > 31) m_ok = false;
        }
        if (!m_ok) return 0;
        return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
    }

private:
    uint32_t bit() {
        if (!m_ok || m_position >= uint64_t(m_bytes.size()) * 8) {
            m_ok = false;
            return 0;
        }
        const uint32_t value = (m_bytes[m_position / 8] >> (7 - m_position % 8)) & 1;
        ++m_position;
        return value;
    }

    ByteSpan m_bytes;
    uint64_t m_position = 0;
    bool m_ok = true;
};

// The fields parseSps reads take at most 1,045 bits: 104 up to the sub-layer flags, 16 of flags
// and padding, 7 x 96 of sub-layer profiles and levels, four Exp-Golomb values of up to 63 bits
// and one flag. So a payload cut to this many bytes answers exactly as the whole one.
constexpr size_t kSpsSizeBytes = 131;

// The start of the NAL payload after its 2-byte header, emulation-prevention bytes (00 00 03)
// removed, up to kSpsSizeBytes: each NAL costs the same however long it is, and nothing is
// allocated for it.
struct SpsStart {
    std::array<uint8_t, kSpsSizeBytes> bytes{};
    size_t size = 0;
};

SpsStart unescapedStart(ByteSpan nal) {
    SpsStart start;
    unsigned zeros = 0;
    for (size_t i = 2; i < nal.size() && start.size < kSpsSizeBytes; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        start.bytes[start.size++] = nal[i];
    }
    return start;
}

// ITU-T H.265 7.3.2.2 up to the picture size.
std::optional<ImageDimensions> parseSps(ByteSpan nal) {
    const SpsStart payload = unescapedStart(nal);
    BitReader reader(ByteSpan(payload.bytes.data(), payload.size));
    reader.skip(4);  // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = reader.bits(3);
    reader.skip(1);   // sps_temporal_id_nesting_flag
    reader.skip(96);  // general profile, tier and level
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = reader.bits(1);
        levelPresent[i] = reader.bits(1);
    }
    if (maxSubLayersMinus1 > 0) reader.skip(2 * (8 - maxSubLayersMinus1));
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) reader.skip(88);
        if (levelPresent[i]) reader.skip(8);
    }
    reader.ue();  // sps_seq_parameter_set_id
    const uint32_t chromaFormat = reader.ue();
    if (chromaFormat > 3) return std::nullopt;
    if (chromaFormat == 3) reader.skip(1);  // separate_colour_plane_flag
    const uint32_t width = reader.ue();
    const uint32_t height = reader.ue();
    if (!reader.ok() || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    return ImageDimensions{width, height};
}

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

void putType(std::vector<uint8_t>& out, const char* type) { out.insert(out.end(), type, type + 4); }

void putBytes(std::vector<uint8_t>& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

std::vector<uint8_t> box(const char* type, ByteSpan payload) {
    std::vector<uint8_t> out;
    out.reserve(payload.size() + 8);
    put32(out, uint32_t(payload.size() + 8));
    putType(out, type);
    putBytes(out, payload);
    return out;
}

std::vector<uint8_t> fullBox(const char* type, uint8_t version, ByteSpan payload) {
    std::vector<uint8_t> body{version, 0, 0, 0};
    putBytes(body, payload);
    return box(type, body);
}

// The meta box of the wrap, with data placed at dataOffset in the file.
std::vector<uint8_t> wrapMeta(ByteSpan config, uint32_t dataOffset, uint32_t dataLength, uint32_t width, uint32_t height) {
    // Pre-defined 0, the handler type, then reserved words and an empty name.
    std::vector<uint8_t> hdlr(4 + 4 + 13, 0);
    std::copy_n("pict", 4, hdlr.begin() + 4);

    std::vector<uint8_t> pitm;
    put16(pitm, 1);

    std::vector<uint8_t> infe;
    put16(infe, 1);
    put16(infe, 0);
    putType(infe, "hvc1");
    infe.push_back(0);
    std::vector<uint8_t> iinf;
    put16(iinf, 1);
    putBytes(iinf, fullBox("infe", 2, infe));

    std::vector<uint8_t> iloc{0x44, 0x00};
    put16(iloc, 1);  // item count
    put16(iloc, 1);  // item id
    put16(iloc, 0);  // data reference index
    put16(iloc, 1);  // extent count
    put32(iloc, dataOffset);
    put32(iloc, dataLength);

    std::vector<uint8_t> ispe;
    put32(ispe, width);
    put32(ispe, height);
    std::vector<uint8_t> ipco(config.begin(), config.end());
    putBytes(ipco, fullBox("ispe", 0, ispe));
    std::vector<uint8_t> ipma;
    put32(ipma, 1);
    put16(ipma, 1);
    ipma.push_back(2);
    ipma.push_back(0x81);  // essential: hvcC
    ipma.push_back(0x02);  // ispe
    std::vector<uint8_t> iprp = box("ipco", ipco);
    putBytes(iprp, fullBox("ipma", 0, ipma));

    std::vector<uint8_t> meta;
    for (const auto& child : {fullBox("hdlr", 0, hdlr), fullBox("pitm", 0, pitm), fullBox("iinf", 0, iinf),
                              fullBox("iloc", 0, iloc), box("iprp", iprp)}) {
        putBytes(meta, child);
    }
    return fullBox("meta", 0, meta);
}

}  // namespace

std::optional<ImageDimensions> hevcCodedSize(ByteSpan config) {
    if (config.size() < 31 || config[30] == 0) return std::nullopt;
    const unsigned arrays = config[30];
    uint64_t position = 31;
    for (unsigned a = 0; a < arrays; ++a) {
        if (!fits(config, position, 3)) return std::nullopt;
        const bool sps = (config[position] & 0x3F) == kNalSps;
        const unsigned nalCount = be16(config, position + 1);
        position += 3;
        for (unsigned n = 0; n < nalCount; ++n) {
            if (!fits(config, position, 2)) return std::nullopt;
            const uint64_t length = be16(config, position);
            if (!fits(config, position + 2, length)) return std::nullopt;
            const ByteSpan nal = config.subspan(position + 2, length);
            position += 2 + length;
            if (!sps || nal.size() < 3) continue;
            if (const auto size = parseSps(nal)) return size;
        }
    }
    return std::nullopt;
}

Bytes hevcWrapAsHeif(ByteSpan config, ByteSpan data, uint32_t width, uint32_t height) {
    if (config.size() < 24 || data.empty() || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide ||
        data.size() > UINT32_MAX - 8) {
        return {};
    }
    std::vector<uint8_t> ftyp;
    putType(ftyp, "heic");
    put32(ftyp, 0);
    putType(ftyp, "mif1");
    putType(ftyp, "heic");
    std::vector<uint8_t> file = box("ftyp", ftyp);
    const size_t metaLength = wrapMeta(config, 0, uint32_t(data.size()), width, height).size();
    const uint64_t dataOffset = file.size() + metaLength + 8;
    if (dataOffset > UINT32_MAX) return {};
    const std::vector<uint8_t> meta = wrapMeta(config, uint32_t(dataOffset), uint32_t(data.size()), width, height);
    if (meta.size() != metaLength) return {};
    putBytes(file, meta);
    put32(file, uint32_t(data.size() + 8));
    putType(file, "mdat");
    putBytes(file, data);
    return Bytes(std::move(file));
}

}  // namespace qz
