// HEIF decoding to RGB: which picture of a file answers for a rendition, and the cut to the file's
// own pixel size. Only pictures of the primary photo are offered: the primary itself and the
// thumbnails stored for it, each as the file shows it. Grid tiles, auxiliary pictures (alpha,
// depth, gain maps) and the other photos of a collection never answer.
#include <algorithm>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_heif_items.h"
#include "camera/qzimage_heif_properties.h"
#include "platform/qzplatform_heif.h"

namespace qz {

namespace {

struct Candidate {
    size_t index = 0;
    ImageDimensions size;
    uint64_t area() const { return uint64_t(size.width) * size.height; }
};

// The primary when the file's own parse knows its size (own), and each stored thumbnail whose size
// is one the file declares for a picture: what libheif offers beyond that is not trusted.
std::vector<Candidate> listCandidates(const PlatformHeifSource& source, ByteSpan bytes,
                                      const std::optional<ImageDimensions>& own) {
    std::vector<Candidate> candidates;
    if (source.size(0).width != 0 && own) candidates.push_back({0, source.size(0)});
    const std::optional<HeifMeta> meta = heifFindMeta(bytes);
    const auto shown = meta ? heifShownSizes(bytes, *meta) : std::vector<std::pair<uint32_t, ImageDimensions>>{};
    for (size_t i = 1; i < source.count(); ++i) {
        const ImageDimensions size = source.size(i);
        const bool declared = std::any_of(shown.begin(), shown.end(), [&](const auto& item) { return item.second == size; });
        if (size.width != 0 && declared) candidates.push_back({i, size});
    }
    return candidates;
}

std::optional<Candidate> choose(const std::vector<Candidate>& candidates, HeifRendition rendition) {
    const auto primary = [&]() -> std::optional<Candidate> {
        if (!candidates.empty() && candidates.front().index == 0) return candidates.front();
        return std::nullopt;
    };
    if (rendition == HeifRendition::Primary) return primary();
    if (rendition == HeifRendition::Smallest) {
        if (candidates.empty()) return std::nullopt;
        return *std::min_element(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.area() < b.area(); });
    }
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates)
        if (c.index != 0 && std::max(c.size.width, c.size.height) >= kDisplayMinSide && (!best || c.area() > best->area()))
            best = &c;
    return best ? *best : primary();
}

// Keeps the top-left region of the file's own size where the drawn picture is larger.
DecodedRgb cutToFileSize(DecodedRgb picture, const std::optional<ImageDimensions>& own) {
    if (!own) return picture;
    const uint32_t width = own->width ? std::min(own->width, picture.width) : picture.width;
    const uint32_t height = own->height ? std::min(own->height, picture.height) : picture.height;
    if (width == picture.width && height == picture.height) return picture;
    std::vector<uint8_t> cut(size_t(width) * height * 3);
    const uint8_t* from = picture.pixels.data();
    for (uint32_t y = 0; y < height; ++y)
        std::copy_n(from + size_t(y) * picture.width * 3, size_t(width) * 3, cut.data() + size_t(y) * width * 3);
    return {Bytes(std::move(cut)), width, height};
}

}  // namespace

bool heifDecodeAvailable() { return platformHeifAvailable(); }

std::optional<DecodedRgb> heifDecode(ByteSpan bytes, HeifRendition rendition) {
    if (bytes.empty()) return std::nullopt;
    const std::unique_ptr<PlatformHeifSource> source = PlatformHeifSource::open(bytes);
    if (!source) return std::nullopt;
    const std::optional<ImageDimensions> own = imageReadDimensions(bytes);
    const std::optional<Candidate> chosen = choose(listCandidates(*source, bytes, own), rendition);
    if (!chosen) return std::nullopt;
    std::optional<DecodedRgb> drawn = source->draw(chosen->index);
    if (!drawn) return std::nullopt;
    return cutToFileSize(std::move(*drawn), own);
}

}  // namespace qz
