// JPEG decoding with libjpeg-turbo, row by row, scaled in the DCT (n/8) when a smaller picture is
// wanted. The frame header's size, and for a file of several scans the coefficients libjpeg keeps
// for the whole picture and the blocks its scans visit, are checked against their bounds before
// libjpeg allocates for the picture or decodes a scan, and any warning of the decoder (a truncated or corrupt stream it would patch up with grey) ends
// the decode with nothing, so a damaged file never passes for a whole picture.
#include <algorithm>
#include <cstring>
#include <vector>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_decode_memory.h"
#include "camera/qzimage_jpeg_errors.h"
#include "camera/qzimage_scale.h"

namespace qz {

namespace {

// Real files have a dozen scans at most; each scan costs a little however small the picture.
constexpr uint64_t kMaxScans = 500;

// One stream being decoded; libjpeg's state is released with it, whatever happened.
struct Decoder {
    jpeg_decompress_struct info{};
    JpegErrorJump error{};
    bool created = false;
    ByteSpan input;
    bool cmyk = false;  // rows come out as CMYK and are turned into RGB here
    std::vector<uint8_t> cmykRow;
    JSAMPROW scanline = nullptr;  // where the next row goes
    std::optional<DecodeMemory> memory;  // held from the start of the decompression to its end

    Decoder() { jpegJumpOnError(info, error); }
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&info);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    ImageDimensions fullSize() const { return {info.image_width, info.image_height}; }
    ImageDimensions outputSize() const { return {info.output_width, info.output_height}; }
};

// Runs one step of libjpeg's work; false when the step answered false, or libjpeg failed or warned
// on the way. The step reads and writes only the decoder, so nothing of this frame is live across
// the jump.
bool guarded(Decoder& decoder, bool (*step)(Decoder&)) {
    if (setjmp(decoder.error.jump)) return false;
    return step(decoder);
}

// The blocks of one component, padded to whole MCUs as libjpeg keeps them.
uint64_t componentBlocks(const jpeg_component_info& component) {
    const uint64_t columns = (uint64_t(component.width_in_blocks) + component.h_samp_factor - 1) /
                             component.h_samp_factor * component.h_samp_factor;
    const uint64_t rows = (uint64_t(component.height_in_blocks) + component.v_samp_factor - 1) /
                          component.v_samp_factor * component.v_samp_factor;
    return columns * rows;
}

// What libjpeg keeps for the whole picture, whatever the scale of the decode, when the file has
// several scans (every progressive file): all coefficients of every component, two bytes each.
uint64_t wholePictureCoefficientBytes(jpeg_decompress_struct& info) {
    if (!jpeg_has_multiple_scans(&info)) return 0;
    uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c) blocks += componentBlocks(info.comp_info[c]);
    return blocks * DCTSIZE2 * sizeof(JCOEF);
}

uint64_t be16At(ByteSpan bytes, size_t at) { return uint64_t(bytes[at]) << 8 | bytes[at + 1]; }

// Where the coded data of a scan starting at `at` ends: the first marker that is neither a stuffed
// 0xFF nor a restart.
size_t codedDataEnd(ByteSpan bytes, size_t at) {
    while (at + 1 < bytes.size()) {
        const void* found = std::memchr(bytes.data() + at, 0xFF, bytes.size() - at - 1);
        if (!found) return bytes.size();
        at = size_t(static_cast<const uint8_t*>(found) - bytes.data());
        const uint8_t next = bytes[at + 1];
        if (next != 0x00 && (next < 0xD0 || next > 0xD7)) return at;
        at += 2;
    }
    return bytes.size();
}

// Whether the scans of a file of several scans stay within their bounds: at most kMaxScans, and at
// most kMaxDecodeScanBlocks block visits (for each scan, the blocks of the components it codes).
// The stream's markers are walked from its start, each segment skipped by its length and each
// scan's coded data to its end; the walk stops at the end of the picture or where the stream is
// not as a decoder reads it, which the decode then fails on before any later scan.
bool scansWithinBounds(const jpeg_decompress_struct& info, ByteSpan bytes) {
    uint64_t scans = 0;
    uint64_t visits = 0;
    size_t at = 2;  // past the start of image
    while (at + 3 < bytes.size() && bytes[at] == 0xFF) {
        const uint8_t code = bytes[at + 1];
        if (code == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (code == 0xD9) break;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            at += 2;
            continue;
        }
        const size_t end = at + 2 + be16At(bytes, at + 2);
        if (end > bytes.size() || end < at + 4) break;
        if (code == 0xDA) {
            if (++scans > kMaxScans) return false;
            const size_t count = at + 4 < end ? bytes[at + 4] : 0;
            for (size_t i = 0; i < count && at + 5 + 2 * i < end; ++i)
                for (int c = 0; c < info.num_components; ++c)
                    if (info.comp_info[c].component_id == bytes[at + 5 + 2 * i])
                        visits += componentBlocks(info.comp_info[c]);
            if (visits > kMaxDecodeScanBlocks) return false;
            at = codedDataEnd(bytes, end);
        } else {
            at = end;
        }
    }
    return true;
}

