// The HEIF fixtures: pictures, libheif encodes, the streams taken out of them, and files assembled
// from those streams. libheif 1.15 codes nothing under 64 pixels as a plain item (it pads and wraps
// the item in a grid) and writes ispe with the turned size, so every fixture that must look like a
// phone's file is assembled here item by item; libheif only codes the streams.
#include "support/heif_fixtures.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "support/heif_writer.h"

namespace qz::test {
namespace {

// ---- Pictures

Picture filledPicture(int width, int height, std::initializer_list<uint8_t> colour) {
    Picture picture{width, height, int(colour.size()), {}};
    picture.pixels.reserve(size_t(width) * size_t(height) * colour.size());
    for (int i = 0; i < width * height; ++i) picture.pixels.insert(picture.pixels.end(), colour);
    return picture;
}

uint8_t* pixelAt(Picture& picture, int x, int y) {
    return picture.pixels.data() + (size_t(y) * size_t(picture.width) + size_t(x)) * size_t(picture.channels);
}

const uint8_t* pixelAt(const Picture& picture, int x, int y) {
    return picture.pixels.data() + (size_t(y) * size_t(picture.width) + size_t(x)) * size_t(picture.channels);
}

// A width x height window of the picture at (left, top); outside the picture the nearest edge
// pixel repeats, as an encoder pads a picture to its block grid.
Picture region(const Picture& picture, int left, int top, int width, int height) {
    Picture out{width, height, picture.channels, ByteList(size_t(width) * size_t(height) * size_t(picture.channels))};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sourceX = std::clamp(left + x, 0, picture.width - 1);
            const int sourceY = std::clamp(top + y, 0, picture.height - 1);
            std::memcpy(pixelAt(out, x, y), pixelAt(picture, sourceX, sourceY), size_t(picture.channels));
        }
    }
    return out;
}

// Copies the part onto the canvas at (left, top); both have the same channels and the part fits.
void paste(Picture& canvas, const Picture& part, int left, int top) {
    const size_t rowBytes = size_t(part.width) * size_t(part.channels);
    for (int y = 0; y < part.height; ++y) std::memcpy(pixelAt(canvas, left, top + y), pixelAt(part, 0, y), rowBytes);
}

// ---- libheif

template <auto release>
struct Release {
    template <typename T>
    void operator()(T* object) const {
        release(object);
    }
};
using ContextPtr = std::unique_ptr<heif_context, Release<heif_context_free>>;
using EncoderPtr = std::unique_ptr<heif_encoder, Release<heif_encoder_release>>;
using ImagePtr = std::unique_ptr<heif_image, Release<heif_image_release>>;
using HandlePtr = std::unique_ptr<heif_image_handle, Release<heif_image_handle_release>>;
using OptionsPtr = std::unique_ptr<heif_encoding_options, Release<heif_encoding_options_free>>;

bool succeeded(const heif_error& error, const char* step) {
    if (error.code == heif_error_Ok) return true;
    ADD_FAILURE() << step << ": " << error.message;
    return false;
}

ImagePtr heifImage(const Picture& picture) {
    const bool grey = picture.channels == 1;
    const heif_chroma chroma = grey                    ? heif_chroma_monochrome
                               : picture.channels == 4 ? heif_chroma_interleaved_RGBA
                                                       : heif_chroma_interleaved_RGB;
    const heif_channel channel = grey ? heif_channel_Y : heif_channel_interleaved;
    heif_image* image = nullptr;
    if (!succeeded(heif_image_create(picture.width, picture.height,
                                     grey ? heif_colorspace_monochrome : heif_colorspace_RGB, chroma, &image),
                   "heif_image_create")) {
        return nullptr;
    }
    ImagePtr owned(image);
    if (!succeeded(heif_image_add_plane(image, channel, picture.width, picture.height, 8), "heif_image_add_plane")) {
        return nullptr;
    }
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, channel, &stride);
    const size_t rowBytes = size_t(picture.width) * size_t(picture.channels);
    for (int y = 0; y < picture.height; ++y) {
        std::memcpy(plane + size_t(y) * size_t(stride), pixelAt(picture, 0, y), rowBytes);
    }
    return owned;
}

