// Writes HEIF files from item lists. The meta box is built twice: once to learn its size (which
// does not depend on the mdat offsets, as iloc fields are fixed at 32 bits), then with the offsets.
#include "support/heif_writer.h"

namespace qz::test {
namespace {

// Assembles a HEIF file bottom-up: small helpers each return one finished box as bytes, meta joins
// them, and writeHeif puts ftyp, meta and mdat in a row. Item data is not copied into the tables.
// itemLocations works out each item's offset by walking the list, and itemData later joins the
// bytes in that same list order, so the two loops must keep the same order and the same mdat or
// idat choice. The public functions below make property boxes and derived-item data for the caller
// to put into a layout.
ByteList fullBox(std::string_view type, uint8_t version, uint32_t flags, const ByteList& payload) {
    ByteList body{version, uint8_t(flags >> 16), uint8_t(flags >> 8), uint8_t(flags)};
    putBytes(body, payload);
    return isoBox(type, body);
}

ByteList fileType() {
    ByteList payload;
    putText(payload, "heic");
    put32(payload, 0);
    putText(payload, "mif1heic");
    return isoBox("ftyp", payload);
}

ByteList handler() {
    ByteList payload;
    put32(payload, 0);
    putText(payload, "pict");
    payload.resize(payload.size() + 12 + 1, 0);  // reserved words, empty name
    return fullBox("hdlr", 0, 0, payload);
}

// Entries are infe version 2, the form with a 16-bit item id and a four-character type, so
// item.type must be exactly four characters long. Bit 0 of the flags marks an item as hidden.
ByteList itemInfo(const HeifLayout& layout) {
    ByteList payload;
    put16(payload, uint32_t(layout.items.size()));
    for (const HeifItem& item : layout.items) {
        ByteList entry;
        put16(entry, item.id);
        put16(entry, 0);  // no protection
        putText(entry, item.type);
        entry.push_back(0);  // empty name
        putBytes(payload, fullBox("infe", 2, item.hidden ? 1 : 0, entry));
    }
    return fullBox("iinf", 0, 0, payload);
}

// Version 1, 32-bit offsets and lengths, no base offset: mdat items point into the file, idat
// items into the idat payload, both in list order.
ByteList itemLocations(const HeifLayout& layout, uint32_t mdatStart) {
    // 0x44 gives offsets and lengths 4 bytes each; 0x00 gives no base offset and no extent index.
    // The extent fields written below must match these sizes.
    ByteList payload{0x44, 0x00};
    put16(payload, uint32_t(layout.items.size()));
    uint32_t mdatOffset = mdatStart;
    uint32_t idatOffset = 0;
    for (const HeifItem& item : layout.items) {
        // The reference picks the running offset this item advances. With mdatStart 500, mdat
        // items of 100 and 50 bytes get 500 and 600, and an idat item between them gets 0 without
        // moving the mdat count.
        uint32_t& offset = item.dataInIdat ? idatOffset : mdatOffset;
        put16(payload, item.id);
        put16(payload, item.dataInIdat ? 1 : 0);
        put16(payload, 0);  // data reference: this file
        put16(payload, 1);
        put32(payload, offset);
        put32(payload, uint32_t(item.data.size()));
        offset += uint32_t(item.data.size());
    }
    return fullBox("iloc", 1, 0, payload);
}

// Joins the data without padding or separators, because itemLocations advances its offsets by the
// bare data sizes.
ByteList itemData(const HeifLayout& layout, bool inIdat) {
    ByteList data;
    for (const HeifItem& item : layout.items) {
        if (item.dataInIdat == inIdat) putBytes(data, item.data);
    }
    return data;
}

// ipco lists every item's properties in turn; ipma's indexes are 15-bit once they pass 127.
ByteList itemProperties(const HeifLayout& layout) {
    size_t propertyCount = 0;
    for (const HeifItem& item : layout.items) propertyCount += item.properties.size();
    // A narrow association has 7 bits for the index, so 127 is the highest it can hold. One
    // property more switches every association in the file to two bytes, announced by flag 1 of
    // ipma.
    const bool wide = propertyCount > 127;
    ByteList container;
    ByteList associations;
    uint32_t entryCount = 0;
    uint32_t index = 0;
    for (const HeifItem& item : layout.items) {
        if (item.properties.empty()) continue;
        ++entryCount;
        put16(associations, item.id);
        associations.push_back(uint8_t(item.properties.size()));
        for (const HeifProperty& property : item.properties) {
            putBytes(container, property.box);
            // Indexes into ipco count from 1, as 0 means no property, hence the step before use.
            // If the first item has two properties and the second has one, they get 1 and 2, then
            // 3; an essential property 3 is written as 0x83.
            ++index;
            if (wide) {
                put16(associations, (property.essential ? 0x8000 : 0) | index);
            } else {
                associations.push_back(uint8_t((property.essential ? 0x80 : 0) | index));
            }
        }
    }
    ByteList ipma;
    put32(ipma, entryCount);
    putBytes(ipma, associations);
    return isoBox("iprp", concat({isoBox("ipco", container), fullBox("ipma", 0, wide ? 1 : 0, ipma)}));
}

// The ids in to keep their order, which matters for dimg: it pairs the inputs with grid cells or
// overlay offsets.
ByteList itemReferences(const HeifLayout& layout) {
    ByteList payload;
    for (const HeifReference& reference : layout.references) {
        ByteList body;
        put16(body, reference.from);
        put16(body, uint32_t(reference.to.size()));
        for (const uint32_t to : reference.to) put16(body, to);
        putBytes(payload, isoBox(reference.type, body));
    }
    return fullBox("iref", 0, 0, payload);
}

// mdatStart changes only the values inside iloc, never the length of the result; writeHeif relies
// on this. The idat and iref boxes are left out when they would be empty.
ByteList meta(const HeifLayout& layout, uint32_t mdatStart) {
    ByteList primary;
    put16(primary, layout.primary);
    ByteList payload =
        concat({handler(), fullBox("pitm", 0, 0, primary), itemInfo(layout), itemLocations(layout, mdatStart)});
    const ByteList idat = itemData(layout, true);
    if (!idat.empty()) putBytes(payload, isoBox("idat", idat));
    putBytes(payload, itemProperties(layout));
    if (!layout.references.empty()) putBytes(payload, itemReferences(layout));
    return fullBox("meta", 0, 0, payload);
}

// A value in a 16- or 32-bit field of a derived item's data.
void putField(ByteList& out, uint32_t value, bool wide) {
    // Negative overlay offsets arrive as two's complement, so the low 16 bits still hold the
    // value: -10 is written as 0xFFF6.
    if (wide) {
        put32(out, value);
    } else {
        put16(out, value);
    }
}

}  // namespace

ByteList writeHeif(const HeifLayout& layout) {
    const ByteList head = fileType();
    // The 8 bytes are the mdat box's own size and type, since item offsets point at its payload.
    const uint32_t mdatStart = uint32_t(head.size() + meta(layout, 0).size() + 8);
    return concat({head, meta(layout, mdatStart), isoBox("mdat", itemData(layout, false))});
}

ByteList ispeBox(uint32_t width, uint32_t height) {
    ByteList payload;
    put32(payload, width);
    put32(payload, height);
    return fullBox("ispe", 0, 0, payload);
}

// The angle has two bits, so larger turns wrap: 5 is written as 1.
ByteList irotBox(unsigned quarterTurns) { return isoBox("irot", {uint8_t(quarterTurns & 3)}); }

ByteList imirBox(unsigned axis) { return isoBox("imir", {uint8_t(axis & 1)}); }

// The channel count, then one depth byte per channel: 3 gives 3, 8, 8, 8.
ByteList pixiBox(unsigned channels) {
    ByteList payload{uint8_t(channels)};
    payload.insert(payload.end(), channels, 8);
    return fullBox("pixi", 0, 0, payload);
}

ByteList auxcBox(const std::string& urn) {
    ByteList payload;
    putText(payload, urn);
    payload.push_back(0);
    return fullBox("auxC", 0, 0, payload);
}

// The range flag is the top bit of the last byte; the other seven are reserved and stay 0.
ByteList colrNclxBox(uint16_t primaries, uint16_t transfer, uint16_t matrix, bool fullRange) {
    ByteList payload;
    putText(payload, "nclx");
    put16(payload, primaries);
    put16(payload, transfer);
    put16(payload, matrix);
    payload.push_back(fullRange ? 0x80 : 0);
    return isoBox("colr", payload);
}

ByteList colrProfBox(const ByteList& icc) {
    ByteList payload;
    putText(payload, "prof");
    putBytes(payload, icc);
    return isoBox("colr", payload);
}

ByteList gridData(unsigned rows, unsigned columns, uint32_t width, uint32_t height) {
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    // Rows and columns are stored less one, so each must be 1 to 256; a 2x2 grid stores 1 and 1.
    // The second byte is the flag for 32-bit sizes.
    ByteList data{0, uint8_t(wide ? 1 : 0), uint8_t(rows - 1), uint8_t(columns - 1)};
    putField(data, width, wide);
    putField(data, height, wide);
    return data;
}

ByteList overlayData(const std::array<uint16_t, 4>& fillRgba, uint32_t width, uint32_t height,
                     const std::vector<std::pair<int32_t, int32_t>>& offsets) {
    // One flag covers the canvas size and all offsets, so a single value out of range widens them
    // all: an x of 40000 exceeds the signed 16-bit limit of 32767, though a width of 40000 would
    // fit.
    bool wide = width > 0xFFFF || height > 0xFFFF;
    for (const auto& [x, y] : offsets) {
        wide = wide || x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX;
    }
    ByteList data{0, uint8_t(wide ? 1 : 0)};
    for (const uint16_t channel : fillRgba) put16(data, channel);
    putField(data, width, wide);
    putField(data, height, wide);
    for (const auto& [x, y] : offsets) {
        putField(data, uint32_t(x), wide);
        putField(data, uint32_t(y), wide);
    }
    return data;
}

}  // namespace qz::test