// Reads the headers. False when the stream is no JPEG libjpeg reads, its picture has a side of 0,
// exceeds maxPixels or the decode bound, its decode would keep more coefficients or visit more
// blocks than their bounds, or its input is over kMaxJpegInputBytes.
bool readHeader(Decoder& decoder, ByteSpan bytes, uint64_t maxPixels) {
    if (bytes.empty() || bytes.size() > kMaxJpegInputBytes) return false;
    decoder.input = bytes;
    const bool read = guarded(decoder, [](Decoder& d) {
        jpeg_create_decompress(&d.info);
        d.created = true;
        jpeg_mem_src(&d.info, d.input.data(), static_cast<unsigned long>(d.input.size()));
        return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK;
    });
    const ImageDimensions size = decoder.fullSize();
    return read && size.width > 0 && size.height > 0 && uint64_t(size.width) * size.height <= maxPixels &&
           !imageTooLargeToDecode(size.width, size.height) &&
           wholePictureCoefficientBytes(decoder.info) <= kMaxDecodeCoefficientBytes &&
           (!jpeg_has_multiple_scans(&decoder.info) || scansWithinBounds(decoder.info, bytes));
}

// Starts decompressing at a DCT scale of eighths / 8: RGB out, or CMYK for four-channel pictures.
// This is where libjpeg allocates its working memory (for a progressive file, the coefficients of
// the whole picture).
bool startDecompress(Decoder& decoder, uint32_t eighths) {
    jpeg_decompress_struct& info = decoder.info;
    decoder.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = decoder.cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = eighths;
    info.scale_denom = 8;
    // The coefficients libjpeg keeps, and at most the scaled picture the caller keeps.
    const ImageDimensions output = jpegScaledSize(decoder.fullSize(), eighths);
    decoder.memory.emplace(wholePictureCoefficientBytes(info) + uint64_t(output.width) * output.height * 3);
    if (!guarded(decoder, [](Decoder& d) { return jpeg_start_decompress(&d.info) == TRUE; })) return false;
    if (info.output_components != (decoder.cmyk ? 4 : 3)) return false;
    if (decoder.cmyk) decoder.cmykRow.resize(size_t(info.output_width) * 4);
    return true;
}

// Inverted CMYK, as Adobe writes it (255 is no ink) and as libjpeg hands out YCCK: each colour is
// its channel times K, over 255, rounded.
void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3)
        for (int channel = 0; channel < 3; ++channel) {
            const uint32_t product = uint32_t(cmyk[channel]) * cmyk[3] + 128;
            rgb[channel] = uint8_t((product + (product >> 8)) >> 8);
        }
}

// Decodes the next row into rgb (output width x 3 bytes).
bool readRow(Decoder& decoder, uint8_t* rgb) {
    decoder.scanline = decoder.cmyk ? decoder.cmykRow.data() : rgb;
    if (!guarded(decoder, [](Decoder& d) { return jpeg_read_scanlines(&d.info, &d.scanline, 1) == 1; })) return false;
    if (decoder.cmyk) cmykToRgb(decoder.cmykRow.data(), rgb, decoder.info.output_width);
    return true;
}

// Reads the stream to its end marker: true only when all of it was there and clean.
bool finish(Decoder& decoder) {
    return guarded(decoder, [](Decoder& d) { return jpeg_finish_decompress(&d.info) == TRUE; });
}

