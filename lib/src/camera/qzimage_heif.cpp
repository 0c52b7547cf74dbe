// HEVC pictures of HEIF and CR3 files. Grid tiles are bounded (256 tiles, walk depth 4) so that
// hostile files cost little; a picture is answered only when its configuration, size and data are
// all present and inside the buffer, and a HEIF picture only when it shows the primary photo.
#include "camera/qzimage_heif.h"

#include <algorithm>
#include <vector>

#include "camera/qzimage_box.h"
#include "camera/qzimage_heif_items.h"
#include "camera/qzimage_heif_properties.h"
#include "camera/qzimage_read.h"

namespace qz {
namespace {

constexpr uint32_t kMaxTiles = 256;

ByteSpan wholeBox(ByteSpan bytes, const Box& box) { return bytes.subspan(box.start, box.end - box.start); }

// Gives the items their hvcC configuration and ispe size through the ipma associations.
void applyProperties(ByteSpan bytes, const HeifMeta& meta, std::vector<HeifItem>& items) {
    const HeifItemIndex index(items);
    for (const HeifAssociation& association : heifAssociations(bytes, meta)) {
        const Box& property = association.property;
        for (const size_t i : index.find(association.item)) {
            HeifItem& item = items[i];
            if (property.is("hvcC")) item.config = wholeBox(bytes, property);
            if (property.is("ispe") && property.end - property.start >= 20) {
                item.width = be32(bytes, property.start + 12);
                item.height = be32(bytes, property.start + 16);
            }
        }
    }
}

// The pictures that show the primary: grid tiles (dimg), and which items are stored thumbnails of
// the primary (thmb to it). Both lists sorted.
struct PrimaryFamily {
    std::vector<uint32_t> tiles;
    std::vector<uint32_t> thumbnails;
};

PrimaryFamily primaryFamily(ByteSpan bytes, const HeifMeta& meta, uint32_t primary) {
    PrimaryFamily family;
    for (const HeifReference& reference : heifReferences(bytes, meta)) {
        if (reference.is("dimg")) family.tiles.push_back(reference.to);
        if (reference.is("thmb") && reference.to == primary) family.thumbnails.push_back(reference.from);
    }
    std::sort(family.tiles.begin(), family.tiles.end());
    std::sort(family.thumbnails.begin(), family.thumbnails.end());
    return family;
}

uint64_t areaOf(const HeifItem& item) { return uint64_t(item.width) * item.height; }

// The HEVC picture of a THMB or PRVW box: size from its header, data from IMGD, config hvcC.
std::optional<Cr3HevcImage> readHevcPreview(ByteSpan bytes, const Box& box, bool thumbnail) {
    const uint64_t q = box.payload;
    const uint64_t widthAt = thumbnail && bytes[q] == 0 ? q + 4 : q + 6;
    Cr3HevcImage image;
    image.width = be16(bytes, widthAt);
    image.height = be16(bytes, widthAt + 2);
    forEachBox(bytes, q + 16, box.end, BoxForms::Sizes32, [&](const Box& part) {
        if (part.is("IMGD") && part.end - part.start > 12) image.data = bytes.subspan(part.start + 12, part.end - part.start - 12);
        if (part.is("hvcC")) image.config = wholeBox(bytes, part);
        return true;
    });
    if (image.config.empty() || image.data.empty() || image.width == 0 || image.height == 0) return std::nullopt;
    return image;
}

// The first box of that type in a sample entry [from, to), tried one byte at a time from a box
// at from while 4 bytes follow the type; the first hit must be at least 8 bytes and end by to.
ByteSpan crawFindBox(ByteSpan bytes, uint64_t from, uint64_t to, const char* type) {
    for (uint64_t position = from; position + 12 <= to; ++position) {
        if (!hasText(bytes, position + 4, type)) continue;
        const uint64_t size = be32(bytes, position);
        if (size < 8 || size > to - position) return {};
        return bytes.subspan(position, size);
    }
    return {};
}

// The tiled picture of one track, when its sample entry, grid and first sample all agree.
std::optional<Cr3HevcGrid> readGridTrack(ByteSpan bytes, const Box& trak) {
    const ByteSpan stsd = findBoxIn(bytes, trak.payload, trak.end, "stsd");
    if (stsd.size() < 44) return std::nullopt;
    const uint64_t entry = offsetIn(bytes, stsd) + 8;
    const uint64_t entrySize = be32(bytes, entry);
    if (entrySize < 36 || entrySize > stsd.size() - 8) return std::nullopt;
    const uint64_t entryEnd = entry + entrySize;
    Cr3HevcGrid grid;
    grid.width = be16(bytes, entry + 32);
    grid.height = be16(bytes, entry + 34);
    if (grid.width == 0 || grid.height == 0) return std::nullopt;
    grid.config = crawFindBox(bytes, entry + 8, entryEnd, "hvcC");
    if (grid.config.empty()) return std::nullopt;
    const ByteSpan gridBox = crawFindBox(bytes, entry + 8, entryEnd, "GRID");
    if (gridBox.size() < 24) return std::nullopt;
    const uint32_t tiles = be32(gridBox, 12);
    grid.rows = uint32_t(gridBox[18]) + 1;
    grid.columns = uint32_t(gridBox[19]) + 1;
    if (tiles < 1 || tiles > kMaxTiles || grid.rows * grid.columns != tiles) return std::nullopt;

    const auto sample = trackFirstSample(bytes, trak.payload, trak.end);
    if (!sample || sample->offset > bytes.size() || sample->size < 8 || sample->size > bytes.size() - sample->offset) {
        return std::nullopt;
    }
    const ByteSpan data = bytes.subspan(sample->offset, sample->size);
    if (startsJpeg(data)) return std::nullopt;
    uint64_t position = 0;
    while (grid.tiles.size() <= tiles && fits(data, position, 4)) {
        const uint64_t length = be32(data, position);
        if (length == 0 || !fits(data, position + 4, length)) break;
        grid.tiles.push_back(data.subspan(position + 4, length));
        position += 4 + length;
    }
    if (grid.tiles.size() != tiles) return std::nullopt;
    return grid;
}

}  // namespace

std::optional<Cr3HevcImage> heifFindHevcItem(ByteSpan bytes, EmbeddedImageKind kind) {
    const auto meta = heifFindMeta(bytes);
    if (!meta) return std::nullopt;
    const uint32_t primary = heifPrimaryItemId(bytes, *meta);
    std::vector<HeifItem> items = heifListItems(bytes, *meta);
    if (items.empty()) return std::nullopt;
    applyProperties(bytes, *meta, items);
    const PrimaryFamily family = primaryFamily(bytes, *meta, primary);
    const auto isThumbnail = [&](uint32_t id) {
        return std::binary_search(family.thumbnails.begin(), family.thumbnails.end(), id);
    };

    const HeifItem* chosen = nullptr;
    for (const HeifItem& item : items) {
        // Only the primary and its stored thumbnails show the photo: never a grid tile, an
        // auxiliary picture (alpha, depth, gain map) or another photo of a collection.
        const bool candidate = item.hevc && !item.config.empty() && item.width != 0 && item.height != 0 &&
                               item.length != 0 && !std::binary_search(family.tiles.begin(), family.tiles.end(), item.id) &&
                               (item.id == primary || isThumbnail(item.id)) && fits(bytes, item.offset, item.length);
        if (!candidate) continue;
        switch (kind) {
            case EmbeddedImageKind::Thumbnail:
                if (!chosen || areaOf(item) < areaOf(*chosen)) chosen = &item;
                break;
            case EmbeddedImageKind::Display:
                if (item.id != primary && std::max(item.width, item.height) >= kDisplayMinSide &&
                    (!chosen || areaOf(item) > areaOf(*chosen)))
                    chosen = &item;
                break;
            case EmbeddedImageKind::FullSize:
                if (item.id == primary && !chosen) chosen = &item;
                break;
            default: return std::nullopt;
        }
    }
    if (!chosen) return std::nullopt;
    return Cr3HevcImage{chosen->config, bytes.subspan(chosen->offset, chosen->length), chosen->width, chosen->height};
}

std::optional<Cr3HevcImage> cr3FindHevcImage(ByteSpan bytes, EmbeddedImageKind kind) {
    if (!isIsoMedia(bytes)) return std::nullopt;
    const bool thumbnail = kind == EmbeddedImageKind::Thumbnail;
    std::optional<Cr3HevcImage> result;
    walkCr3Boxes(bytes, 0, bytes.size(), 0, [&](const Box& box) {
        if (box.is(thumbnail ? "THMB" : "PRVW") && cr3PreviewHoldsHevc(bytes, box)) result = readHevcPreview(bytes, box, thumbnail);
        return !result;
    });
    return result;
}

std::optional<Cr3HevcGrid> cr3FindFullFrameHevc(ByteSpan bytes) {
    if (!isIsoMedia(bytes)) return std::nullopt;
    std::optional<Cr3HevcGrid> best;
    walkCr3Boxes(bytes, 0, bytes.size(), 0, [&](const Box& box) {
        if (!box.is("trak")) return true;
        auto grid = readGridTrack(bytes, box);
        if (grid && (!best || uint64_t(grid->width) * grid->height > uint64_t(best->width) * best->height)) {
            best = std::move(grid);
        }
        return true;
    });
    return best;
}

}  // namespace qz