bool tagColour(heif_image* image, ColourTag colour) {
    if (colour == ColourTag::displayP3Profile) {
        const ByteList icc = displayP3Profile();
        return !icc.empty() && succeeded(heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size()),
                                         "heif_image_set_raw_color_profile");
    }
    if (colour == ColourTag::displayP3Nclx) {
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        nclx->color_primaries = heif_color_primaries_SMPTE_EG_432_1;
        nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
        nclx->full_range_flag = 1;
        const heif_error error = heif_image_set_nclx_color_profile(image, nclx);
        heif_nclx_color_profile_free(nclx);
        return succeeded(error, "heif_image_set_nclx_color_profile");
    }
    return true;
}

heif_error appendBytes(heif_context*, const void* data, size_t size, void* file) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<ByteList*>(file)->insert(static_cast<ByteList*>(file)->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// ---- Boxes of libheif's files

// Big-endian fields of outside bytes; a read past the end answers 0 and the failure is sticky.
struct FieldReader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool failed = false;

    uint64_t take(size_t count) {
        if (failed || count > bytes.size() - at) {
            failed = true;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[at++];
        return value;
    }
};

struct BoxView {
    std::string type;
    std::span<const uint8_t> payload;
};

// The boxes of a range, up to the first that does not fit in it.
std::vector<BoxView> childBoxes(std::span<const uint8_t> bytes) {
    std::vector<BoxView> boxes;
    FieldReader reader{bytes};
    while (bytes.size() - reader.at >= 8) {
        const size_t start = reader.at;
        const uint64_t size = reader.take(4);
        if (size < 8 || size > bytes.size() - start) break;
        boxes.push_back({std::string(bytes.begin() + long(start) + 4, bytes.begin() + long(start) + 8),
                         bytes.subspan(start + 8, size - 8)});
        reader.at = start + size;
    }
    return boxes;
}

std::span<const uint8_t> childPayload(const std::vector<BoxView>& boxes, std::string_view type) {
    for (const BoxView& box : boxes) {
        if (box.type == type) return box.payload;
    }
    return {};
}

// The property indexes (1-based) associated with the item.
std::vector<size_t> associatedProperties(std::span<const uint8_t> ipma, uint32_t item) {
    FieldReader reader{ipma};
    const uint64_t version = reader.take(1);
    const bool wide = (reader.take(3) & 1) != 0;
    std::vector<size_t> indexes;
    for (uint64_t entries = reader.take(4); entries > 0 && !reader.failed; --entries) {
        const uint64_t id = reader.take(version < 1 ? 2 : 4);
        for (uint64_t count = reader.take(1); count > 0 && !reader.failed; --count) {
            const uint64_t index = wide ? reader.take(2) & 0x7FFF : reader.take(1) & 0x7F;
            if (id == item) indexes.push_back(size_t(index));
        }
    }
    return reader.failed ? std::vector<size_t>{} : indexes;
}

// The item's bytes, its extents joined; empty unless they all lie in the file.
ByteList itemBytes(std::span<const uint8_t> file, std::span<const uint8_t> iloc, uint32_t item) {
    FieldReader reader{iloc};
    const uint64_t version = reader.take(1);
    reader.take(3);
    const uint64_t sizes = reader.take(2);
    const size_t offsetSize = sizes >> 12, lengthSize = sizes >> 8 & 15, baseSize = sizes >> 4 & 15;
    const size_t indexSize = version >= 1 ? sizes & 15 : 0;
    ByteList bytes;
    bool found = false;
    for (uint64_t items = reader.take(version < 2 ? 2 : 4); items > 0 && !reader.failed; --items) {
        const uint64_t id = reader.take(version < 2 ? 2 : 4);
        const uint64_t method = version >= 1 ? reader.take(2) & 15 : 0;
        reader.take(2);
        const uint64_t base = reader.take(baseSize);
        for (uint64_t extents = reader.take(2); extents > 0 && !reader.failed; --extents) {
            reader.take(indexSize);
            const uint64_t offset = base + reader.take(offsetSize);
            const uint64_t length = reader.take(lengthSize);
            if (id != item) continue;
            if (method != 0 || offset > file.size() || length > file.size() - offset) return {};
            bytes.insert(bytes.end(), file.begin() + long(offset), file.begin() + long(offset + length));
            found = true;
        }
    }
    return found && !reader.failed ? bytes : ByteList{};
}

// ---- SPS conformance window

// Bits of an RBSP, most significant first; reading past the end answers zeros and is sticky.
struct BitReader {
    const ByteList& bytes;
    size_t position = 0;
    bool failed = false;

    uint32_t bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position >= bytes.size() * 8) failed = true;
            const uint32_t bit = failed ? 0 : bytes[position / 8] >> (7 - position % 8) & 1;
            value = value << 1 | bit;
            ++position;
        }
        return value;
    }

    uint32_t expGolomb() {
        int zeros = 0;
        while (!failed && bits(1) == 0 && zeros < 31) ++zeros;
        return (1u << zeros) - 1 + bits(zeros);
    }
};

