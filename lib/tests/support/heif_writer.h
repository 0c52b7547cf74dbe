// A small HEIF file assembler for the image tests: ftyp, a meta box (hdlr, pitm, iinf, iloc, idat,
// iprp, iref) and mdat, laid out from a plain list of items. Every item has exactly one extent, in
// mdat or in idat; every property box is written once per item that uses it (no sharing), so a
// layout reads exactly as it is listed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/image_builders.h"

namespace qz::test {

struct HeifProperty {
    ByteList box;  // the whole property box
    bool essential = false;
};

struct HeifItem {
    uint32_t id = 0;
    std::string type;  // "hvc1", "grid", "iovl", ...
    ByteList data;
    bool hidden = false;
    bool dataInIdat = false;               // construction method 1 rather than 0 (mdat)
    std::vector<HeifProperty> properties;  // in association order
};

struct HeifReference {
    std::string type;  // "thmb", "auxl", "dimg", "cdsc", ...
    uint32_t from = 0;
    std::vector<uint32_t> to;
};

struct HeifLayout {
    uint32_t primary = 0;
    std::vector<HeifItem> items;  // written in this order
    std::vector<HeifReference> references;
};

// The whole file. Item ids and property counts must fit the 16-bit fields of the boxes written.
ByteList writeHeif(const HeifLayout& layout);

// Property boxes. irotBox turns anticlockwise by quarter turns (0..3); imirBox's axis 0 mirrors
// about the vertical axis (left and right swap), 1 about the horizontal axis.
ByteList ispeBox(uint32_t width, uint32_t height);
ByteList irotBox(unsigned quarterTurns);
ByteList imirBox(unsigned axis);
ByteList pixiBox(unsigned channels);  // 8 bits per channel
ByteList auxcBox(const std::string& urn);
ByteList colrNclxBox(uint16_t primaries, uint16_t transfer, uint16_t matrix, bool fullRange);
ByteList colrProfBox(const ByteList& icc);

// The data of derived items (ImageGrid and ImageOverlay, version 0); fields are 32-bit only when a
// value does not fit 16 bits. Overlay offsets are (horizontal, vertical) per input, in dimg order.
ByteList gridData(unsigned rows, unsigned columns, uint32_t width, uint32_t height);
ByteList overlayData(const std::array<uint16_t, 4>& fillRgba, uint32_t width, uint32_t height,
                     const std::vector<std::pair<int32_t, int32_t>>& offsets);

}  // namespace qz::test
