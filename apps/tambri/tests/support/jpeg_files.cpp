// A gradient encoded with TurboJPEG.
#include "support/jpeg_files.h"

#include <turbojpeg.h>

#include <fstream>
#include <vector>

namespace tambri::test {

namespace {

// An APP1 block holding a big-endian TIFF header and IFD0 with one entry: the orientation (0x0112).
std::vector<unsigned char> exifOrientation(uint16_t orientation) {
    return {0xFF, 0xE1, 0x00, 34, 'E', 'x', 'i', 'f', 0, 0,           // marker, length, "Exif\0\0"
            'M', 'M', 0x00, 0x2A, 0, 0, 0, 8,                          // TIFF header, IFD0 at 8
            0, 1,                                                      // one entry
            0x01, 0x12, 0, 3, 0, 0, 0, 1,                              // orientation, SHORT, count 1
            static_cast<unsigned char>(orientation >> 8), static_cast<unsigned char>(orientation & 0xFF), 0, 0,
            0, 0, 0, 0};                                               // no next IFD
}

}  // namespace

bool writeJpeg(const std::filesystem::path& path, uint32_t width, uint32_t height, uint16_t orientation) {
    std::vector<unsigned char> pixels(size_t{width} * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            unsigned char* pixel = &pixels[(size_t{y} * width + x) * 3];
            pixel[0] = static_cast<unsigned char>(x * 255 / width);
            pixel[1] = static_cast<unsigned char>(y * 255 / height);
            pixel[2] = 128;
        }
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const bool encoded = encoder != nullptr &&
                         tjCompress2(encoder, pixels.data(), static_cast<int>(width), 0, static_cast<int>(height),
                                     TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) == 0;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary);
    const std::vector<unsigned char> exif = orientation > 1 ? exifOrientation(orientation) : std::vector<unsigned char>();
    // The EXIF block goes right after the start-of-image marker, as cameras write it.
    const bool written = encoded && size > 2 && out.write(reinterpret_cast<const char*>(jpeg), 2) &&
                         out.write(reinterpret_cast<const char*>(exif.data()), static_cast<std::streamsize>(exif.size())) &&
                         out.write(reinterpret_cast<const char*>(jpeg) + 2, static_cast<std::streamsize>(size - 2)) &&
                         out.flush();
    tjFree(jpeg);
    if (encoder != nullptr)
        tjDestroy(encoder);
    return written;
}

}  // namespace tambri::test