struct BitWriter {
    ByteList bytes;
    int used = 8;  // bits used of the last byte

    void bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t((value >> i & 1) << (7 - used));
            ++used;
        }
    }

    void expGolomb(uint32_t value) {
        int length = 0;
        while ((value + 1) >> (length + 1)) ++length;
        bits(0, length);
        bits(value + 1, length + 1);
    }
};

ByteList withoutEmulationPrevention(std::span<const uint8_t> escaped) {
    ByteList raw;
    int zeros = 0;
    for (const uint8_t byte : escaped) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        raw.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return raw;
}

ByteList withEmulationPrevention(const ByteList& raw) {
    ByteList escaped;
    int zeros = 0;
    for (const uint8_t byte : raw) {
        if (zeros >= 2 && byte <= 3) {
            escaped.push_back(3);
            zeros = 0;
        }
        escaped.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return escaped;
}

// The SPS NAL unit with its conformance window grown by cutRight and cutBottom luma samples; empty
// when the cut is not a whole number of chroma samples or the SPS does not read.
ByteList cutSps(std::span<const uint8_t> nal, uint32_t cutRight, uint32_t cutBottom) {
    if (nal.size() < 3) return {};
    const ByteList rbsp = withoutEmulationPrevention(nal.subspan(2));
    BitReader in{rbsp};
    BitWriter out;
    const auto copy = [&](int count) {
        const uint32_t value = in.bits(count);
        out.bits(value, count);
        return value;
    };
    const auto copyExpGolomb = [&] {
        const uint32_t value = in.expGolomb();
        out.expGolomb(value);
        return value;
    };
    copy(4);  // VPS id
    const uint32_t subLayers = copy(3);
    copy(1);
    const auto copyProfile = [&] {  // profile space, tier, idc, compatibility and constraint flags
        copy(32);
        copy(32);
        copy(24);
    };
    copyProfile();
    copy(8);                                             // level
    std::vector<std::pair<uint32_t, uint32_t>> present;  // sub-layer profile and level flags
    for (uint32_t i = 0; i < subLayers; ++i) {
        const uint32_t profile = copy(1);
        present.emplace_back(profile, copy(1));
    }
    for (uint32_t i = subLayers; subLayers > 0 && i < 8; ++i) copy(2);
    for (const auto& [profile, level] : present) {
        if (profile) copyProfile();
        if (level) copy(8);
    }
    copyExpGolomb();  // SPS id
    const uint32_t chromaFormat = copyExpGolomb();
    const uint32_t separatePlanes = chromaFormat == 3 ? copy(1) : 0;
    copyExpGolomb();  // coded width
    copyExpGolomb();  // coded height
    const uint32_t subWidth = (chromaFormat == 1 || chromaFormat == 2) && !separatePlanes ? 2 : 1;
    const uint32_t subHeight = chromaFormat == 1 && !separatePlanes ? 2 : 1;
    if (cutRight % subWidth != 0 || cutBottom % subHeight != 0) return {};
    std::array<uint32_t, 4> window{};  // left, right, top, bottom, in chroma samples
    if (in.bits(1)) {
        for (uint32_t& offset : window) offset = in.expGolomb();
    }
    window[1] += cutRight / subWidth;
    window[3] += cutBottom / subHeight;
    out.bits(1, 1);
    for (const uint32_t offset : window) out.expGolomb(offset);
    // The rest as it was, up to the stop bit, which follows it in the new alignment.
    const auto last = std::find_if(rbsp.rbegin(), rbsp.rend(), [](uint8_t byte) { return byte != 0; });
    if (last == rbsp.rend() || in.failed) return {};
    const size_t stopBit = size_t(rbsp.rend() - last) * 8 - 1 - size_t(std::countr_zero(*last));
    while (in.position < stopBit) copy(1);
    out.bits(1, 1);
    ByteList cut(nal.begin(), nal.begin() + 2);
    putBytes(cut, withEmulationPrevention(out.bytes));
    return cut;
}

// The hvcC box with every SPS cut as cutSps does; empty when one does not read.
ByteList cutConfig(const ByteList& config, uint32_t cutRight, uint32_t cutBottom) {
    if (config.size() < 8 + 23) return {};
    FieldReader reader{std::span(config).subspan(8)};
    ByteList payload(config.begin() + 8, config.begin() + 8 + 23);
    reader.at = 23;
    for (uint8_t arrays = payload[22]; arrays > 0; --arrays) {
        const uint64_t nalType = reader.take(1);
        const uint64_t count = reader.take(2);
        payload.push_back(uint8_t(nalType));
        put16(payload, uint32_t(count));
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t length = reader.take(2);
            if (reader.failed || length > reader.bytes.size() - reader.at) return {};
            const auto nal = reader.bytes.subspan(reader.at, length);
            reader.at += length;
            const ByteList written =
                (nalType & 0x3F) == 33 ? cutSps(nal, cutRight, cutBottom) : ByteList(nal.begin(), nal.end());
            if (written.empty()) return {};
            put16(payload, uint32_t(written.size()));
            putBytes(payload, written);
        }
    }
    return reader.failed ? ByteList{} : isoBox("hvcC", payload);
}

