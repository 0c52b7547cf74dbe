// JPEG encoding through TurboJPEG. A compressor handle is made per call, so threads share nothing;
// the encoder's output buffer is freed here before returning.
#include "platform/qzplatform_jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace qz {

std::vector<uint8_t> platformJpegEncode(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                        double quality) {
    if (width == 0 || height == 0 || width > INT_MAX / 3 || height > INT_MAX ||
        pixels.size() != uint64_t(width) * height * 3)
        return {};
    tjhandle handle = tjInitCompress();
    if (!handle) return {};
    // The TurboJPEG scale is the IJG 1..100 one.
    const int level = std::clamp(int(std::lround(quality * 100)), 1, 100);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    std::vector<uint8_t> jpeg;
    if (tjCompress2(handle, pixels.data(), int(width), int(width) * 3, int(height), TJPF_RGB, &out, &outSize,
                    TJSAMP_420, level, 0) == 0)
        jpeg.assign(out, out + outSize);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

}  // namespace qz