// Every row of a started decode, as it comes out. The buffer grows a row at a time, so a stream
// that claims a large picture and ends early never has its whole size allocated and touched.
std::optional<JpegPixels> readAllRows(Decoder& decoder) {
    const ImageDimensions size = decoder.outputSize();
    const size_t rowBytes = size_t(size.width) * 3;
    std::vector<uint8_t> pixels;
    pixels.reserve(rowBytes * size.height);
    for (uint32_t row = 0; row < size.height; ++row) {
        pixels.resize(pixels.size() + rowBytes);
        if (!readRow(decoder, pixels.data() + pixels.size() - rowBytes)) return std::nullopt;
    }
    if (!finish(decoder)) return std::nullopt;
    return JpegPixels{Bytes(std::move(pixels)), size.width, size.height};
}

// Shrinks the rows of a started decode to wanted as they come out, keeping one row.
std::optional<JpegPixels> shrinkAllRows(Decoder& decoder, ImageDimensions wanted) {
    const ImageDimensions size = decoder.outputSize();
    std::vector<uint8_t> row(size_t(size.width) * 3);
    uint32_t rowsRead = 0;
    const auto sourceRow = [&](uint32_t j) -> const uint8_t* {
        for (; rowsRead <= j; ++rowsRead)
            if (!readRow(decoder, row.data())) return nullptr;
        return row.data();
    };
    std::vector<uint8_t> pixels = shrinkRgbRows(sourceRow, size.width, size.height, wanted.width, wanted.height);
    // Rows the shrink did not reach must decode cleanly too before the picture counts as whole.
    if (pixels.empty() || !sourceRow(size.height - 1) || !finish(decoder)) return std::nullopt;
    return JpegPixels{Bytes(std::move(pixels)), wanted.width, wanted.height};
}

}  // namespace

std::optional<ImageDimensions> jpegReadSize(ByteSpan bytes) {
    if (bytes.size() < 2 || bytes.size() > kMaxJpegInputBytes || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return std::nullopt;
    const std::optional<ImageDimensions> size = imageReadDimensions(bytes);
    if (!size || size->width == 0 || size->height == 0) return std::nullopt;
    return size;
}

uint32_t jpegScaleEighths(ImageDimensions full, ImageDimensions wanted) {
    for (uint32_t eighths = 1; eighths < 8; ++eighths) {
        const ImageDimensions scaled = jpegScaledSize(full, eighths);
        if (scaled.width >= wanted.width && scaled.height >= wanted.height) return eighths;
    }
    return 8;
}

ImageDimensions jpegScaledSize(ImageDimensions full, uint32_t eighths) {
    return {uint32_t((uint64_t(full.width) * eighths + 7) / 8), uint32_t((uint64_t(full.height) * eighths + 7) / 8)};
}

bool jpegWithinDecodeBounds(ByteSpan bytes) {
    Decoder decoder;
    return readHeader(decoder, bytes, UINT64_MAX);
}

std::optional<JpegPixels> jpegDecodeRgb(ByteSpan bytes, uint64_t maxPixels) {
    Decoder decoder;
    if (!readHeader(decoder, bytes, maxPixels) || !startDecompress(decoder, 8)) return std::nullopt;
    return readAllRows(decoder);
}

std::optional<JpegPixels> jpegDecodeShrunk(ByteSpan bytes, ImageDimensions wanted) {
    Decoder decoder;
    if (!readHeader(decoder, bytes, UINT64_MAX)) return std::nullopt;
    const ImageDimensions full = decoder.fullSize();
    if (wanted.width == 0 || wanted.height == 0 || wanted.width > full.width || wanted.height > full.height)
        return std::nullopt;
    const uint32_t eighths = jpegScaleEighths(full, wanted);
    // At an eighth a plain baseline stream decodes faster from its DC coefficients; any other is
    // left to libjpeg.
    if (eighths == 1) {
        if (std::optional<JpegPixels> eighth = jpegDecodeEighth(bytes)) {
            if (ImageDimensions{eighth->width, eighth->height} == wanted) return eighth;
            std::vector<uint8_t> pixels =
                shrinkRgb(eighth->pixels.span(), eighth->width, eighth->height, wanted.width, wanted.height);
            return JpegPixels{Bytes(std::move(pixels)), wanted.width, wanted.height};
        }
    }
    if (!startDecompress(decoder, eighths) || decoder.outputSize() != jpegScaledSize(full, eighths))
        return std::nullopt;
    if (decoder.outputSize() == wanted) return readAllRows(decoder);
    return shrinkAllRows(decoder, wanted);
}

}  // namespace qz