// ---- Items

// An hvc1 item coding the picture: hvcC (essential), ispe of the picture's size, pixi.
std::optional<HeifItem> hevcItem(uint32_t id, const Picture& picture, bool hidden = false) {
    std::optional<HevcStream> stream = hevcStream(picture);
    if (!stream) return std::nullopt;
    return HeifItem{id,
                    "hvc1",
                    std::move(stream->data),
                    hidden,
                    false,
                    {{stream->config, true},
                     {ispeBox(uint32_t(picture.width), uint32_t(picture.height))},
                     {pixiBox(unsigned(picture.channels))}}};
}

// A file of coded items, or empty when any of them failed to code.
ByteList assembled(uint32_t primary, const std::vector<std::optional<HeifItem>>& items,
                   std::vector<HeifReference> references) {
    HeifLayout layout{primary, {}, std::move(references)};
    for (const std::optional<HeifItem>& item : items) {
        if (!item) return {};
        layout.items.push_back(*item);
    }
    return writeHeif(layout);
}

std::optional<HeifItem> withProperty(std::optional<HeifItem> item, ByteList box, bool essential) {
    if (item) item->properties.push_back({std::move(box), essential});
    return item;
}

constexpr int kOverlayInputWidth = 60;
constexpr int kOverlayInputHeight = 40;
constexpr uint8_t kOverlayCanvasGrey = 128;

}  // namespace

ByteList displayP3Profile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    ByteList icc;
    cmsUInt32Number size = 0;
    if (profile) {
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", "Display P3");
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
        if (cmsSaveProfileToMem(profile, nullptr, &size)) icc.resize(size);
        if (!icc.empty() && !cmsSaveProfileToMem(profile, icc.data(), &size)) icc.clear();
        cmsCloseProfile(profile);
    }
    if (icc.empty()) ADD_FAILURE() << "lcms2 made no Display P3 profile";
    return icc;
}

