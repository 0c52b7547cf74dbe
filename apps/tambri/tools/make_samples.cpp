// Makes the sample photos `make run` hands the virtual camera: JPEGs of a few pictures of ours,
// each with EXIF (make, model, time of capture) and an EXIF thumbnail, as a camera writes them.
// Usage: make_samples FOLDER
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const std::vector<uint8_t>& rgb, int width, int height, int quality) {
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    Bytes out;
    if (tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

// A sky over hills with a sun, in the hue given.
std::vector<uint8_t> picture(int width, int height, double hue) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double hill = 0.62 + 0.08 * std::sin(u * 6.0 + hue * 3.0) + 0.04 * std::sin(u * 17.0);
            const double sun = std::hypot(u - 0.72, v - 0.28);
            double r, g, b;
            if (v > hill) {
                r = 40 + 60 * hue;
                g = 110 + 60 * (1 - v);
                b = 50;
            } else if (sun < 0.07) {
                r = 255;
                g = 220;
                b = 140;
            } else {
                r = 90 + 120 * v + 40 * hue;
                g = 140 + 80 * v;
                b = 230 - 40 * hue;
            }
            uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = uint8_t(std::min(255.0, r));
            p[1] = uint8_t(std::min(255.0, g));
            p[2] = uint8_t(std::min(255.0, b));
        }
    return rgb;
}

void put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// An IFD entry; texts and longer values go to the data area at dataOffset.
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;  // little-endian, padded by the writer
};

// Writes an IFD at `at` (offset from the TIFF header) with its data after it; returns its bytes.
Bytes ifd(const std::vector<Entry>& entries, uint32_t at, uint32_t next) {
    Bytes out, data;
    const uint32_t dataAt = at + 2 + uint32_t(entries.size()) * 12 + 4;
    put16(out, uint16_t(entries.size()));
    for (const Entry& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.value.size() <= 4) {
            Bytes v = e.value;
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        } else {
            put32(out, dataAt + uint32_t(data.size()));
            data.insert(data.end(), e.value.begin(), e.value.end());
            if (data.size() % 2)
                data.push_back(0);
        }
    }
    put32(out, next);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Entry text(uint16_t tag, const std::string& s) {
    Bytes v(s.begin(), s.end());
    v.push_back(0);
    return {tag, 2, uint32_t(v.size()), v};
}
Entry long32(uint16_t tag, uint32_t value) {
    Bytes v;
    put32(v, value);
    return {tag, 4, 1, v};
}
Entry short16(uint16_t tag, uint16_t value) {
    Bytes v;
    put16(v, value);
    return {tag, 3, 1, v};
}

// The APP1 segment: IFD0 (make, model, the Exif IFD), the Exif IFD (time of capture), IFD1 (the
// thumbnail) and the thumbnail's bytes.
Bytes exif(const std::string& make, const std::string& model, const std::string& taken, const Bytes& thumbnail) {
    const std::vector<Entry> exifEntries = {text(0x9003, taken)};
    // Sizes first, then offsets: IFD0 at 8, the Exif IFD after it, IFD1 after that.
    const auto size = [](const std::vector<Entry>& entries) { return uint32_t(ifd(entries, 0, 0).size()); };
    std::vector<Entry> ifd0 = {text(0x010F, make), text(0x0110, model), long32(0x8769, 0)};
    const uint32_t ifd0At = 8, exifAt = ifd0At + size(ifd0), ifd1At = exifAt + size(exifEntries);
    ifd0[2] = long32(0x8769, exifAt);
    std::vector<Entry> ifd1 = {short16(0x0103, 6), long32(0x0201, 0), long32(0x0202, uint32_t(thumbnail.size()))};
    const uint32_t thumbnailAt = ifd1At + size(ifd1);
    ifd1[1] = long32(0x0201, thumbnailAt);

    Bytes tiff = {'I', 'I', 42, 0};
    put32(tiff, ifd0At);
    for (const Bytes& part : {ifd(ifd0, ifd0At, ifd1At), ifd(exifEntries, exifAt, 0), ifd(ifd1, ifd1At, 0)})
        tiff.insert(tiff.end(), part.begin(), part.end());
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());

    Bytes segment = {0xFF, 0xE1};
    const size_t length = 2 + 6 + tiff.size();
    segment.push_back(uint8_t(length >> 8));
    segment.push_back(uint8_t(length));
    segment.insert(segment.end(), {'E', 'x', 'i', 'f', 0, 0});
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    return segment;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const int width = 1800, height = 1200;
    for (int i = 0; i < 4; ++i) {
        const double hue = i / 3.0;
        const Bytes main = encode(picture(width, height, hue), width, height, 88);
        const Bytes thumbnail = encode(picture(160, 120, hue), 160, 120, 80);
        if (main.size() < 2 || thumbnail.empty()) {
            std::fprintf(stderr, "make_samples: could not encode\n");
            return 1;
        }
        const std::string taken = "2026:06:1" + std::to_string(i) + " 10:2" + std::to_string(i) + ":00";
        const Bytes app1 = exif("Tambri", "Sample Camera", taken, thumbnail);
        Bytes file(main.begin(), main.begin() + 2);  // SOI
        file.insert(file.end(), app1.begin(), app1.end());
        file.insert(file.end(), main.begin() + 2, main.end());
        char name[32];
        std::snprintf(name, sizeof name, "SAMPLE_%04d.JPG", i + 1);
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                              std::streamsize(file.size()));
    }
    return 0;
}
