// A baseline JPEG at an eighth of its size, decoded here rather than by libjpeg: at that scale a
// block is its DC coefficient alone (and, for the chroma of 4:2:0, the few coefficients of a 2 x 2
// inverse DCT), so most symbols are only skipped. The pixels are exactly libjpeg-turbo's at scale
// 1/8 into RGB. Only a plain stream that decodes cleanly to its end marker comes out; anything
// else gives nothing, for libjpeg to decide on.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_decode_memory.h"
#include "camera/qzimage_jpeg_errors.h"
#include "camera/qzimage_jpeg_huffman.h"

namespace qz {

namespace {

using namespace jpeg;

// The headers as libjpeg reads them; its state is released with this.
struct Header {
    jpeg_decompress_struct info{};
    JpegErrorJump error{};
    bool created = false;
    ByteSpan input;

    Header() { jpegJumpOnError(info, error); }
    ~Header() {
        if (created) jpeg_destroy_decompress(&info);
    }
    Header(const Header&) = delete;
    Header& operator=(const Header&) = delete;
};

// Reads the headers up to the first scan's coded data. The jump crosses only libjpeg's frames.
bool readHeader(Header& header) {
    if (setjmp(header.error.jump)) return false;
    jpeg_create_decompress(&header.info);
    header.created = true;
    jpeg_mem_src(&header.info, header.input.data(), static_cast<unsigned long>(header.input.size()));
    return jpeg_read_header(&header.info, TRUE) == JPEG_HEADER_OK;
}

// The zig-zag order of coefficients, as natural (row by row) indices.
constexpr std::array<uint8_t, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// libjpeg's 2 x 2 inverse DCT (its reduced one, 13-bit constants) reads of each column and each row
// only the coefficients 0, 1, 3, 5 and 7. Its first pass sums, for each of those five columns, the
// row 0 term and the odd rows' terms apart: sums 0-4 and 5-9 here, 10 taking what counts for none.
using TwoByTwoSums = std::array<int64_t, 11>;
constexpr size_t kNoSum = 10;
// The 13-bit factors of the odd terms by row (or column) 1, 3, 5 and 7, and the sum of each column.
constexpr std::array<int64_t, 8> kOddFactors = {0, 29692, 0, -10426, 0, 6967, 0, -5906};
constexpr std::array<int, 8> kColumnSum = {0, 1, -1, 2, -1, 3, -1, 4};

// What a coefficient adds to which sum, by zig-zag position (past 63, where an index that runs
// over lands before it is refused, nothing), and the largest coefficient there whose dequantised
// value fits 16 bits, as libjpeg's vector code keeps it.
struct TwoByTwoTerms {
    std::array<int64_t, 80> weight{};
    std::array<uint8_t, 80> sum{};
    std::array<int32_t, 80> largest{};
};

TwoByTwoTerms twoByTwoTerms(const std::array<int32_t, 64>& quant) {
    TwoByTwoTerms terms;
    terms.sum.fill(uint8_t(kNoSum));
    terms.largest.fill(INT32_MAX);
    for (size_t position = 0; position < 64; ++position) {
        const size_t natural = kNaturalOrder[position];
        const size_t row = natural / 8, column = natural % 8;
        if (kColumnSum[column] < 0 || (row != 0 && kOddFactors[row] == 0)) continue;
        const size_t sum = size_t(kColumnSum[column]) + (row == 0 ? 0 : 5);
        terms.sum[position] = uint8_t(sum);
        terms.weight[position] = quant[natural] * (row == 0 ? int64_t(1) << 15 : kOddFactors[row]);
        terms.largest[position] = quant[natural] > 0 ? INT16_MAX / quant[natural] : INT32_MAX;
    }
    return terms;
}

// Reads a block's AC coefficients into the sums, a symbol a look-up; false as skipAc, and for a
// coefficient too large for 16 bits dequantised.
inline bool readAcSums(BitReader& reader, const AcTable& table, const TwoByTwoTerms& terms, TwoByTwoSums& sums) {
    int index = 1;
    bool tooLarge = false;
    for (;;) {
        const uint32_t entry = nextEntry(reader, table);
        if (entry == 0) return false;
        const int advance = int(entry >> kAdvanceShift & kAdvanceMask);
        const size_t position = size_t(std::min(index + advance - 1, 79));
        const int32_t value = extraValue(reader.bits, entry);
        sums[terms.sum[position]] += terms.weight[position] * value;
        tooLarge |= std::abs(value) > terms.largest[position];
        reader.drop(entry & kDropMask);
        index += advance;
        if (index >= 64) return endsBlock(index) && !tooLarge;
    }
}

// libjpeg's limit after an inverse DCT: the value centred on 128 and clamped, taken from its low
// ten bits as libjpeg's table does (which only matters for values no real picture has).
struct SampleLimit {
    std::array<uint8_t, 1024> table{};
    SampleLimit() {
        for (int i = 0; i < 1024; ++i) table[size_t(i)] = uint8_t(std::clamp((i < 512 ? i : i - 1024) + 128, 0, 255));
    }
    uint8_t operator()(int64_t value) const { return table[size_t(value & 1023)]; }
};

const SampleLimit& sampleLimit() {
    static const SampleLimit limit;
    return limit;
}

// libjpeg's 1 x 1 inverse DCT: the DC coefficient (its last DC value as a 16-bit coefficient)
// dequantised, over 8, rounded.
inline uint8_t dcSample(uint32_t lastDc, int32_t quant, const SampleLimit& limit) {
    return limit((int32_t(int16_t(lastDc)) * quant + 4) >> 3);
}

// The rest of libjpeg's 2 x 2 inverse DCT from the sums: each column's two values, then each row's
// two samples; out0 and out1 get rows 0 and 1. libjpeg's vector code keeps the column values in 16
// bits, its sums in 32 and saturates its samples, where its plain code keeps more bits and takes a
// sample from its low ten bits: false for a block where that would tell them apart.
bool inverseDct2x2(const TwoByTwoSums& sums, const SampleLimit& limit, uint8_t* out0, uint8_t* out1) {
    constexpr int64_t kSumRoom = (int64_t(1) << 31) - (int64_t(1) << 19);
    std::array<std::array<int64_t, 5>, 2> columns{};
    for (size_t c = 0; c < 5; ++c) {
        if (std::abs(sums[c]) + std::abs(sums[c + 5]) > kSumRoom) return false;
        columns[0][c] = (sums[c] + sums[c + 5] + (int64_t(1) << 12)) >> 13;
        columns[1][c] = (sums[c] - sums[c + 5] + (int64_t(1) << 12)) >> 13;
        if (std::abs(columns[0][c]) > INT16_MAX || std::abs(columns[1][c]) > INT16_MAX) return false;
    }
    uint8_t* const out[2] = {out0, out1};
    for (size_t row = 0; row < 2; ++row) {
        const std::array<int64_t, 5>& w = columns[row];
        const int64_t even = w[0] * (int64_t(1) << 15);
        const int64_t odd = w[1] * kOddFactors[1] + w[2] * kOddFactors[3] + w[3] * kOddFactors[5] + w[4] * kOddFactors[7];
        if (std::abs(even) + std::abs(odd) > kSumRoom) return false;
        const int64_t left = (even + odd + (int64_t(1) << 19)) >> 20;
        const int64_t right = (even - odd + (int64_t(1) << 19)) >> 20;
        if (left < -512 || left > 511 || right < -512 || right > 511) return false;
        out[row][0] = limit(left);
        out[row][1] = limit(right);
    }
    return true;
}

// libjpeg's YCbCr to RGB tables (16-bit fixed point, rounded).
struct ColourTables {
    std::array<int32_t, 256> redFromCr{}, blueFromCb{}, greenFromCr{}, greenFromCb{};
    ColourTables() {
        const auto fix = [](double x) { return int32_t(x * 65536 + 0.5); };
        for (int i = 0; i < 256; ++i) {
            const int32_t x = i - 128;
            redFromCr[size_t(i)] = (fix(1.40200) * x + (1 << 15)) >> 16;
            blueFromCb[size_t(i)] = (fix(1.77200) * x + (1 << 15)) >> 16;
            greenFromCr[size_t(i)] = -fix(0.71414) * x;
            greenFromCb[size_t(i)] = -fix(0.34414) * x + (1 << 15);
        }
    }
};

const ColourTables& colourTables() {
    static const ColourTables tables;
    return tables;
}

uint8_t clampSample(int32_t value) { return uint8_t(std::clamp(value, 0, 255)); }

// A component of the scan, in the scan's order.
struct ScanComponent {
    const DcTable* dc = nullptr;
    const AcTable* ac = nullptr;
    size_t plane = 0;  // 0 luma (or grey), 1 Cb, 2 Cr
    int blocksWide = 1;
    int blocksHigh = 1;
    bool twoByTwo = false;  // decoded by the 2 x 2 inverse DCT (the chroma of 4:2:0)
    int32_t dcQuant = 0;
    TwoByTwoTerms terms;  // for the 2 x 2 inverse DCT
    uint32_t lastDc = 0;  // wraps as libjpeg's int does
};

// What the decode needs of the headers.
struct Scan {
    std::array<DcTable, 4> dcTables;
    std::array<AcTable, 4> acTables;
    std::array<ScanComponent, 3> components;
    int componentCount = 0;
    int lumaWide = 1;  // the luma's sampling: samples of an MCU row across per chroma sample
    int lumaHigh = 1;
    uint32_t mcuColumns = 0;
    uint32_t mcuRows = 0;
    uint32_t restartInterval = 0;
    ImageDimensions output;
    const uint8_t* data = nullptr;
    const uint8_t* end = nullptr;
};

bool samplingOf(const jpeg_component_info& component, int wide, int high) {
    return component.h_samp_factor == wide && component.v_samp_factor == high;
}

// Fills scan from libjpeg's headers; false for any stream this decoder does not take.
bool describeScan(jpeg_decompress_struct& info, Scan& scan) {
    const int components = info.num_components;
    if (info.data_precision != 8 || info.progressive_mode || info.arith_code ||
        jpeg_has_multiple_scans(&info) || info.comps_in_scan != components ||
        info.Ss != 0 || info.Se != 63 || info.Ah != 0 || info.Al != 0)
        return false;
    const bool grey = components == 1 && info.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey && !(components == 3 && info.jpeg_color_space == JCS_YCbCr)) return false;
    const jpeg_component_info& luma = info.comp_info[0];
    const bool lumaTaken = samplingOf(luma, 1, 1) || samplingOf(luma, 2, 1) || samplingOf(luma, 1, 2) ||
                           samplingOf(luma, 2, 2);
    if (!lumaTaken) return false;
    if (!grey && (!samplingOf(info.comp_info[1], 1, 1) || !samplingOf(info.comp_info[2], 1, 1))) return false;
    // A single component is coded block by block whatever its sampling.
    scan.lumaWide = grey ? 1 : luma.h_samp_factor;
    scan.lumaHigh = grey ? 1 : luma.v_samp_factor;
    scan.componentCount = components;
    bool seen[3] = {};
    for (int i = 0; i < components; ++i) {
        const jpeg_component_info& component = *info.cur_comp_info[i];
        if (component.component_index < 0 || component.component_index >= components ||
            seen[component.component_index])
            return false;
        seen[component.component_index] = true;
        // A scan or frame header may name tables 0-15; libjpeg has 4 of each, and refuses the rest.
        const auto named = [](int number) { return number >= 0 && number < 4; };
        if (!named(component.dc_tbl_no) || !named(component.ac_tbl_no) || !named(component.quant_tbl_no))
            return false;
        const JHUFF_TBL* dc = info.dc_huff_tbl_ptrs[component.dc_tbl_no];
        const JHUFF_TBL* ac = info.ac_huff_tbl_ptrs[component.ac_tbl_no];
        const JQUANT_TBL* quant = info.quant_tbl_ptrs[component.quant_tbl_no];
        if (!dc || !ac || !quant) return false;
        DcTable& dcTable = scan.dcTables[size_t(component.dc_tbl_no)];
        AcTable& acTable = scan.acTables[size_t(component.ac_tbl_no)];
        if (!buildTable(*dc, true, dcTable) || !buildAcTable(*ac, acTable)) return false;
        ScanComponent& out = scan.components[size_t(i)];
        out.dc = &dcTable;
        out.ac = &acTable;
        out.plane = size_t(component.component_index);
        const bool isLuma = out.plane == 0;
        out.blocksWide = isLuma ? scan.lumaWide : 1;
        out.blocksHigh = isLuma ? scan.lumaHigh : 1;
        out.twoByTwo = !isLuma && scan.lumaWide == 2 && scan.lumaHigh == 2;
        // libjpeg multiplies by its 16-bit copy of the table; past 32767 that copy differs.
        std::array<int32_t, 64> factors{};
        for (size_t k = 0; k < 64; ++k) {
            if (quant->quantval[k] > 32767) return false;
            factors[k] = quant->quantval[k];
        }
        out.dcQuant = factors[0];
        if (out.twoByTwo) out.terms = twoByTwoTerms(factors);
    }
    const uint32_t mcuWidth = 8 * uint32_t(scan.lumaWide), mcuHeight = 8 * uint32_t(scan.lumaHigh);
    scan.mcuColumns = (info.image_width + mcuWidth - 1) / mcuWidth;
    scan.mcuRows = (info.image_height + mcuHeight - 1) / mcuHeight;
    scan.restartInterval = info.restart_interval;
    scan.output = jpegScaledSize({info.image_width, info.image_height}, 1);
    scan.data = info.src->next_input_byte;
    scan.end = info.src->next_input_byte + info.src->bytes_in_buffer;
    return true;
}

// The samples of one MCU row at the output's scale, one plane per component, lumaHigh rows each.
struct RowPlanes {
    size_t stride = 0;
    std::array<std::vector<uint8_t>, 3> planes;
};

// Decodes one MCU into the planes; false on anything the stream should not have.
[[gnu::always_inline]] inline bool decodeMcu(Scan& scan, BitReader& reader, RowPlanes& rows, uint32_t column) {
    const SampleLimit& limit = sampleLimit();
    for (int i = 0; i < scan.componentCount; ++i) {
        ScanComponent& component = scan.components[size_t(i)];
        uint8_t* plane = rows.planes[component.plane].data();
        const size_t left = size_t(column) * size_t(scan.lumaWide);
        for (int y = 0; y < component.blocksHigh; ++y)
            for (int x = 0; x < component.blocksWide; ++x) {
                int32_t difference = 0;
                if (!readDcDifference(reader, *component.dc, difference)) return false;
                component.lastDc += uint32_t(difference);
                if (component.twoByTwo) {
                    const int32_t dc = int32_t(int16_t(component.lastDc)) * component.dcQuant;
                    if (std::abs(dc) > INT16_MAX) return false;
                    TwoByTwoSums sums{};
                    sums[0] = int64_t(dc) * (int64_t(1) << 15);
                    if (!readAcSums(reader, *component.ac, component.terms, sums) ||
                        !inverseDct2x2(sums, limit, plane + left, plane + rows.stride + left))
                        return false;
                    continue;
                }
                if (!skipAc(reader, *component.ac)) return false;
                const uint8_t sample = dcSample(component.lastDc, component.dcQuant, limit);
                if (component.plane == 0) {
                    plane[size_t(y) * rows.stride + left + size_t(x)] = sample;
                    continue;
                }
                // Chroma of one sample per MCU, repeated over the luma's samples as libjpeg does at
                // this scale.
                for (int r = 0; r < scan.lumaHigh; ++r)
                    std::fill_n(plane + size_t(r) * rows.stride + left, scan.lumaWide, sample);
            }
    }
    // Bits read past a marker or the end of the input: the stream ends too early.
    return reader.count >= 0;
}

// Turns the first `height` rows of the planes into RGB rows of the output's width.
void convertRows(const Scan& scan, const RowPlanes& rows, uint32_t height, uint8_t* out) {
    const uint32_t width = scan.output.width;
    const ColourTables& colour = colourTables();
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* luma = rows.planes[0].data() + size_t(r) * rows.stride;
        if (scan.componentCount == 1) {
            for (uint32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = luma[x];
            continue;
        }
        const uint8_t* cb = rows.planes[1].data() + size_t(r) * rows.stride;
        const uint8_t* cr = rows.planes[2].data() + size_t(r) * rows.stride;
        for (uint32_t x = 0; x < width; ++x, out += 3) {
            const int32_t y = luma[x];
            out[0] = clampSample(y + colour.redFromCr[cr[x]]);
            out[1] = clampSample(y + ((colour.greenFromCb[cb[x]] + colour.greenFromCr[cr[x]]) >> 16));
            out[2] = clampSample(y + colour.blueFromCb[cb[x]]);
        }
    }
}

// Decodes every MCU, restart markers checked where due, to the end marker. The output grows an
// MCU row at a time, so a stream that claims a large picture and ends early is never all touched.
std::optional<JpegPixels> decodeScan(Scan& scan) {
    BitReader reader{scan.data, scan.end};
    RowPlanes rows;
    rows.stride = size_t(scan.mcuColumns) * size_t(scan.lumaWide);
    for (int plane = 0; plane < scan.componentCount; ++plane)
        rows.planes[size_t(plane)].resize(rows.stride * size_t(scan.lumaHigh));
    const size_t rowBytes = size_t(scan.output.width) * 3;
    std::vector<uint8_t> pixels;
    pixels.reserve(rowBytes * scan.output.height);
    uint32_t untilRestart = scan.restartInterval;
    uint8_t nextRestart = 0;
    for (uint32_t row = 0; row < scan.mcuRows; ++row) {
        for (uint32_t column = 0; column < scan.mcuColumns; ++column) {
            if (scan.restartInterval != 0 && untilRestart-- == 0) {
                if (!reader.endSegment(uint8_t(0xD0 + nextRestart))) return std::nullopt;
                nextRestart = (nextRestart + 1) & 7;
                untilRestart = scan.restartInterval - 1;
                for (ScanComponent& component : scan.components) component.lastDc = 0;
            }
            if (!decodeMcu(scan, reader, rows, column)) return std::nullopt;
        }
        const uint32_t top = row * uint32_t(scan.lumaHigh);
        const uint32_t height = std::min(uint32_t(scan.lumaHigh), scan.output.height - top);
        pixels.resize(pixels.size() + rowBytes * height);
        convertRows(scan, rows, height, pixels.data() + size_t(top) * rowBytes);
    }
    if (!reader.endSegment(0xD9)) return std::nullopt;
    return JpegPixels{Bytes(std::move(pixels)), scan.output.width, scan.output.height};
}

}  // namespace

std::optional<JpegPixels> jpegDecodeEighth(ByteSpan bytes) {
    if (bytes.empty() || bytes.size() > kMaxJpegInputBytes) return std::nullopt;
    Header header;
    header.input = bytes;
    if (!readHeader(header)) return std::nullopt;
    jpeg_decompress_struct& info = header.info;
    if (info.image_width == 0 || info.image_height == 0 || imageTooLargeToDecode(info.image_width, info.image_height))
        return std::nullopt;
    auto scan = std::make_unique<Scan>();
    if (!describeScan(info, *scan)) return std::nullopt;
    const DecodeMemory memory(uint64_t(scan->output.width) * scan->output.height * 3);
    return decodeScan(*scan);
}

}  // namespace qz
