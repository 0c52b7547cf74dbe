// Photograph-like pixels from octaves of lattice noise, and camera-like JPEGs made of them with the
// tests' Exif writer.
#include "photo_pixels.h"

#include <algorithm>
#include <cmath>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_scale.h"
#include "support/camera_jpeg.h"

namespace qz::bench {

namespace {

// A lattice of random values, read back smoothly (bilinear, smoothstep-eased).
double latticeNoise(uint32_t seed, double x, double y) {
    // Hashes the lattice point with the seed into a value from 0 to 1. Nothing is stored:
    // neighbouring cells recompute the same corner and get the same value, which keeps the noise
    // continuous across their edges.
    const auto at = [seed](int64_t i, int64_t j) {
        uint64_t h = uint64_t(i) * 0x9E3779B97F4A7C15ull ^ uint64_t(j) * 0xC2B2AE3D27D4EB4Full ^ seed;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return double(h & 0xFFFF) / 65535.0;
    };
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = x - fx, ty = y - fy;
    // The easing is flat at 0 and 1, so no creases show along the lattice lines; a quarter of the
    // way across, the weight is 0.156 instead of 0.25.
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const int64_t i = int64_t(fx), j = int64_t(fy);
    const double top = at(i, j) + (at(i + 1, j) - at(i, j)) * sx;
    const double bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * sx;
    return top + (bottom - top) * sy;
}

constexpr uint32_t kThumbnailWidth = 160;
constexpr uint32_t kThumbnailHeight = 120;

}  // namespace

// At quality 90 a 6000 x 4000 picture codes to about 7 MB, as a camera's 24-megapixel JPEG does.
std::vector<uint8_t> photographLikePixels(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    // The grain runs on from pixel to pixel, so changing the loop order would change the picture.
    uint32_t grain = 12345 + seed;
    // The factor exceeds the largest period, so consecutive seeds get separate lattices: octave
    // seeds 2 to 600 for seed 0, 7921 to 8519 for seed 1.
    const uint32_t salt = seed * 7919;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            double light = 0, amplitude = 0.5;
            // Nine octaves, from 600 down to about 2.3 pixels. The slow fall in amplitude keeps
            // fine detail strong.
            for (double period = 600; period >= 1.5; period /= 2, amplitude *= 0.9)
                light += amplitude * (latticeNoise(uint32_t(period) + salt, x / period, y / period) - 0.5);
            uint8_t* p = pixels.data() + (size_t(y) * width + x) * 3;
            for (uint32_t channel = 0; channel < 3; ++channel) {
                const double cast = latticeNoise(100 + channel + salt, x / 300.0, y / 300.0) - 0.5;
                grain = grain * 1664525 + 1013904223;
                // Light alone can add or take away over 300, so the clamp must come before the
                // narrowing, which would wrap. Grain adds -4 to 3.
                p[channel] = uint8_t(std::clamp(int(128 + light * 220 + cast * 120) + int(grain >> 29) - 4, 0, 255));
            }
        }
    return pixels;
}

Bytes cameraLikeJpeg(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint16_t orientation,
                     bool withThumbnail) {
    Bytes thumbnail;
    // Without a thumbnail the empty buffer is passed on as it is.
    if (withThumbnail)
        thumbnail = jpegEncodeRgb(shrinkRgb(pixels, width, height, kThumbnailWidth, kThumbnailHeight), kThumbnailWidth,
                                  kThumbnailHeight, 85);
    return test::exifJpeg(pixels, width, height, orientation, thumbnail);
}

}  // namespace qz::bench
