// Decodes the primary picture of a HEIF file with libheif (interleaved 8-bit RGB).
#include "support/heif_decode.h"

#include <libheif/heif.h>

namespace qz::test {

// Reads, finds the primary picture and decodes it in one short-circuiting chain, so a failure at
// any step leaves the size empty, and the cleanup below runs either way.
std::optional<std::pair<int, int>> heifDecodedSize(const std::vector<uint8_t>& file) {
    heif_context* context = heif_context_alloc();
    std::optional<std::pair<int, int>> size;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    // libheif keeps pointing into the caller's bytes here, so they must stay alive until the
    // context is freed.
    if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok) {
        // Measured on the decoded image, after libheif has applied any rotation: 64x48 coded with
        // a quarter turn gives 48x64.
        size = std::pair(heif_image_get_width(image, heif_channel_interleaved),
                         heif_image_get_height(image, heif_channel_interleaved));
    }
    // Either pointer is still null when an earlier step failed.
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(context);
    return size;
}

}  // namespace qz::test
