// Writers of small image structures for the image parser tests. They write what the parsers
// read: big-endian boxes, TIFF streams in either byte order, and the CR3 layout of moov/uuid.
#include "support/image_builders.h"

#include <fstream>
#include <iterator>

namespace qz::test {

// Builds test images as byte lists by appending to the end, with the big-endian put functions at
// the base of the box and JPEG writers. Boxes are nested from the inside out, because a box's size
// must be known before its payload is added. TiffWriter instead keeps one growing buffer and hands
// out offsets into it; values are placed first, then the directory that points to them, and
// setIfd0 links the directory last. buildCr3 joins both kinds and lays the file out twice to find
// where its samples lie.
void put16(ByteList& out, uint32_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void put32(ByteList& out, uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

void put64(ByteList& out, uint64_t value) {
    put32(out, uint32_t(value >> 32));
    put32(out, uint32_t(value));
}

void putText(ByteList& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void putBytes(ByteList& out, const ByteList& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

ByteList concat(std::initializer_list<ByteList> parts) {
    ByteList out;
    for (const ByteList& part : parts) putBytes(out, part);
    return out;
}

// The size field counts its own 8-byte header, so an empty payload gives a box of size 8. The type
// must be four characters long.
ByteList isoBox(std::string_view type, const ByteList& payload) {
    ByteList out;
    put32(out, uint32_t(payload.size() + 8));
    putText(out, type);
    putBytes(out, payload);
    return out;
}

ByteList isoFullBox(std::string_view type, uint8_t version, const ByteList& payload) {
    ByteList body{version, 0, 0, 0};
    putBytes(body, payload);
    return isoBox(type, body);
}

// A start marker, one baseline frame header and an end marker, with no tables or scan: enough to
// read the size from, not to decode.
ByteList headerOnlyJpeg(uint16_t width, uint16_t height) {
    ByteList out{0xFF, 0xD8, 0xFF, 0xC0};
    // The length counts itself: 2 + 1 for depth + 4 for the size + 1 for the component count + 3 x
    // 3 for the components = 17. Height comes before width.
    put16(out, 17);
    out.push_back(8);
    put16(out, height);
    put16(out, width);
    out.push_back(3);
    for (uint8_t component = 1; component <= 3; ++component) {
        out.insert(out.end(), {component, 0x11, 0});
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

namespace {

// Bits written most significant first, a 0x00 stuffed after every 0xFF, the last byte padded with
// one-bits as an encoder does.
class BitWriter {
public:
    explicit BitWriter(ByteList& out) : m_out(out) {}
    void put(uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = uint8_t(m_byte << 1 | ((bits >> i) & 1));
            if (++m_filled == 8) flush();
        }
    }
    // Writes nothing when the last byte is already complete.
    void pad() {
        while (m_filled != 0) put(1, 1);
    }

private:
    void flush() {
        m_out.push_back(m_byte);
        // In coded data a bare 0xFF would start a marker; the 0x00 after it tells a decoder that
        // it is data.
        if (m_byte == 0xFF) m_out.push_back(0x00);
        m_byte = 0;
        m_filled = 0;
    }
    ByteList& m_out;
    uint8_t m_byte = 0;
    int m_filled = 0;
};

}  // namespace

// Makes a small file that is costly to decode: a square grey picture with many scans over the same
// empty blocks. The first DC scan is written even when scans is 0, and at most 1 + 63 x 14 = 883
// scans come out.
ByteList progressiveGreyJpeg(uint16_t side, uint32_t scans) {
    ByteList file{0xFF, 0xD8};
    const auto segment = [&](uint8_t marker, const ByteList& body) {
        file.insert(file.end(), {0xFF, marker});
        // The length covers itself and the body but not the marker. Coded data after a scan header
        // is appended separately and is not counted.
        put16(file, uint32_t(body.size() + 2));
        putBytes(file, body);
    };
    ByteList quantisation{0x00};
    quantisation.resize(65, 1);
    segment(0xDB, quantisation);
    segment(0xC2, {8, uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8), uint8_t(side), 1, 1, 0x11, 0});
    // One code of one bit in each table: a DC difference of category 0, and an AC run of 2^14 or
    // more empty blocks (its 14 further bits say how many more).
    for (const uint8_t table : {0x00, 0x10}) {
        // The table id is followed by 16 counts, one per code length, which makes 17 bytes; only
        // length 1 has a code. The symbol of that code comes last.
        ByteList body{table, 1};
        body.resize(17, 0);
        body.push_back(table == 0x00 ? 0x00 : 0xE0);
        segment(0xC4, body);
    }
    // Partial blocks at the edge count as whole ones: a side of 20 gives 3 x 3 = 9 blocks. At one
    // zero bit per block the DC scan then takes (9 + 7) / 8 = 2 bytes.
    const uint64_t blocks = uint64_t((side + 7) / 8) * ((side + 7) / 8);
    segment(0xDA, {1, 1, 0x00, 0, 0, 0x00});
    file.resize(file.size() + (blocks + 7) / 8, 0x00);
    // Then, one coefficient after another, a first scan of its upper bits and refinements down to
    // its last bit, each saying in runs of 32767 that every block is empty.
    uint32_t written = 1;
    for (uint8_t coefficient = 1; coefficient < 64 && written < scans; ++coefficient)
        for (int low = 13; low >= 0 && written < scans; --low, ++written) {
            // The high half names the bit position of the previous scan, 0 meaning a first scan.
            // So low 13 is written as 0x0D and low 12 as 0xDC.
            const uint8_t high = low == 13 ? 0 : uint8_t(low + 1);
            segment(0xDA, {1, 1, 0x00, coefficient, coefficient, uint8_t(high << 4 | low)});
            BitWriter bits(file);
            // The run is 16384 + 16383 = 32767 blocks, so 40000 blocks take two codes. Refinement
            // scans use the same bits, as no coefficient is nonzero and none needs a correction
            // bit. One code padded out is 0x7F 0xFF 0x00.
            for (uint64_t run = 0; run < blocks; run += 32767) bits.put(0x3FFF, 15);  // the code 0, then 14 one-bits
            bits.pad();
        }
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

// A file that cannot be opened gives an empty list, not an error, and fixture passes that on.
ByteList readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteList(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ByteList fixture(std::string_view name) { return readBytes(std::filesystem::path(QZ_TEST_DATA_DIR) / name); }

// Writes the 8-byte header with the first directory's offset left at 0, to be filled in through
// setIfd0.
TiffWriter::TiffWriter(bool littleEndian) : m_littleEndian(littleEndian) {
    putText(m_bytes, littleEndian ? "II" : "MM");
    append(42, 2);
    append(0, 4);
}

// Overwrites bytes that already exist, so the range must lie inside the buffer; append grows it
// first. With size 2, 0x0102 becomes 02 01 in little-endian order and 01 02 in big-endian.
void TiffWriter::put(uint32_t position, uint32_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
        const unsigned shift = m_littleEndian ? 8 * i : 8 * (size - 1 - i);
        m_bytes[position + i] = uint8_t(value >> shift);
    }
}

void TiffWriter::append(uint32_t value, unsigned size) {
    m_bytes.resize(m_bytes.size() + size);
    put(uint32_t(m_bytes.size() - size), value, size);
}

// Offsets are kept even, as TIFF asks, with a zero byte put in when needed. The result is what a
// field's value must hold to point here.
uint32_t TiffWriter::data(const ByteList& bytes) {
    if (m_bytes.size() % 2) m_bytes.push_back(0);
    const uint32_t offset = uint32_t(m_bytes.size());
    putBytes(m_bytes, bytes);
    return offset;
}

TiffField TiffWriter::ascii(uint16_t tag, std::string_view text) {
    ByteList bytes(text.begin(), text.end());
    bytes.push_back(0);
    const uint32_t count = uint32_t(bytes.size());
    // The count includes the closing zero: "abc" makes 4 bytes and stays in the field, while
    // "abcd" makes 5 and goes to the data area.
    if (count > 4) return {tag, 2, count, data(bytes)};
    uint32_t value = 0;
    // Packs the characters so that writing the value as a 4-byte number in the stream's byte order
    // puts them back in reading order.
    for (uint32_t i = 0; i < count; ++i) value |= uint32_t(bytes[i]) << (m_littleEndian ? 8 * i : 8 * (3 - i));
    return {tag, 2, count, value};
}

// Fields are written in the order given, without sorting. Data they point to must already be in
// the buffer, since values are copied as they stand.
uint32_t TiffWriter::ifd(const std::vector<TiffField>& fields, uint32_t next) {
    if (m_bytes.size() % 2) m_bytes.push_back(0);
    const uint32_t offset = uint32_t(m_bytes.size());
    append(uint32_t(fields.size()), 2);
    for (const TiffField& field : fields) {
        append(field.tag, 2);
        append(field.type, 2);
        append(field.count, 4);
        // A single SHORT sits in the first two bytes of the value field.
        if (field.type == 3 && field.count == 1) {
            // Written as four big-endian bytes, 6 would be 00 00 00 06 and read back as 0; this
            // way it is 00 06 00 00.
            append(field.value, 2);
            append(0, 2);
        } else {
            append(field.value, 4);
        }
    }
    append(next, 4);
    return offset;
}

void TiffWriter::setIfd0(uint32_t offset) { put(4, offset, 4); }

void TiffWriter::setNext(uint32_t ifdOffset, uint32_t next) {
    const uint32_t count = m_littleEndian ? m_bytes[ifdOffset] | m_bytes[ifdOffset + 1] << 8
                                          : m_bytes[ifdOffset] << 8 | m_bytes[ifdOffset + 1];
    // The link follows the 2-byte count and the 12-byte entries: a directory at 8 with 3 fields
    // has it at 8 + 2 + 36 = 46.
    put(ifdOffset + 2 + 12 * count, next, 4);
}

namespace {

const ByteList kUuidBytes(16, 0xAB);

// The track boxes; chunkOffset is where the sample lies in the file.
ByteList trackBox(const Cr3Track& track, uint32_t chunkOffset) {
    // The leading four zeros here and below are version and flags. The whole sample is one chunk,
    // and stsz states its size once for all samples, so no size table follows.
    ByteList stsd{0, 0, 0, 0};
    put32(stsd, 1);
    putBytes(stsd, track.sampleEntry);
    ByteList stsz{0, 0, 0, 0};
    put32(stsz, uint32_t(track.sample.size()));
    put32(stsz, 1);
    ByteList stco{0, 0, 0, 0};
    put32(stco, 1);
    put32(stco, chunkOffset);
    const ByteList stbl = concat({isoBox("stsd", stsd), isoBox("stsz", stsz), isoBox("stco", stco)});
    return isoBox("trak", isoBox("mdia", isoBox("minf", isoBox("stbl", stbl))));
}

// Needs one offset per track, in track order. The mdat box must stay last, with samples in that
// order, because buildCr3 counts back from the end of the file. Empty metadata parts get no box.
ByteList cr3Bytes(const Cr3Layout& layout, const std::vector<uint32_t>& sampleOffsets) {
    ByteList ftyp;
    putText(ftyp, "crx ");
    put32(ftyp, 1);
    putText(ftyp, "crx isom");
    ByteList metadata = kUuidBytes;
    if (!layout.cmt1.empty()) putBytes(metadata, isoBox("CMT1", layout.cmt1));
    if (!layout.cmt2.empty()) putBytes(metadata, isoBox("CMT2", layout.cmt2));
    if (!layout.cmt3.empty()) putBytes(metadata, isoBox("CMT3", layout.cmt3));
    if (!layout.thmb.empty()) putBytes(metadata, isoBox("THMB", layout.thmb));
    ByteList moov = isoBox("uuid", metadata);
    for (size_t i = 0; i < layout.tracks.size(); ++i) putBytes(moov, trackBox(layout.tracks[i], sampleOffsets[i]));
    ByteList file = concat({isoBox("ftyp", ftyp), isoBox("moov", moov)});
    if (!layout.prvw.empty()) {
        ByteList preview = kUuidBytes;
        preview.insert(preview.end(), 8, 0);
        putBytes(preview, isoBox("PRVW", layout.prvw));
        putBytes(file, isoBox("uuid", preview));
    }
    ByteList mdat;
    for (const Cr3Track& track : layout.tracks) putBytes(mdat, track.sample);
    putBytes(file, isoBox("mdat", mdat));
    return file;
}

}  // namespace

ByteList buildCr3(const Cr3Layout& layout) {
    // A first pass tells where mdat starts; offsets are 32-bit, so sizes do not change.
    std::vector<uint32_t> offsets(layout.tracks.size(), 0);
    ByteList mdat;
    for (const Cr3Track& track : layout.tracks) putBytes(mdat, track.sample);
    // Everything before the samples is the file less their total size. A first pass of 1000 bytes
    // with samples of 300 and 200 puts them at 500 and 800.
    uint32_t position = uint32_t(cr3Bytes(layout, offsets).size() - mdat.size());
    for (size_t i = 0; i < layout.tracks.size(); ++i) {
        offsets[i] = position;
        position += uint32_t(layout.tracks[i].sample.size());
    }
    return cr3Bytes(layout, offsets);
}

// The JPEG starts at byte 16. Without statedLength the length field is 0 although the data still
// follows.
ByteList cr3JpegThmb(uint16_t width, uint16_t height, const ByteList& jpeg, bool statedLength) {
    ByteList out{0, 0, 0, 0};
    put16(out, width);
    put16(out, height);
    put32(out, statedLength ? uint32_t(jpeg.size()) : 0);
    put32(out, 0);
    putBytes(out, jpeg);
    return out;
}

ByteList cr3JpegPrvw(uint16_t width, uint16_t height, const ByteList& jpeg) {
    ByteList out{0, 0, 0, 0, 0, 0};
    put16(out, width);
    put16(out, height);
    put16(out, 0);
    put32(out, uint32_t(jpeg.size()));
    putBytes(out, jpeg);
    return out;
}

// The size fields sit two bytes later in a preview than in a thumbnail, but both headers are
// filled up to 16 bytes, where the boxes start. config is appended unwrapped, so it must be a
// complete box.
ByteList cr3HevcPreview(bool thumbnail, uint16_t width, uint16_t height, const ByteList& config, const ByteList& data) {
    ByteList out{0, 0, 0, 0};
    if (!thumbnail) put16(out, 0);
    put16(out, width);
    put16(out, height);
    out.resize(16, 0);
    ByteList cisz(8, 0);
    putBytes(out, isoBox("CISZ", cisz));
    ByteList imgd{0, 0, 0, 1};
    putBytes(imgd, data);
    putBytes(out, isoBox("IMGD", imgd));
    putBytes(out, config);
    return out;
}

// Width and height lie at bytes 24 and 26 of the payload, and the inner boxes begin at byte 70.
// GRID holds the tile total, then rows and columns less one: 2 rows of 3 give 6, 1 and 2, so
// neither may be 0.
ByteList cr3GridEntry(uint16_t width, uint16_t height, const ByteList& config, uint8_t rows, uint8_t columns) {
    ByteList entry(24, 0);
    put16(entry, width);
    put16(entry, height);
    entry.resize(70, 0);
    putBytes(entry, config);
    ByteList grid(4, 0);
    put32(grid, uint32_t(rows) * columns);
    put16(grid, 0);
    grid.push_back(rows - 1);
    grid.push_back(columns - 1);
    put32(grid, 0);
    putBytes(entry, isoBox("GRID", grid));
    return isoBox("CRAW", entry);
}

// Each tile is preceded by its length in 4 bytes, which the sum of sizes must include: tiles of 10
// and 20 bytes make a sample of 38.
ByteList cr3TileSample(const std::vector<ByteList>& tiles) {
    ByteList out;
    for (const ByteList& tile : tiles) {
        put32(out, uint32_t(tile.size()));
        putBytes(out, tile);
    }
    return out;
}

}  // namespace qz::test
