// A gradient encoded with TurboJPEG.
#include "support/jpeg_files.h"

#include <turbojpeg.h>

#include <fstream>
#include <vector>

namespace tambri::test {

bool writeJpeg(const std::filesystem::path& path, uint32_t width, uint32_t height) {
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
    const bool written = encoded && out.write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size)) &&
                         out.flush();
    tjFree(jpeg);
    if (encoder != nullptr)
        tjDestroy(encoder);
    return written;
}

}  // namespace tambri::test