namespace {

double srgbToLinear(int value) {
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int linearToSrgb(double v) {
    v = std::clamp(v, 0.0, 1.0);
    const double encoded = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return int(std::lround(encoded * 255));
}

}  // namespace

std::array<int, 3> displayP3ToSrgb(int red, int green, int blue) {
    const double r = srgbToLinear(red), g = srgbToLinear(green), b = srgbToLinear(blue);
    return {linearToSrgb(1.2249401 * r - 0.2249404 * g), linearToSrgb(-0.0420569 * r + 1.0420571 * g),
            linearToSrgb(-0.0196376 * r - 0.0786361 * g + 1.0982735 * b)};
}

Picture quadrantPicture(int width, int height) {
    Picture picture = filledPicture(width, height, {220, 40, 40});
    paste(picture, filledPicture(width - width / 2, height / 2, {40, 200, 60}), width / 2, 0);
    paste(picture, filledPicture(width / 2, height - height / 2, {40, 60, 220}), 0, height / 2);
    paste(picture, filledPicture(width - width / 2, height - height / 2, {230, 220, 60}), width / 2, height / 2);
    return picture;
}

Picture turnedClockwise(const Picture& picture, int quarterTurns) {
    Picture turned = picture;
    for (int turn = 0; turn < (quarterTurns % 4 + 4) % 4; ++turn) {
        const Picture before = turned;
        turned.width = before.height;
        turned.height = before.width;
        // The new row y, column x shows the old row (height - 1 - x), column y.
        for (int y = 0; y < turned.height; ++y) {
            for (int x = 0; x < turned.width; ++x) {
                std::memcpy(pixelAt(turned, x, y), pixelAt(before, y, before.height - 1 - x), size_t(picture.channels));
            }
        }
    }
    return turned;
}

ByteList heifEncode(const Picture& picture, ColourTag colour) {
    ContextPtr context(heif_context_alloc());
    heif_encoder* encoder = nullptr;
    if (!succeeded(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder),
                   "heif_context_get_encoder_for_format")) {
        return {};
    }
    EncoderPtr ownedEncoder(encoder);
    const ImagePtr image = heifImage(picture);
    if (!image || !tagColour(image.get(), colour)) return {};
    // libheif writes no nclx box unless its macOS workaround is turned off.
    const OptionsPtr options(heif_encoding_options_alloc());
    options->macOS_compatibility_workaround_no_nclx_profile = colour != ColourTag::displayP3Nclx;
    if (!succeeded(heif_encoder_set_lossy_quality(encoder, 90), "heif_encoder_set_lossy_quality") ||
        !succeeded(heif_context_encode_image(context.get(), image.get(), encoder, options.get(), nullptr),
                   "heif_context_encode_image")) {
        return {};
    }
    ByteList file;
    heif_writer writer{1, appendBytes};
    if (!succeeded(heif_context_write(context.get(), &writer, &file), "heif_context_write")) return {};
    return file;
}

std::optional<HevcStream> heifPrimaryStream(const ByteList& file) {
    const std::vector<BoxView> top = childBoxes(file);
    const std::span<const uint8_t> meta = childPayload(top, "meta");
    const std::vector<BoxView> metaBoxes = childBoxes(meta.size() >= 4 ? meta.subspan(4) : meta);
    const std::span<const uint8_t> pitm = childPayload(metaBoxes, "pitm");
    const std::vector<BoxView> propertyBoxes = childBoxes(childPayload(metaBoxes, "iprp"));
    const std::vector<BoxView> properties = childBoxes(childPayload(propertyBoxes, "ipco"));
    if (pitm.size() < 6) {
        ADD_FAILURE() << "libheif's file has no pitm";
        return std::nullopt;
    }
    const uint32_t primary = uint32_t(pitm[4]) << 8 | pitm[5];
    HevcStream stream;
    for (const size_t index : associatedProperties(childPayload(propertyBoxes, "ipma"), primary)) {
        if (index == 0 || index > properties.size() || properties[index - 1].type != "hvcC") continue;
        const std::span<const uint8_t> payload = properties[index - 1].payload;
        stream.config = isoBox("hvcC", ByteList(payload.begin(), payload.end()));
    }
    stream.data = itemBytes(file, childPayload(metaBoxes, "iloc"), primary);
    if (stream.config.empty() || stream.data.empty()) {
        ADD_FAILURE() << "libheif's primary is no hvc1 item with data in mdat";
        return std::nullopt;
    }
    return stream;
}

std::optional<HevcStream> hevcStream(const Picture& picture) {
    constexpr int kSmallestPlainSide = 64;  // libheif 1.15 pads a smaller side and wraps the item
    const int codedWidth = std::max(picture.width, kSmallestPlainSide);
    const int codedHeight = std::max(picture.height, kSmallestPlainSide);
    std::optional<HevcStream> stream = heifPrimaryStream(heifEncode(region(picture, 0, 0, codedWidth, codedHeight)));
    if (!stream || (codedWidth == picture.width && codedHeight == picture.height)) return stream;
    stream->config =
        cutConfig(stream->config, uint32_t(codedWidth - picture.width), uint32_t(codedHeight - picture.height));
    if (stream->config.empty()) {
        ADD_FAILURE() << "cannot cut the stream to " << picture.width << "x" << picture.height;
        return std::nullopt;
    }
    return stream;
}

