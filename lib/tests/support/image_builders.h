// Writers of small image structures for the image parser tests: ISO base media boxes, the CR3
// box layout (CMT boxes, THMB, PRVW, tracks with tiled HEVC samples), TIFF streams with IFDs
// at known offsets, and header-only JPEG streams whose frame header states a size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace qz::test {

using ByteList = std::vector<uint8_t>;

void put16(ByteList& out, uint32_t value);
void put32(ByteList& out, uint32_t value);
void put64(ByteList& out, uint64_t value);
void putText(ByteList& out, std::string_view text);
void putBytes(ByteList& out, const ByteList& bytes);
ByteList concat(std::initializer_list<ByteList> parts);

// A box with a 32-bit size, and a full box (version, zero flags) around the payload.
ByteList isoBox(std::string_view type, const ByteList& payload);
ByteList isoFullBox(std::string_view type, uint8_t version, const ByteList& payload);

// SOI, a baseline frame header stating width x height, EOI: enough for size readers.
ByteList headerOnlyJpeg(uint16_t width, uint16_t height);

// A progressive greyscale JPEG of side x side pixels that decodes cleanly from little: a scan of
// the DC coefficients (each block's difference 0, in one bit), then scans - 1 scans of single AC
// coefficients, first and refining, that code every block as empty in runs. Any decoder of it keeps
// the 64 coefficients of every block, whatever the scale it decodes at, and passes over every block
// in each scan. At most 1 + 63 x 14 scans.
ByteList progressiveGreyJpeg(uint16_t side, uint32_t scans = 1);

// The whole file, or empty when it cannot be read. fixture() reads from the test data folder.
ByteList readBytes(const std::filesystem::path& path);
ByteList fixture(std::string_view name);

// A TIFF stream built front to back: data and IFDs are appended and their offsets returned.
struct TiffField {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;  // the value itself (SHORT and LONG, inline) or an offset
};

class TiffWriter {
public:
    explicit TiffWriter(bool littleEndian);

    uint32_t data(const ByteList& bytes);
    // An ASCII field: the text and its NUL, inline when they fit in 4 bytes.
    TiffField ascii(uint16_t tag, std::string_view text);
    // Appends an IFD of the fields (kept in the order given) and answers its offset.
    uint32_t ifd(const std::vector<TiffField>& fields, uint32_t next = 0);
    void setIfd0(uint32_t offset);
    void setNext(uint32_t ifdOffset, uint32_t next);
    const ByteList& bytes() const { return m_bytes; }

private:
    void put(uint32_t position, uint32_t value, unsigned size);
    void append(uint32_t value, unsigned size);

    bool m_littleEndian;
    ByteList m_bytes;
};

// The pieces of a CR3 file. Empty pieces are left out.
struct Cr3Track {
    ByteList sampleEntry;  // a whole sample entry box, placed in stsd
    ByteList sample;       // the first (only) sample, placed in mdat
};

struct Cr3Layout {
    ByteList cmt1, cmt2, cmt3;  // TIFF streams
    ByteList thmb;              // THMB payload, in the moov uuid box
    ByteList prvw;              // PRVW payload, in a top-level uuid box after 8 further bytes
    std::vector<Cr3Track> tracks;
};

ByteList buildCr3(const Cr3Layout& layout);

// THMB and PRVW payloads holding a JPEG, or HEVC (CISZ, then IMGD and hvcC boxes).
ByteList cr3JpegThmb(uint16_t width, uint16_t height, const ByteList& jpeg, bool statedLength = true);
ByteList cr3JpegPrvw(uint16_t width, uint16_t height, const ByteList& jpeg);
ByteList cr3HevcPreview(bool thumbnail, uint16_t width, uint16_t height, const ByteList& config, const ByteList& data);

// A "CRAW" sample entry with a picture size, an hvcC box and a GRID box of rows x columns.
ByteList cr3GridEntry(uint16_t width, uint16_t height, const ByteList& config, uint8_t rows, uint8_t columns);
// The tiles as one sample: each a 32-bit length and its bytes.
ByteList cr3TileSample(const std::vector<ByteList>& tiles);

}  // namespace qz::test
