// What a HEIF file says about its pictures beyond items and locations: the item properties
// (ipco, ipma), the references between items (iref), the primary item (pitm), and the size each
// picture shows once its transformations are applied. Reads are bounded by their boxes; a
// property list is cut at 256 boxes and a hostile count only bounds loops that also stop at the
// end of their box.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "camera/qzimage_box.h"
#include "camera/qzimage_heif_items.h"
#include "camera/qzimage_types.h"

namespace qz {

// One ipma association: the property box (a child of ipco) that applies to an item.
struct HeifAssociation {
    uint32_t item = 0;
    Box property;
};

// One item reference of iref: from refers to to by the reference's type ("thmb": from is a
// thumbnail of to; "auxl": from is an auxiliary picture of to; "dimg": to is a part of from).
struct HeifReference {
    char type[4] = {};
    uint32_t from = 0;
    uint32_t to = 0;

    bool is(const char* fourcc) const;
};

// The primary item's id; 0 without a readable pitm.
uint32_t heifPrimaryItemId(ByteSpan bytes, const HeifMeta& meta);

// Every association in ipma order; an index of 0 or past the listed properties is dropped.
std::vector<HeifAssociation> heifAssociations(ByteSpan bytes, const HeifMeta& meta);

// Every reference in iref order, one record per (from, to) pair.
std::vector<HeifReference> heifReferences(ByteSpan bytes, const HeifMeta& meta);

// The size each item shows, by item id in ascending order: its ispe, cut by a clean aperture and
// turned by a quarter or three-quarter rotation, in association order. An item is left out when
// it has no ispe, when two of its ispe disagree, or when a side is 0 or the picture lies beyond
// the decode bound: such a size is unknown.
std::vector<std::pair<uint32_t, ImageDimensions>> heifShownSizes(ByteSpan bytes, const HeifMeta& meta);

// The size the primary picture shows, as above; none when it is unknown, or when the primary is
// an HEVC picture whose coded size is smaller than it claims.
std::optional<ImageDimensions> heifPrimarySize(ByteSpan bytes);

}  // namespace qz
