// JPEG encoding and its backend table: the platform encoder is the only backend, so nothing is
// chosen and nothing is stored.
#include <algorithm>

#include "camera/qzimage_codecs.h"
#include "platform/qzplatform_jpeg.h"

namespace qz {

Bytes jpegEncodeRgbImageIo(ByteSpan pixels, uint32_t width, uint32_t height, int quality) {
    if (width == 0 || height == 0 || pixels.size() != uint64_t(width) * height * 3) return {};
    return Bytes(platformJpegEncode(pixels, width, height, std::clamp(quality, 1, 100) / 100.0));
}

Bytes jpegEncodeRgb(ByteSpan pixels, uint32_t width, uint32_t height, int quality) {
    return jpegEncodeRgbImageIo(pixels, width, height, quality);
}

JpegBackend jpegBackend() { return JpegBackend::Platform; }
bool jpegSetBackend(JpegBackend backend) { return backend == JpegBackend::Platform; }
bool jpegBackendAvailable(JpegBackend backend) { return backend == JpegBackend::Platform; }
bool jpegBackendIsIjgCalibrated(JpegBackend backend) { return backend == JpegBackend::IjgCalibrated; }

}  // namespace qz
