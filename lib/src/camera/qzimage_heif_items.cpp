// HEIF items, item locations, the Exif item and declared sizes. Every count read from the file
// only bounds a loop that also stops at the end of its box, so hostile counts cost nothing.
#include "camera/qzimage_heif_items.h"

#include <algorithm>

#include "camera/qzimage_box.h"
#include "camera/qzimage_read.h"

namespace qz {
namespace {

constexpr size_t kMaxExtents = 64;

// One extent of an iloc entry, as the reader hands it on.
struct IlocExtent {
    uint32_t itemId = 0;
    unsigned constructionMethod = 0;
    uint32_t extentCount = 0;
    uint64_t offset = 0;  // base offset + extent offset
    uint64_t length = 0;
};

// Reads the iloc payload [from, to) and calls visit(extent) for each extent until it returns
// false. Ends at the first read that does not fit, at a zero item count, at a base-offset size
// above 8, and at offset, length or index sizes above 8 once an item has extents. Items without
// extents are visited once with extentCount 0. Only the first extent of an item is visited
// unless everyExtent is set and the item lies in the file (construction method 0); the others
// are stepped over at once, since extents of zero-sized fields would otherwise cost a loop of up
// to 65,535 turns each.
template <class Visit>
void readIloc(ByteSpan bytes, uint64_t from, uint64_t to, bool everyExtent, Visit&& visit) {
    const ByteSpan box = bytes.first(std::min<uint64_t>(to, bytes.size()));
    if (!fits(box, from, 8)) return;
    const unsigned version = box[from];
    if (version > 2) return;
    const unsigned offsetSize = box[from + 4] >> 4;
    const unsigned lengthSize = box[from + 4] & 0x0F;
    const unsigned baseSize = box[from + 5] >> 4;
    const unsigned indexSize = version >= 1 ? box[from + 5] & 0x0F : 0;
    const unsigned idSize = version == 2 ? 4 : 2;
    if (version == 2 && !fits(box, from, 10)) return;
    const uint64_t itemCount = beN(box, from + 6, idSize);
    uint64_t position = from + 6 + idSize;
    if (itemCount == 0 || baseSize > 8) return;
    // Reads size bytes at position and moves past them; false when they do not fit.
    auto take = [&](unsigned size, uint64_t& value) {
        if (!fits(box, position, size)) return false;
        value = beN(box, position, size);
        position += size;
        return true;
    };
    for (uint64_t item = 0; item < itemCount; ++item) {
        uint64_t id = 0, method = 0, dataReference = 0, base = 0, extentCount = 0;
        if (!take(idSize, id)) return;
        if (version >= 1 && !take(2, method)) return;
        if (!take(2, dataReference) || !take(baseSize, base) || !take(2, extentCount)) return;
        IlocExtent extent{uint32_t(id), unsigned(method & 0x0F), uint32_t(extentCount), 0, 0};
        if (extentCount == 0) {
            if (!visit(extent)) return;
            continue;
        }
        if (offsetSize > 8 || lengthSize > 8 || indexSize > 8) return;
        const uint64_t visited = everyExtent && extent.constructionMethod == 0 ? extentCount : 1;
        for (uint64_t e = 0; e < visited; ++e) {
            uint64_t index = 0, offset = 0, length = 0;
            if (!take(indexSize, index) || !take(offsetSize, offset) || !take(lengthSize, length)) return;
            extent.offset = base + offset;
            extent.length = length;
            if (!visit(extent)) return;
        }
        const uint64_t skipped = (extentCount - visited) * (indexSize + offsetSize + lengthSize);
        if (!fits(box, position, skipped)) return;
        position += skipped;
    }
}

void collectIlocExtents(ByteSpan bytes, uint64_t from, uint64_t to, std::vector<HeifExtent>& extents, int depth) {
    if (depth > 4) return;
    forEachBox(bytes, from, to, BoxForms::All, [&](const Box& box) {
        if (box.is("iloc")) {
            readIloc(bytes, box.payload, box.end, true, [&](const IlocExtent& extent) {
                if (extent.extentCount == 0 || extent.constructionMethod != 0) return true;
                extents.push_back({extent.offset, extent.length});
                return extents.size() < kMaxExtents;
            });
        } else if (box.is("meta")) {
            collectIlocExtents(bytes, box.payload + 4, box.end, extents, depth + 1);
        }
        return extents.size() < kMaxExtents;
    });
}

void collectIspe(ByteSpan bytes, uint64_t from, uint64_t to, std::vector<ImageDimensions>& sizes, int depth) {
    if (depth > 8) return;
    forEachBox(bytes, from, to, BoxForms::All, [&](const Box& box) {
        if (box.is("ispe")) {
            if (box.end - box.payload >= 12) sizes.push_back({be32(bytes, box.payload + 4), be32(bytes, box.payload + 8)});
        } else if (box.is("meta")) {
            collectIspe(bytes, box.payload + 4, box.end, sizes, depth + 1);
        } else if (box.is("iprp") || box.is("ipco")) {
            collectIspe(bytes, box.payload, box.end, sizes, depth + 1);
        }
        return true;
    });
}

}  // namespace

std::optional<HeifMeta> heifFindMeta(ByteSpan bytes) {
    if (bytes.size() < 12 || !isIsoMedia(bytes)) return std::nullopt;
    const ByteSpan meta = findBoxIn(bytes, 0, bytes.size(), "meta");
    if (meta.size() < 4) return std::nullopt;
    const uint64_t from = offsetIn(bytes, meta);
    return HeifMeta{from + 4, from + meta.size()};
}

void parseIinf(ByteSpan bytes, uint64_t from, uint64_t to, std::vector<HeifItem>& items) {
    to = std::min<uint64_t>(to, bytes.size());
    if (from + 4 > to) return;
    const bool version0 = bytes[from] == 0;
    const uint64_t entries = version0 ? from + 6 : from + 8;
    if (entries > to) return;
    uint64_t remaining = version0 ? be16(bytes, from + 4) : be32(bytes, from + 4);
    if (remaining == 0 || to - entries < 8) return;
    forEachBox(bytes, entries, to, BoxForms::Sizes32, [&](const Box& box) {
        if (box.is("infe") && box.end - box.start >= 12 && bytes[box.start + 8] >= 2) {
            const unsigned version = bytes[box.start + 8];
            const uint64_t idSize = version == 2 ? 2 : 4;
            HeifItem item;
            uint64_t next = box.start + 12;
            if (box.start + 12 + idSize <= box.end) {
                item.id = uint32_t(beN(bytes, box.start + 12, unsigned(idSize)));
                next += idSize;
            }
            if (next + 6 <= box.end) {
                item.hevc = hasText(bytes, next + 2, "hvc1");
                item.exif = hasText(bytes, next + 2, "Exif");
                items.push_back(item);
            }
        }
        return --remaining > 0;
    });
}

HeifItemIndex::HeifItemIndex(const std::vector<HeifItem>& items) {
    m_byId.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) m_byId.emplace_back(items[i].id, i);
    std::sort(m_byId.begin(), m_byId.end());
}

