// HEIF decoding through libheif. Each source owns its context and image handles and releases them
// with itself; sizes are checked against the decode bound before libheif allocates any pixels.
// libheif's colour conversion gives 8-bit RGB; embedded colour profiles are not applied.
#include "platform/qzplatform_heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>

namespace qz {

namespace {

ImageDimensions sizeOf(const heif_image_handle* handle) {
    if (!handle) return {};
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    if (width <= 0 || height <= 0) return {};
    return {uint32_t(width), uint32_t(height)};
}

}  // namespace

std::unique_ptr<PlatformHeifSource> PlatformHeifSource::open(std::span<const uint8_t> bytes) {
    std::unique_ptr<PlatformHeifSource> source(new PlatformHeifSource());
    source->m_context = heif_context_alloc();
    if (!source->m_context ||
        heif_context_read_from_memory_without_copy(source->m_context, bytes.data(), bytes.size(), nullptr).code !=
            heif_error_Ok)
        return nullptr;
    heif_item_id primary = 0;
    if (heif_context_get_primary_image_ID(source->m_context, &primary).code != heif_error_Ok) return nullptr;
    const int count = heif_context_get_number_of_top_level_images(source->m_context);
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    heif_context_get_list_of_top_level_image_IDs(source->m_context, ids.data(), int(ids.size()));
    // The primary comes first, as the system image source lists it.
    std::erase(ids, primary);
    ids.insert(ids.begin(), primary);
    for (const heif_item_id id : ids) {
        Image entry;
        if (heif_context_get_image_handle(source->m_context, id, &entry.image).code != heif_error_Ok) continue;
        heif_item_id thumbnailId = 0;
        if (heif_image_handle_get_list_of_thumbnail_IDs(entry.image, &thumbnailId, 1) == 1)
            heif_image_handle_get_thumbnail(entry.image, thumbnailId, &entry.thumbnail);
        source->m_images.push_back(entry);
    }
    return source;
}

PlatformHeifSource::~PlatformHeifSource() {
    for (const Image& entry : m_images) {
        if (entry.thumbnail) heif_image_handle_release(entry.thumbnail);
        heif_image_handle_release(entry.image);
    }
    if (m_context) heif_context_free(m_context);
}

size_t PlatformHeifSource::count() const { return m_images.size(); }

ImageDimensions PlatformHeifSource::imageSize(size_t index) const {
    return index < m_images.size() ? sizeOf(m_images[index].image) : ImageDimensions{};
}

ImageDimensions PlatformHeifSource::thumbnailSize(size_t index) const {
    return index < m_images.size() ? sizeOf(m_images[index].thumbnail) : ImageDimensions{};
}

std::optional<DecodedRgb> PlatformHeifSource::draw(size_t index, bool thumbnail) const {
    if (index >= m_images.size()) return std::nullopt;
    const heif_image_handle* handle = thumbnail ? m_images[index].thumbnail : m_images[index].image;
    const ImageDimensions size = sizeOf(handle);
    if (size.width == 0 || imageTooLargeToDecode(size.width, size.height)) return std::nullopt;

    heif_decoding_options* options = heif_decoding_options_alloc();
    options->convert_hdr_to_8bit = 1;
    heif_image* image = nullptr;
    const heif_error error = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    if (error.code != heif_error_Ok) return std::nullopt;

    std::optional<DecodedRgb> result;
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (plane && width > 0 && height > 0 && !imageTooLargeToDecode(uint32_t(width), uint32_t(height)) &&
        stride >= width * 3) {
        const size_t row = size_t(width) * 3;
        std::vector<uint8_t> pixels(row * size_t(height));
        for (int y = 0; y < height; ++y) std::memcpy(pixels.data() + row * size_t(y), plane + size_t(stride) * size_t(y), row);
        result = DecodedRgb{Bytes(std::move(pixels)), uint32_t(width), uint32_t(height)};
    }
    heif_image_release(image);
    return result;
}

bool platformHeifAvailable() { return heif_have_decoder_for_format(heif_compression_HEVC) != 0; }

}  // namespace qz