// Items: 1 the 64x48 quadrants (hvcC, ispe 64x48, pixi, irot 3 essential), 2 a 32x24 thumbnail
// of the same with the same irot, thmb 2 -> 1. Shown: 48x64 and 24x32, the quadrants turned
// clockwise once.
ByteList heifRotated() {
    constexpr unsigned kQuarterTurnsAnticlockwise = 3;
    return assembled(1,
                     {withProperty(hevcItem(1, quadrantPicture(64, 48)), irotBox(kQuarterTurnsAnticlockwise), true),
                      withProperty(hevcItem(2, quadrantPicture(32, 24)), irotBox(kQuarterTurnsAnticlockwise), true)},
                     {{"thmb", 2, {1}}});
}

// Items: 1-4 hidden 64x64 tiles (row by row) of quadrantPicture(120, 100) with the edges repeated
// past it; 5 the primary grid (2x2, output 120x100, data in idat; ispe 120x100, pixi), dimg 5 ->
// 1,2,3,4; 6 a 36x30 thumbnail, thmb 6 -> 5. The right and bottom tiles are cut by the output size.
ByteList heifGrid() {
    constexpr int kTile = 64;
    const Picture shown = quadrantPicture(120, 100);
    std::vector<std::optional<HeifItem>> items;
    for (uint32_t id = 1; id <= 4; ++id) {
        const int left = int((id - 1) % 2) * kTile, top = int((id - 1) / 2) * kTile;
        items.push_back(hevcItem(id, region(shown, left, top, kTile, kTile), true));
    }
    items.push_back(HeifItem{5, "grid", gridData(2, 2, 120, 100), false, true, {{ispeBox(120, 100)}, {pixiBox(3)}}});
    items.push_back(hevcItem(6, quadrantPicture(36, 30)));
    return assembled(5, items, {{"dimg", 5, {1, 2, 3, 4}}, {"thmb", 6, {5}}});
}

// Items: 1 hidden 60x40 quadrants, 2 hidden 60x40 quadrants turned half round, 3 the primary
// overlay (canvas 120x80 of grey 128, input 1 at (60,0), input 2 at (0,40), data in idat; ispe
// 120x80, pixi), dimg 3 -> 1,2. No thumbnail.
ByteList heifOverlay() {
    const Picture input = quadrantPicture(kOverlayInputWidth, kOverlayInputHeight);
    constexpr uint16_t kGrey16 = kOverlayCanvasGrey * 0x101;
    const ByteList data =
        overlayData({kGrey16, kGrey16, kGrey16, 0xFFFF}, 120, 80, {{kOverlayInputWidth, 0}, {0, kOverlayInputHeight}});
    return assembled(3,
                     {hevcItem(1, input, true), hevcItem(2, turnedClockwise(input, 2), true),
                      HeifItem{3, "iovl", data, false, true, {{ispeBox(120, 80)}, {pixiBox(3)}}}},
                     {{"dimg", 3, {1, 2}}});
}

Picture heifOverlayPicture() {
    const Picture input = quadrantPicture(kOverlayInputWidth, kOverlayInputHeight);
    Picture canvas = filledPicture(120, 80, {kOverlayCanvasGrey, kOverlayCanvasGrey, kOverlayCanvasGrey});
    paste(canvas, input, kOverlayInputWidth, 0);
    paste(canvas, turnedClockwise(input, 2), 0, kOverlayInputHeight);
    return canvas;
}

// Items: 1 the 64x48 quadrants; 2 its alpha plane, 64x48 grey (255 on the left half, 96 on the
// right; pixi of one channel, auxC urn:mpeg:hevc:2015:auxid:1), auxl 2 -> 1; 3 a 32x24 thumbnail
// without alpha, thmb 3 -> 1.
ByteList heifWithAlpha() {
    Picture alpha = filledPicture(64, 48, {255});
    paste(alpha, filledPicture(32, 48, {96}), 32, 0);
    return assembled(1,
                     {hevcItem(1, quadrantPicture(64, 48)),
                      withProperty(hevcItem(2, alpha), auxcBox("urn:mpeg:hevc:2015:auxid:1"), false),
                      hevcItem(3, quadrantPicture(32, 24))},
                     {{"auxl", 2, {1}}, {"thmb", 3, {1}}});
}