std::vector<size_t> HeifItemIndex::find(uint32_t id) const {
    std::vector<size_t> found;
    auto at = std::lower_bound(m_byId.begin(), m_byId.end(), std::pair<uint32_t, size_t>(id, 0));
    for (; at != m_byId.end() && at->first == id; ++at) found.push_back(at->second);
    return found;
}

void parseIlocItems(ByteSpan bytes, uint64_t from, uint64_t to, std::vector<HeifItem>& items) {
    const HeifItemIndex index(items);
    readIloc(bytes, from, to, false, [&](const IlocExtent& extent) {
        if (extent.extentCount == 1 && extent.constructionMethod == 0) {
            for (const size_t i : index.find(extent.itemId)) {
                items[i].offset = extent.offset;
                items[i].length = extent.length;
            }
        }
        return true;
    });
}

std::vector<HeifItem> heifListItems(ByteSpan bytes, const HeifMeta& meta) {
    std::vector<HeifItem> items;
    const ByteSpan iinf = findBoxIn(bytes, meta.from, meta.to, "iinf");
    if (!iinf.empty()) parseIinf(bytes, offsetIn(bytes, iinf), offsetIn(bytes, iinf) + iinf.size(), items);
    if (items.empty()) return items;
    const ByteSpan iloc = findBoxIn(bytes, meta.from, meta.to, "iloc");
    if (!iloc.empty()) parseIlocItems(bytes, offsetIn(bytes, iloc), offsetIn(bytes, iloc) + iloc.size(), items);
    return items;
}

std::vector<HeifExtent> heifCollectItems(ByteSpan bytes) {
    std::vector<HeifExtent> extents;
    collectIlocExtents(bytes, 0, bytes.size(), extents, 0);
    return extents;
}

ByteSpan heifFindExifTiff(ByteSpan bytes) {
    const auto meta = heifFindMeta(bytes);
    if (!meta) return {};
    for (const HeifItem& item : heifListItems(bytes, *meta)) {
        if (!item.exif || item.length <= 4 || !fits(bytes, item.offset, item.length)) continue;
        const uint64_t skip = be32(bytes, item.offset);
        if (4 + skip >= item.length) continue;
        return bytes.subspan(item.offset + 4 + skip, item.length - 4 - skip);
    }
    return {};
}

std::vector<ImageDimensions> imageDeclaredSizes(ByteSpan bytes) {
    std::vector<ImageDimensions> sizes;
    if (isIsoMedia(bytes)) collectIspe(bytes, 0, bytes.size(), sizes, 0);
    return sizes;
}

}  // namespace qz

