// HEIF decoding to RGB: which picture of a file answers for a rendition, and the cut to the file's
// own pixel size. A display picture stored as its own HEVC item is decoded through a minimal
// wrap of that item; everything else goes through the platform decoder's list of pictures.
#include <algorithm>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_heif.h"
#include "camera/qzimage_heif_items.h"
#include "camera/qzimage_hevc.h"
#include "camera/qzimage_read.h"
#include "platform/qzplatform_heif.h"

namespace qz {

namespace {

struct Candidate {
    size_t index = 0;
    uint64_t area = 0;
    bool primary = false;
    bool thumbnail = false;
};

std::vector<Candidate> listCandidates(const PlatformHeifSource& source, const std::vector<ImageDimensions>& declared) {
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < source.count(); ++i) {
        const ImageDimensions image = source.imageSize(i);
        if (image.width != 0 && image.height != 0)
            candidates.push_back({i, uint64_t(image.width) * image.height, i == 0, false});
        // Only a thumbnail the file declares a size for counts, as the system decoder offers it.
        const ImageDimensions thumbnail = source.thumbnailSize(i);
        if (thumbnail.width != 0 && std::find(declared.begin(), declared.end(), thumbnail) != declared.end())
            candidates.push_back({i, uint64_t(thumbnail.width) * thumbnail.height, false, true});
    }
    return candidates;
}

std::optional<Candidate> choose(const std::vector<Candidate>& candidates, HeifRendition rendition) {
    if (candidates.empty()) return std::nullopt;
    const auto firstPrimary = [&]() -> Candidate {
        for (const Candidate& c : candidates)
            if (c.primary) return c;
        return candidates.front();
    };
    if (rendition == HeifRendition::Primary) return firstPrimary();
    if (rendition == HeifRendition::Smallest)
        return *std::min_element(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.area < b.area; });
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates)
        if (!c.primary && !c.thumbnail && (!best || c.area > best->area)) best = &c;
    return best ? *best : firstPrimary();
}

// Keeps the top-left region of the file's own size where the drawn picture is larger.
DecodedRgb cutToFileSize(DecodedRgb picture, ByteSpan bytes) {
    const std::optional<ImageDimensions> own = imageReadDimensions(bytes);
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
    if (rendition == HeifRendition::LargestSecondary) {
        if (const auto item = heifFindHevcItem(bytes, EmbeddedImageKind::Display)) {
            const Bytes wrap = hevcWrapAsHeif(item->config, item->data, item->width, item->height);
            if (!wrap.empty())
                if (auto decoded = heifDecode(wrap.span(), HeifRendition::Smallest)) return decoded;
        }
    }
    const std::unique_ptr<PlatformHeifSource> source = PlatformHeifSource::open(bytes);
    if (!source) return std::nullopt;
    const std::optional<Candidate> chosen = choose(listCandidates(*source, imageDeclaredSizes(bytes)), rendition);
    if (!chosen) return std::nullopt;
    std::optional<DecodedRgb> drawn = source->draw(chosen->index, chosen->thumbnail);
    if (!drawn) return std::nullopt;
    return cutToFileSize(std::move(*drawn), bytes);
}

}  // namespace qz
