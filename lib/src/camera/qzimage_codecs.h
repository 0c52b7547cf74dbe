// The image codecs: JPEG decoding (libjpeg-turbo, scaled in the DCT where a smaller picture is
// wanted), JPEG encoding and HEIF decoding (the platform's codecs), and the bound on decoding: no
// picture whose 8-bit RGB pixels would exceed 1 GiB is ever decoded. Pure functions over
// read-only spans, safe on any thread; failures are empty, and a damaged stream is never half a
// picture.
#pragma once

#include <cstdint>
#include <optional>

#include "camera/qzimage_types.h"
#include "core/qzcore_string.h"

namespace qz {

// No real camera reaches this; a file that claims more is refused before anything is allocated.
constexpr uint64_t kMaxDecodedRgbBytes = uint64_t(1) << 30;

// A JPEG of several scans (every progressive file) makes libjpeg keep the coefficients of the whole
// picture, even for a decode at an eighth of its size: a file that would need more is refused before
// anything is allocated. A 100-megapixel progressive file in 4:2:0 needs 300 MiB.
constexpr uint64_t kMaxDecodeCoefficientBytes = uint64_t(384) << 20;

// Each scan of such a file is a pass over the blocks of the components it codes, so a few hundred
// scans over a large picture take minutes however small the file: a file whose scans would visit
// more blocks than this is refused before any is decoded. A 100-megapixel progressive file of the
// usual ten scans visits about 13 million; this is 2^26, a few seconds at most.
constexpr uint64_t kMaxDecodeScanBlocks = uint64_t(1) << 26;

// The largest JPEG file the decoders read: libjpeg counts its input in a 32-bit int. A larger one
// (a picture with gigabytes of other data in it) is refused before anything is read.
constexpr uint64_t kMaxJpegInputBytes = (uint64_t(1) << 31) - 1;

// True when width x height pixels of 8-bit RGB would exceed kMaxDecodedRgbBytes.
inline bool imageTooLargeToDecode(uint32_t width, uint32_t height) {
    return uint64_t(width) * height * 3 > kMaxDecodedRgbBytes;
}

// 8-bit RGB, 3 bytes a pixel, rows top to bottom, each exactly width x 3 bytes.
struct DecodedRgb {
    Bytes pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A decoded JPEG is plain RGB.
using JpegPixels = DecodedRgb;

// The pixel size stated by a JPEG's frame header; none for input over kMaxJpegInputBytes.
std::optional<ImageDimensions> jpegReadSize(ByteSpan bytes);

// Whether the JPEG's headers read and its decode stays within the bounds above (pixels, kept
// coefficients and scan work); reads the headers, and walks the markers of a file of several scans.
bool jpegWithinDecodeBounds(ByteSpan bytes);

// Decodes a JPEG (baseline or progressive; greyscale, YCbCr, RGB, CMYK or YCCK) to 8-bit RGB.
// None for input over kMaxJpegInputBytes, a picture of more than maxPixels pixels or beyond the
// decode bound, or a stream the decoder warns about or fails on (truncated or corrupt).
std::optional<JpegPixels> jpegDecodeRgb(ByteSpan bytes, uint64_t maxPixels = UINT64_MAX);

// The DCT scale, in eighths, at which a JPEG of full size is decoded on its way to wanted: the
// smallest of 1..8 whose picture (jpegScaledSize) is at least wanted on both sides, else 8.
uint32_t jpegScaleEighths(ImageDimensions full, ImageDimensions wanted);
// The size a JPEG of full size decodes at with a DCT scale of eighths / 8: each side rounded up.
ImageDimensions jpegScaledSize(ImageDimensions full, uint32_t eighths);

// Decodes a JPEG at jpegScaleEighths and shrinks it by area averaging (as shrinkRgb) to exactly
// wanted, row by row as it decodes, so that the full picture is never held, nor the scaled one but
// at an eighth, where jpegDecodeEighth's picture (a 64th of the full one) is shrunk whole.
// None when a side of wanted is 0 or exceeds the picture's, and as jpegDecodeRgb.
std::optional<JpegPixels> jpegDecodeShrunk(ByteSpan bytes, ImageDimensions wanted);

// A JPEG at an eighth of its size (jpegScaledSize(full, 1)), the same pixels as libjpeg's 1/8
// decode at well under its cost, for a baseline 8-bit Huffman stream of one scan, grey or YCbCr
// (luma sampled 1x1, 2x1, 1x2 or 2x2, chroma 1x1). None for any other stream and for one that does
// not decode cleanly to its end marker, for the caller to decode with libjpeg; and as jpegDecodeRgb.
std::optional<JpegPixels> jpegDecodeEighth(ByteSpan bytes);

enum class JpegBackend : uint8_t { Platform = 0, IjgCalibrated = 1 };

// A JPEG of width x height RGB pixels at quality 1..100 (clamped); empty when a side is 0, the
// span is not exactly width x height x 3 bytes, or the encoder fails.
Bytes jpegEncodeRgb(ByteSpan pixels, uint32_t width, uint32_t height, int quality);
// The same through the platform encoder, the only backend.
Bytes jpegEncodeRgbImageIo(ByteSpan pixels, uint32_t width, uint32_t height, int quality);

// There is one backend and nothing to choose: these keep no state.
JpegBackend jpegBackend();
bool jpegSetBackend(JpegBackend backend);
bool jpegBackendAvailable(JpegBackend backend);
bool jpegBackendIsIjgCalibrated(JpegBackend backend);

// Which picture heifDecode answers.
enum class HeifRendition : uint8_t { Smallest = 0, LargestSecondary = 1, Primary = 2 };

// Whether the platform decoder reads HEIC/HEIF; asked anew on every call.
bool heifDecodeAvailable();

// One picture of a HEIF file as 8-bit sRGB pixels, cut to the file's own pixel size; none when
// nothing decodes or the chosen picture is beyond the decode bound.
std::optional<DecodedRgb> heifDecode(ByteSpan bytes, HeifRendition rendition);

// Called by every thread that used the image functions as it ends. They keep no per-thread
// state, so there is nothing to release; the hook stays for a codec that would.
inline void imageReleaseThread() {}

}  // namespace qz