// Items: 1 the 64x48 quadrants; 2 a 32x24 thumbnail, thmb 2 -> 1; 3 the hidden HDR gain map,
// 48x36 of flat grey 128 (pixi of one channel, auxC urn:com:apple:photo:2020:aux:hdrgainmap),
// auxl 3 -> 1. The gain map is larger than the thumbnail and smaller than the primary.
ByteList heifWithGainMap() {
    return assembled(1,
                     {hevcItem(1, quadrantPicture(64, 48)), hevcItem(2, quadrantPicture(32, 24)),
                      withProperty(hevcItem(3, filledPicture(48, 36, {128}), true),
                                   auxcBox("urn:com:apple:photo:2020:aux:hdrgainmap"), false)},
                     {{"thmb", 2, {1}}, {"auxl", 3, {1}}});
}

// Items: 1 the 64x48 quadrants with 2 its 32x24 thumbnail; 3 the quadrants turned half round with
// 4 its thumbnail; thmb 2 -> 1 and 4 -> 3. The primary is 3, the second photo.
ByteList heifCollection() {
    const Picture turned = turnedClockwise(quadrantPicture(64, 48), 2);
    return assembled(3,
                     {hevcItem(1, quadrantPicture(64, 48)), hevcItem(2, quadrantPicture(32, 24)), hevcItem(3, turned),
                      hevcItem(4, turnedClockwise(quadrantPicture(32, 24), 2))},
                     {{"thmb", 2, {1}}, {"thmb", 4, {3}}});
}

// One 64x64 item of one colour written by libheif, with colr prof (a Display P3 ICC profile), colr
// nclx (primaries 12, transfer 13, matrix 6, full range), or no colr box. No thumbnail.
ByteList heifPureColour(uint8_t red, uint8_t green, uint8_t blue, ColourTag colour) {
    return heifEncode(filledPicture(64, 64, {red, green, blue}), colour);
}

std::optional<Picture> heifPrimaryPixels(const ByteList& file) {
    ContextPtr context(heif_context_alloc());
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr).code !=
            heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) {
        return std::nullopt;
    }
    const HandlePtr ownedHandle(handle);
    if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    const ImagePtr ownedImage(image);
    Picture picture{heif_image_get_width(image, heif_channel_interleaved),
                    heif_image_get_height(image, heif_channel_interleaved),
                    3,
                    {}};
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* row = plane + size_t(y) * size_t(stride);
        picture.pixels.insert(picture.pixels.end(), row, row + size_t(picture.width) * 3);
    }
    return picture;
}

std::optional<Picture> jpegPixels(const ByteList& jpeg) {
    const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (!decoder || tjDecompressHeader3(decoder.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                                        &colourspace) != 0) {
        return std::nullopt;
    }
    Picture picture{width, height, 3, ByteList(size_t(width) * size_t(height) * 3)};
    const int failed =
        tjDecompress2(decoder.get(), jpeg.data(), jpeg.size(), picture.pixels.data(), width, 0, height, TJPF_RGB, 0);
    return failed ? std::nullopt : std::optional(picture);
}

Fingerprint fingerprint(const ByteList& rgb, int width, int height) {
    Fingerprint print{};
    if (rgb.size() < size_t(width) * size_t(height) * 3) return print;
    for (int block = 0; block < 16; ++block) {
        const int left = block % 4 * width / 4, right = (block % 4 + 1) * width / 4;
        const int top = block / 4 * height / 4, bottom = (block / 4 + 1) * height / 4;
        const size_t count = size_t(right - left) * size_t(bottom - top);
        for (int channel = 0; channel < 3 && count > 0; ++channel) {
            size_t sum = 0;
            for (int y = top; y < bottom; ++y) {
                const size_t rowStart = size_t(y) * size_t(width);
                for (int x = left; x < right; ++x) sum += rgb[(rowStart + size_t(x)) * 3 + size_t(channel)];
            }
            print[size_t(block) * 3 + size_t(channel)] = uint8_t((sum + count / 2) / count);
        }
    }
    return print;
}

int fingerprintDistance(const Fingerprint& a, const Fingerprint& b) {
    int distance = 0;
    for (size_t i = 0; i < a.size(); ++i) distance = std::max(distance, std::abs(int(a[i]) - int(b[i])));
    return distance;
}

}  // namespace qz::test

// x265 3.5 loses a block each time an encoder opens (inside x265_encoder_open, not ours to free);
// without this the asan preset's LeakSanitizer fails every test that makes a fixture. x265 keeps no
// frame pointers, so the stack LeakSanitizer records names only the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
