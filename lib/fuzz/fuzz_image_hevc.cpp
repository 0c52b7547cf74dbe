// Fuzz target: the coded size of any decoder configuration, and wrapping an hvcC box of any
// content with any data, which must read back as the wrap's one item.
#include <vector>

#include "camera/qzimage_heif.h"
#include "camera/qzimage_hevc.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qz::ByteSpan bytes(data, size);
    const auto coded = qz::hevcCodedSize(bytes);
    const size_t half = size / 2;
    std::vector<uint8_t> config{uint8_t((half + 8) >> 24), uint8_t((half + 8) >> 16), uint8_t((half + 8) >> 8),
                                uint8_t(half + 8), 'h', 'v', 'c', 'C'};
    config.insert(config.end(), data, data + half);
    qz::hevcCodedSize(config);
    const qz::Bytes wrap = qz::hevcWrapAsHeif(config, bytes.subspan(half), coded ? coded->width : 64, 48);
    if (!wrap.empty()) {
        const auto item = qz::heifFindHevcItem(wrap.span(), qz::EmbeddedImageKind::FullSize);
        if (!item || item->data.size() != size - half || item->config.size() != config.size()) std::abort();
    }
    return 0;
}
