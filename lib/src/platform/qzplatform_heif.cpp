// HEIF decoding through libheif. Each source owns its context and picture handles and releases
// them with itself; sizes are checked against the decode bound before libheif allocates any
// pixels. Colour described by the file (ICC profile or nclx) is converted to sRGB.
#include "platform/qzplatform_heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>

#include "camera/qzimage_decode_memory.h"
#include "platform/qzplatform_colour.h"

namespace qz {

namespace {

// No real profile comes near this; a larger one is ignored rather than copied.
constexpr size_t kMaxIccBytes = size_t(4) << 20;

// A missing handle, or either side zero or negative, gives 0 x 0 as a whole, so a caller may test
// one side alone, as draw() does.
ImageDimensions sizeOf(const heif_image_handle* handle) {
    if (!handle) return {};
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    if (width <= 0 || height <= 0) return {};
    return {uint32_t(width), uint32_t(height)};
}

// An ICC profile wins over nclx: the nclx values are looked up only when the file has no ICC
// profile, or when it is over the cap or fails to read. With neither, the description goes back as
// it was default-constructed.
ColourDescription colourOf(const heif_image_handle* handle) {
    ColourDescription colour;
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccSize > 0 && iccSize <= kMaxIccBytes) {
        colour.icc.resize(iccSize);
        if (heif_image_handle_get_raw_color_profile(handle, colour.icc.data()).code == heif_error_Ok) return colour;
        // The buffer was already sized for the profile, so a failed read must empty it, or its
        // bytes would pass for a real profile beside the nclx values.
        colour.icc.clear();
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        colour.coded = true;
        colour.primariesCode = uint16_t(nclx->color_primaries);
        colour.transferCode = uint16_t(nclx->transfer_characteristics);
        colour.red[0] = nclx->color_primary_red_x, colour.red[1] = nclx->color_primary_red_y;
        colour.green[0] = nclx->color_primary_green_x, colour.green[1] = nclx->color_primary_green_y;
        colour.blue[0] = nclx->color_primary_blue_x, colour.blue[1] = nclx->color_primary_blue_y;
        colour.white[0] = nclx->color_primary_white_x, colour.white[1] = nclx->color_primary_white_y;
    }
    // libheif allocates the nclx struct and the caller frees it; its values were copied out above.
    if (nclx) heif_nclx_color_profile_free(nclx);
    return colour;
}

}  // namespace

// From the first line the source owns whatever has been opened, so each early return frees it
// through the destructor.
std::unique_ptr<PlatformHeifSource> PlatformHeifSource::open(std::span<const uint8_t> bytes) {
    std::unique_ptr<PlatformHeifSource> source(new PlatformHeifSource());
    source->m_context = heif_context_alloc();
    if (!source->m_context ||
        heif_context_read_from_memory_without_copy(source->m_context, bytes.data(), bytes.size(), nullptr).code !=
            heif_error_Ok)
        return nullptr;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(source->m_context, &primary).code != heif_error_Ok || !primary)
        return nullptr;
    // Pushed before any thumbnail, which makes the primary index 0 and hands its release to the
    // destructor.
    source->m_pictures.push_back(primary);
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), int(ids.size()));
    // Keeps only the IDs libheif really filled in: with a count of 3 and 2 listed, the third,
    // still zero, is dropped rather than looked up.
    ids.resize(size_t(std::clamp(listed, 0, int(ids.size()))));
    for (const heif_item_id id : ids) {
        heif_image_handle* thumbnail = nullptr;
        // A thumbnail that does not open is skipped and later ones move up: if the second of three
        // fails, the third is picture 2 and count() is 3.
        if (heif_image_handle_get_thumbnail(primary, id, &thumbnail).code == heif_error_Ok && thumbnail)
            source->m_pictures.push_back(thumbnail);
    }
    return source;
}

PlatformHeifSource::~PlatformHeifSource() {
    // After an open() that stopped early the list may be empty and the context null.
    for (heif_image_handle* picture : m_pictures) heif_image_handle_release(picture);
    if (m_context) heif_context_free(m_context);
}

size_t PlatformHeifSource::count() const { return m_pictures.size(); }

ImageDimensions PlatformHeifSource::size(size_t index) const {
    return index < m_pictures.size() ? sizeOf(m_pictures[index]) : ImageDimensions{};
}

std::optional<DecodedRgb> PlatformHeifSource::draw(size_t index) const {
    if (index >= m_pictures.size()) return std::nullopt;
    const heif_image_handle* handle = m_pictures[index];
    const ImageDimensions size = sizeOf(handle);
    if (size.width == 0 || imageTooLargeToDecode(size.width, size.height)) return std::nullopt;
    // The decoder's planes, its RGB picture and the copy made of it here: about 8 bytes a pixel.
    const DecodeMemory memory(uint64_t(size.width) * size.height * 8);

    heif_decoding_options* options = heif_decoding_options_alloc();
    // Deeper pictures are brought down to 8 bits a channel, so a pixel is the 3 bytes the copy
    // below counts on.
    options->convert_hdr_to_8bit = 1;
    heif_image* image = nullptr;
    const heif_error error = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    if (error.code != heif_error_Ok) return std::nullopt;

    std::optional<DecodedRgb> result;
    // The decoded picture's own size governs the copy, not the one the handle announced, so it is
    // held to the bound again.
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (plane && width > 0 && height > 0 && !imageTooLargeToDecode(uint32_t(width), uint32_t(height)) &&
        stride >= width * 3) {
        const size_t row = size_t(width) * 3;
        std::vector<uint8_t> pixels(row * size_t(height));
        // Rows in the plane may be padded, while the result is packed: at width 101 and stride
        // 304, row 2 is read from byte 608 and written at byte 606.
        for (int y = 0; y < height; ++y) std::memcpy(pixels.data() + row * size_t(y), plane + size_t(stride) * size_t(y), row);
        // A profile that cannot be used leaves the picture as decoded, as a viewer without it would.
        colourConvertToSrgb(pixels, uint32_t(width), uint32_t(height), colourOf(handle));
        result = DecodedRgb{Bytes(std::move(pixels)), uint32_t(width), uint32_t(height)};
    }
    // The plane belongs to the image, so this release must come after the copy; it also runs when
    // the checks above left the result empty.
    heif_image_release(image);
    return result;
}

// Asks about HEVC alone: a libheif that decodes only other formats gives false.
bool platformHeifAvailable() { return heif_have_decoder_for_format(heif_compression_HEVC) != 0; }

}  // namespace qz
