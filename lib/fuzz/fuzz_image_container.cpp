// Fuzz target: pixel sizes, declared sizes, embedded pictures and capture facts of any buffer.
#include "camera/qzimage_container.h"
#include "camera/qzimage_heif_items.h"
#include "fuzz_check.h"

// Runs each container reader on the same raw input, dropping the plain results so that only a
// crash or sanitizer report counts, and checks that embedded pictures lie inside the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qz::ByteSpan bytes(data, size);
    qz::imageReadDimensions(bytes);
    qz::imageDeclaredSizes(bytes);
    qz::imageReadCaptureFacts(bytes);
    for (const auto kind : {qz::EmbeddedImageKind::Thumbnail, qz::EmbeddedImageKind::FullSize, qz::EmbeddedImageKind::Display}) {
        if (const auto picture = qz::imageExtractEmbedded(bytes, kind)) {
            qz::fuzz::requireInside(bytes, picture->data);
            // Raw RGB must be exactly three bytes a pixel; multiplying in 64 bits keeps large
            // sizes from wrapping into a false match.
            if (picture->rgb && picture->data.size() != uint64_t(picture->width) * picture->height * 3) std::abort();
        }
    }
    return 0;
}
