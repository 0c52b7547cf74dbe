// The HEIF item model: items from "iinf", their locations from "iloc", the Exif item's TIFF
// stream and the declared picture sizes ("ispe"). Reads are bounded by their box and the buffer;
// an item whose data cannot be located keeps offset and length 0.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "camera/qzimage_types.h"

namespace qz {

struct HeifItem {
    uint32_t id = 0;
    bool hevc = false;  // item type "hvc1"
    bool exif = false;  // item type "Exif"
    uint64_t offset = 0;
    uint64_t length = 0;
    ByteSpan config;  // the item's hvcC property box, when found
    uint32_t width = 0;
    uint32_t height = 0;
};

// One iloc extent; offset is absolute in the file.
struct HeifExtent {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The children of the top-level "meta" box: [from, to) after its full-box header.
struct HeifMeta {
    uint64_t from = 0;
    uint64_t to = 0;
};

// The positions of the items with a given id, in list order, found by binary search: a hostile
// file may list many items and refer to them many times.
class HeifItemIndex {
public:
    explicit HeifItemIndex(const std::vector<HeifItem>& items);
    std::vector<size_t> find(uint32_t id) const;

private:
    std::vector<std::pair<uint32_t, size_t>> m_byId;
};

// The meta children of a HEIF file of at least 12 bytes; none for other data.
std::optional<HeifMeta> heifFindMeta(ByteSpan bytes);

// Appends one item per "infe" box of version 2 or later in the iinf payload [from, to).
void parseIinf(ByteSpan bytes, uint64_t from, uint64_t to, std::vector<HeifItem>& items);

// Fills offset and length of the listed items from the iloc payload [from, to): only items
// stored as one extent in the file itself get a location.
void parseIlocItems(ByteSpan bytes, uint64_t from, uint64_t to, std::vector<HeifItem>& items);

// The items of the meta box's iinf, located by its iloc when it has one.
std::vector<HeifItem> heifListItems(ByteSpan bytes, const HeifMeta& meta);

// Every file-stored extent of every iloc box at the top level or inside "meta", in file order,
// at most 64.
std::vector<HeifExtent> heifCollectItems(ByteSpan bytes);

// The TIFF header and what follows of the Exif item of a HEIF file; empty when none.
ByteSpan heifFindExifTiff(ByteSpan bytes);

// Every "ispe" size of an ISO base media file, in walk order; empty for other data.
std::vector<ImageDimensions> imageDeclaredSizes(ByteSpan bytes);

}  // namespace qz
