// HEVC pictures of HEIF and CR3 files. Item properties, references and grid tiles are bounded
// (256 properties, 256 tiles, walk depth 4) so that hostile files cost little; a picture is
// answered only when its configuration, size and data are all present and inside the buffer.
#include "camera/qzimage_heif.h"

#include <algorithm>
#include <vector>

#include "camera/qzimage_box.h"
#include "camera/qzimage_heif_items.h"
#include "camera/qzimage_read.h"

namespace qz {
namespace {

constexpr size_t kMaxProperties = 256;
constexpr uint32_t kMaxTiles = 256;

ByteSpan findIn(ByteSpan bytes, ByteSpan range, const char* type) {
    if (range.empty()) return {};
    return findBoxIn(bytes, offsetIn(bytes, range), offsetIn(bytes, range) + range.size(), type);
}

ByteSpan wholeBox(ByteSpan bytes, const Box& box) { return bytes.subspan(box.start, box.end - box.start); }

uint32_t primaryItemId(ByteSpan bytes, const HeifMeta& meta) {
    const ByteSpan pitm = findBoxIn(bytes, meta.from, meta.to, "pitm");
    if (pitm.size() >= 6 && pitm[0] == 0) return be16(pitm, 4);
    if (pitm.size() >= 8 && pitm[0] != 0) return be32(pitm, 4);
    return 0;
}

// Gives the items their hvcC configuration and ispe size through the ipma associations.
void applyProperties(ByteSpan bytes, const HeifMeta& meta, std::vector<HeifItem>& items) {
    const ByteSpan iprp = findBoxIn(bytes, meta.from, meta.to, "iprp");
    const ByteSpan ipco = findIn(bytes, iprp, "ipco");
    const ByteSpan ipma = findIn(bytes, iprp, "ipma");
    if (ipco.empty() || ipma.empty()) return;
    std::vector<Box> properties;
    const uint64_t ipcoFrom = offsetIn(bytes, ipco);
    forEachBox(bytes, ipcoFrom, ipcoFrom + ipco.size(), BoxForms::Sizes32, [&](const Box& box) {
        properties.push_back(box);
        return properties.size() < kMaxProperties;
    });
    const HeifItemIndex index(items);
    const unsigned version = byteAt(ipma, 0);
    const bool wideIndexes = (be32(ipma, 0) & 1) != 0;
    const uint64_t entryCount = be32(ipma, 4);
    uint64_t position = 8;
    for (uint64_t e = 0; e < entryCount; ++e) {
        const unsigned idSize = version == 0 ? 2 : 4;
        if (!fits(ipma, position, idSize + 1)) return;
        const uint32_t id = uint32_t(beN(ipma, position, idSize));
        const unsigned associations = ipma[position + idSize];
        position += idSize + 1;
        for (unsigned a = 0; a < associations; ++a) {
            const unsigned width = wideIndexes ? 2 : 1;
            if (!fits(ipma, position, width)) return;
            const uint64_t number = wideIndexes ? be16(ipma, position) & 0x7FFF : ipma[position] & 0x7F;
            position += width;
            if (number == 0 || number > properties.size()) continue;
            const Box& property = properties[number - 1];
            for (const size_t i : index.find(id)) {
                HeifItem& item = items[i];
                if (property.is("hvcC")) item.config = wholeBox(bytes, property);
                if (property.is("ispe") && property.end - property.start >= 20) {
                    item.width = be32(bytes, property.start + 12);
                    item.height = be32(bytes, property.start + 16);
                }
            }
        }
    }
}

// The to-ids of every "dimg" reference, sorted: items that are parts of a derived (grid) picture.
std::vector<uint32_t> gridTileIds(ByteSpan bytes, const HeifMeta& meta) {
    std::vector<uint32_t> tiles;
    const ByteSpan iref = findBoxIn(bytes, meta.from, meta.to, "iref");
    if (iref.size() < 12) return tiles;
    const unsigned idSize = iref[0] == 0 ? 2 : 4;
    const uint64_t from = offsetIn(bytes, iref);
    forEachBox(bytes, from + 4, from + iref.size(), BoxForms::Sizes32, [&](const Box& reference) {
        if (!reference.is("dimg") || reference.payload + idSize + 2 > reference.end) return true;
        const uint64_t count = be16(bytes, reference.payload + idSize);
        uint64_t position = reference.payload + idSize + 2;
        for (uint64_t i = 0; i < count && position + idSize <= reference.end; ++i, position += idSize) {
            tiles.push_back(uint32_t(beN(bytes, position, idSize)));
        }
        return true;
    });
    std::sort(tiles.begin(), tiles.end());
    return tiles;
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
    const uint32_t primary = primaryItemId(bytes, *meta);
    std::vector<HeifItem> items = heifListItems(bytes, *meta);
    if (items.empty()) return std::nullopt;
    applyProperties(bytes, *meta, items);
    const std::vector<uint32_t> tiles = gridTileIds(bytes, *meta);

    const HeifItem* chosen = nullptr;
    for (const HeifItem& item : items) {
        const bool candidate = item.hevc && !item.config.empty() && item.width != 0 && item.height != 0 &&
                               item.length != 0 && !std::binary_search(tiles.begin(), tiles.end(), item.id) &&
                               fits(bytes, item.offset, item.length);
        if (!candidate) continue;
        switch (kind) {
            case EmbeddedImageKind::Thumbnail:
                if (!chosen || areaOf(item) < areaOf(*chosen)) chosen = &item;
                break;
            case EmbeddedImageKind::Display:
                if (item.id != primary && (!chosen || areaOf(item) > areaOf(*chosen))) chosen = &item;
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
