// HEIF item properties, references and shown sizes. An item's shown size follows its
// transformations in the order they are associated, as a viewer applies them, so a portrait
// stored as a turned landscape answers its portrait size.
#include "camera/qzimage_heif_properties.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_hevc.h"
#include "camera/qzimage_read.h"

namespace qz {
namespace {

constexpr size_t kMaxProperties = 256;

// What is known of one item's size while its associations are read in order.
struct SizeSoFar {
    ImageDimensions size;
    bool declared = false;
    bool conflicting = false;
};

// A clean aperture cuts the picture to its width and height fractions, rounded; a fraction
// with a zero denominator, or one larger than the picture, leaves that side alone.
void applyCleanAperture(ByteSpan bytes, const Box& clap, ImageDimensions& size) {
    if (clap.end - clap.payload < 16) return;
    const auto side = [&](uint64_t at, uint32_t current) {
        const uint64_t numerator = be32(bytes, at);
        const uint64_t denominator = be32(bytes, at + 4);
        if (denominator == 0) return current;
        const uint64_t rounded = (numerator + denominator / 2) / denominator;
        return rounded > 0 && rounded < current ? uint32_t(rounded) : current;
    };
    size.width = side(clap.payload, size.width);
    size.height = side(clap.payload + 8, size.height);
}

void applyProperty(ByteSpan bytes, const Box& property, SizeSoFar& item) {
    if (property.is("ispe")) {
        if (property.end - property.payload < 12) return;
        const ImageDimensions declared{be32(bytes, property.payload + 4), be32(bytes, property.payload + 8)};
        if (item.declared && declared != item.size) item.conflicting = true;
        item.size = declared;
        item.declared = true;
    } else if (property.is("clap")) {
        applyCleanAperture(bytes, property, item.size);
    } else if (property.is("irot") && property.end > property.payload) {
        if ((bytes[property.payload] & 1) != 0) std::swap(item.size.width, item.size.height);
    }
}

bool usableSize(const ImageDimensions& size) {
    return size.width != 0 && size.height != 0 && !imageTooLargeToDecode(size.width, size.height);
}

}  // namespace

bool HeifReference::is(const char* fourcc) const { return std::memcmp(type, fourcc, 4) == 0; }

uint32_t heifPrimaryItemId(ByteSpan bytes, const HeifMeta& meta) {
    const ByteSpan pitm = findBoxIn(bytes, meta.from, meta.to, "pitm");
    if (pitm.size() >= 6 && pitm[0] == 0) return be16(pitm, 4);
    if (pitm.size() >= 8 && pitm[0] != 0) return be32(pitm, 4);
    return 0;
}

std::vector<HeifAssociation> heifAssociations(ByteSpan bytes, const HeifMeta& meta) {
    std::vector<HeifAssociation> associations;
    const ByteSpan iprp = findBoxIn(bytes, meta.from, meta.to, "iprp");
    if (iprp.empty()) return associations;
    const uint64_t iprpFrom = offsetIn(bytes, iprp);
    const ByteSpan ipco = findBoxIn(bytes, iprpFrom, iprpFrom + iprp.size(), "ipco");
    const ByteSpan ipma = findBoxIn(bytes, iprpFrom, iprpFrom + iprp.size(), "ipma");
    if (ipco.empty() || ipma.empty()) return associations;
    std::vector<Box> properties;
    const uint64_t ipcoFrom = offsetIn(bytes, ipco);
    forEachBox(bytes, ipcoFrom, ipcoFrom + ipco.size(), BoxForms::Sizes32, [&](const Box& box) {
        properties.push_back(box);
        return properties.size() < kMaxProperties;
    });
    const unsigned idSize = byteAt(ipma, 0) == 0 ? 2 : 4;
    const bool wideIndexes = (be32(ipma, 0) & 1) != 0;
    const unsigned indexSize = wideIndexes ? 2 : 1;
    const uint64_t entryCount = be32(ipma, 4);
    uint64_t position = 8;
    for (uint64_t e = 0; e < entryCount; ++e) {
        if (!fits(ipma, position, idSize + 1)) break;
        const uint32_t id = uint32_t(beN(ipma, position, idSize));
        const unsigned count = ipma[position + idSize];
        position += idSize + 1;
        for (unsigned a = 0; a < count; ++a) {
            if (!fits(ipma, position, indexSize)) return associations;
            const uint64_t index = wideIndexes ? be16(ipma, position) & 0x7FFF : ipma[position] & 0x7F;
            position += indexSize;
            if (index != 0 && index <= properties.size()) associations.push_back({id, properties[index - 1]});
        }
    }
    return associations;
}

std::vector<HeifReference> heifReferences(ByteSpan bytes, const HeifMeta& meta) {
    std::vector<HeifReference> references;
    const ByteSpan iref = findBoxIn(bytes, meta.from, meta.to, "iref");
    if (iref.size() < 12) return references;
    const unsigned idSize = iref[0] == 0 ? 2 : 4;
    const uint64_t from = offsetIn(bytes, iref);
    forEachBox(bytes, from + 4, from + iref.size(), BoxForms::Sizes32, [&](const Box& box) {
        if (box.payload + idSize + 2 > box.end) return true;
        HeifReference reference;
        std::memcpy(reference.type, box.type, 4);
        reference.from = uint32_t(beN(bytes, box.payload, idSize));
        const uint64_t count = be16(bytes, box.payload + idSize);
        uint64_t position = box.payload + idSize + 2;
        for (uint64_t i = 0; i < count && position + idSize <= box.end; ++i, position += idSize) {
            reference.to = uint32_t(beN(bytes, position, idSize));
            references.push_back(reference);
        }
        return true;
    });
    return references;
}

std::vector<std::pair<uint32_t, ImageDimensions>> heifShownSizes(ByteSpan bytes, const HeifMeta& meta) {
    std::map<uint32_t, SizeSoFar> items;
    for (const HeifAssociation& association : heifAssociations(bytes, meta))
        applyProperty(bytes, association.property, items[association.item]);
    std::vector<std::pair<uint32_t, ImageDimensions>> sizes;
    for (const auto& [id, item] : items)
        if (item.declared && !item.conflicting && usableSize(item.size)) sizes.emplace_back(id, item.size);
    return sizes;
}

std::optional<ImageDimensions> heifPrimarySize(ByteSpan bytes) {
    const std::optional<HeifMeta> meta = heifFindMeta(bytes);
    if (!meta) return std::nullopt;
    const uint32_t primary = heifPrimaryItemId(bytes, *meta);
    SizeSoFar item;
    ImageDimensions declared;
    std::optional<ImageDimensions> coded;
    for (const HeifAssociation& association : heifAssociations(bytes, *meta)) {
        if (association.item != primary) continue;
        applyProperty(bytes, association.property, item);
        if (association.property.is("ispe")) declared = item.size;
        if (association.property.is("hvcC"))
            coded = hevcCodedSize(bytes.subspan(association.property.start, association.property.end - association.property.start));
    }
    if (!item.declared || item.conflicting || !usableSize(item.size)) return std::nullopt;
    // A stream that codes fewer pixels than the file claims cannot show the claimed picture.
    if (coded && (coded->width < declared.width || coded->height < declared.height)) return std::nullopt;
    return item.size;
}

}  // namespace qz
