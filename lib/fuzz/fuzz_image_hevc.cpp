// Fuzz target: the coded size of any decoder configuration, and wrapping it with any data.
#include "camera/qzimage_heif.h"
#include "camera/qzimage_hevc.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qz::ByteSpan bytes(data, size);
    const auto coded = qz::hevcCodedSize(bytes);
    const size_t half = size / 2;
    const qz::Bytes wrap = qz::hevcWrapAsHeif(bytes.first(half), bytes.subspan(half), coded ? coded->width : 64, 48);
    if (!wrap.empty()) {
        // A wrap must read back as its own one item.
        const auto item = qz::heifFindHevcItem(wrap.span(), qz::EmbeddedImageKind::FullSize);
        if (!item || item->data.size() != size - half || item->config.size() != half) std::abort();
    }
    return 0;
}
