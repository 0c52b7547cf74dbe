// Box headers and walks, and the HEIF item readers, on hand-made boxes: the size forms 0 and 1,
// boxes that do not fit, depth limits, the CR3 uuid rule, and iinf/iloc versions.
#include <gtest/gtest.h>

#include "camera/qzimage_box.h"
#include "camera/qzimage_heif_items.h"
#include "support/image_builders.h"

namespace qz {
namespace {

using test::ByteList;
using test::concat;

// A size field of 1 says that the real size follows the type in 64 bits, so the header takes 4 + 4
// + 8 = 16 bytes. A non-zero statedSize overrides the true size to build broken boxes; 0 means the
// true one.
ByteList box64(std::string_view type, const ByteList& payload, uint64_t statedSize = 0) {
    ByteList out;
    test::put32(out, 1);
    test::putText(out, type);
    test::put64(out, statedSize ? statedSize : payload.size() + 16);
    test::putBytes(out, payload);
    return out;
}

// A size field of 0 makes the box run to the end of its range, so it has to be the last box in a
// list.
ByteList boxToEnd(std::string_view type, const ByteList& payload) {
    ByteList out;
    test::put32(out, 0);
    test::putText(out, type);
    test::putBytes(out, payload);
    return out;
}

// A missing box and an empty payload both give 0, which is why the boxes meant to be found carry a
// payload.
size_t foundSize(const ByteList& bytes, const char* type) { return findBoxIn(bytes, 0, bytes.size(), type).size(); }

TEST(IsoBoxes, SizeFormsZeroAndOne) {
    const ByteList payload(5, 7);
    // A 64-bit size of 15 is less than its own 16-byte header, and 1 << 62 runs far past the data.
    // The last case shows that a box that does not fit ends the walk: without its size there is no
    // telling where the next one starts.
    const struct {
        const char* what;
        ByteList bytes;
        size_t found;
    } cases[] = {
        {"32-bit", concat({test::isoBox("free", {}), test::isoBox("want", payload)}), 5},
        {"64-bit", concat({box64("free", {1, 2}), box64("want", payload)}), 5},
        {"to the end", concat({test::isoBox("free", {}), boxToEnd("want", payload)}), 5},
        {"64-bit size below 16", box64("want", payload, 15), 0},
        {"64-bit size past the end", box64("want", payload, 1ull << 62), 0},
        {"64-bit header cut", ByteList{0, 0, 0, 1, 'w', 'a', 'n', 't', 0, 0}, 0},
        {"size 4", ByteList{0, 0, 0, 4, 'w', 'a', 'n', 't', 1, 2, 3}, 0},
        {"past the end", ByteList{0, 0, 0, 40, 'w', 'a', 'n', 't', 1, 2, 3}, 0},
        {"empty payload", test::isoBox("want", {}), 0},
        {"after a box that does not fit", concat({ByteList{0, 0, 0, 99, 'f', 'r', 'e', 'e'}, test::isoBox("want", payload)}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(foundSize(c.bytes, "want"), c.found) << c.what;
}

TEST(IsoBoxes, Sizes32WalksStopAtZeroAndOne) {
    // Each file is a single box in one of the two special size forms, so the two kinds of walk
    // must count 0 and 1.
    for (const ByteList& bytes : {boxToEnd("want", {1}), box64("want", {1})}) {
        int seen = 0;
        forEachBox(bytes, 0, bytes.size(), BoxForms::Sizes32, [&](const Box&) { return ++seen > 0; });
        EXPECT_EQ(seen, 0);
        forEachBox(bytes, 0, bytes.size(), BoxForms::All, [&](const Box&) { return ++seen > 0; });
        EXPECT_EQ(seen, 1);
    }
}

TEST(IsoBoxes, SearchEntersMediaBoxesToDepthSix) {
    ByteList nested = test::isoBox("want", {1, 2, 3});
    // Wraps the box six times, "stbl" innermost and "minf" outermost, which is just as deep as the
    // search goes.
    for (int depth = 0; depth < 6; ++depth) nested = test::isoBox(depth % 2 ? "minf" : "stbl", nested);
    EXPECT_EQ(foundSize(nested, "want"), 3u);
    // A seventh wrapper puts the same box out of reach.
    EXPECT_EQ(foundSize(test::isoBox("mdia", nested), "want"), 0u);
    // "moov" is not entered by this search, even though its child is only one level down.
    EXPECT_EQ(foundSize(test::isoBox("moov", test::isoBox("want", {1})), "want"), 0u);
}

TEST(IsoBoxes, UuidContentStartsAfter16Or24Bytes) {
    const ByteList child = test::isoBox("CMT1", {1, 2, 3, 4});
    ByteList at16(16, 0xAB);
    test::putBytes(at16, child);
    ByteList at24(24, 0);
    test::putBytes(at24, child);
    // Room for a child at 24, but its type holds the byte 0x01, which is not a printable
    // character, so it must not pass as a box.
    ByteList neither(24, 0);
    test::putBytes(neither, ByteList{0, 0, 0, 12, 'C', 'M', 0x01, '1', 0, 0, 0, 0});
    const struct {
        ByteList payload;
        std::optional<uint64_t> start;
    } cases[] = {{at16, 8 + 16}, {at24, 8 + 24}, {neither, std::nullopt}, {ByteList(20, 0), std::nullopt}};
    // Offsets count from the start of the uuid box, so its 8-byte header is added: 24 and 32. A
    // 20-byte payload leaves 4 bytes after the 16, too few for a box header.
    for (const auto& c : cases) {
        const ByteList uuid = test::isoBox("uuid", c.payload);
        const auto box = readBox(uuid, 0, uuid.size(), BoxForms::All);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(uuidContentStart(uuid, *box), c.start);
    }
}

ByteList infe(uint8_t version, uint32_t id, const char* type) {
    ByteList payload;
    // Version 2 stores the item ID in 16 bits, version 3 in 32. After it come a zero protection
    // index, the four-letter type and an empty name, which is a single zero byte.
    if (version == 2) test::put16(payload, id); else test::put32(payload, id);
    test::put16(payload, 0);
    test::putText(payload, type);
    payload.push_back(0);
    return test::isoFullBox("infe", version, payload);
}

std::vector<HeifItem> itemsOf(const ByteList& iinfPayload) {
    std::vector<HeifItem> items;
    // The range starts at the version byte, without the header of the iinf box itself.
    parseIinf(iinfPayload, 0, iinfPayload.size(), items);
    return items;
}

TEST(HeifItems, IinfListsItemsOfInfeVersionTwoAndLater) {
    ByteList v0{0, 0, 0, 0, 0, 4};
    // 70000 does not fit in 16 bits and so needs version 3. The fourth entry has version 1 and
    // names no item type; it uses up a place in the count but gives no item.
    test::putBytes(v0, concat({infe(2, 7, "hvc1"), infe(3, 70000, "Exif"), infe(2, 9, "grid"),
                               test::isoFullBox("infe", 1, ByteList(8, 0))}));
    const auto items = itemsOf(v0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, 7u);
    EXPECT_TRUE(items[0].hevc);
    EXPECT_EQ(items[1].id, 70000u);
    EXPECT_TRUE(items[1].exif);
    EXPECT_FALSE(items[2].hevc || items[2].exif);

    // Two entries follow a count of 1, and the count decides.
    ByteList countOne{0, 0, 0, 0, 0, 1};
    test::putBytes(countOne, concat({infe(2, 1, "hvc1"), infe(2, 2, "hvc1")}));
    EXPECT_EQ(itemsOf(countOne).size(), 1u);
    // From version 1 on the count has 32 bits, hence two more bytes than above.
    ByteList version1{1, 0, 0, 0, 0, 0, 0, 1};
    test::putBytes(version1, infe(2, 5, "hvc1"));
    EXPECT_EQ(itemsOf(version1).size(), 1u);
    EXPECT_TRUE(itemsOf(ByteList{0, 0, 0, 0, 0, 0}).empty());
}

TEST(HeifItems, IlocLocatesOnlySingleExtentFileItems) {
    // Version 1: offset size 4, length size 4, base-offset size 4, index size 0.
    ByteList iloc{1, 0, 0, 0, 0x44, 0x40};
    test::put16(iloc, 4);
    // Appends one entry: ID, construction method, data reference, base offset, number of extents,
    // then offset and length of each extent.
    auto item = [&](uint32_t id, uint8_t method, uint32_t base, std::vector<std::pair<uint32_t, uint32_t>> extents) {
        test::put16(iloc, id);
        test::put16(iloc, method);
        test::put16(iloc, 0);
        test::put32(iloc, base);
        test::put16(iloc, uint32_t(extents.size()));
        for (const auto& [offset, length] : extents) {
            test::put32(iloc, offset);
            test::put32(iloc, length);
        }
    };
    item(1, 0, 1000, {{24, 100}});
    // Method 1 counts its offset from the idat box instead of the file, so this item is not
    // located.
    item(2, 1, 0, {{0, 50}});
    item(3, 0, 0, {{10, 5}, {20, 5}});
    item(4, 0, 0, {});
    // The fifth item has no entry in the iloc at all and must stay as it was.
    std::vector<HeifItem> items(5);
    for (uint32_t i = 0; i < 5; ++i) items[i].id = i + 1;
    parseIlocItems(iloc, 0, iloc.size(), items);
    // Base offset plus extent offset: 1000 + 24 = 1024.
    EXPECT_EQ(items[0].offset, 1024u);
    EXPECT_EQ(items[0].length, 100u);
    // Length 0 marks an item that was not located: method 1, two extents, no extent, no entry.
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(items[i].length, 0u) << i;

    // Cut inside the first item's extent: nothing is located.
    std::vector<HeifItem> cutItems(1);
    cutItems[0].id = 1;
    // The header and count take 8 bytes and the entry 12 up to its extents, so 14 leaves just 2
    // bytes of the 4-byte extent offset.
    parseIlocItems(iloc, 0, 8 + 14, cutItems);
    EXPECT_EQ(cutItems[0].length, 0u);
}

TEST(HeifItems, IlocRefusesFieldSizesAboveEight) {
    // 0x94 states 9-byte offsets and 4-byte lengths. Version 0 has no method field, so the entry
    // is one field shorter than above.
    ByteList iloc{0, 0, 0, 0, 0x94, 0x00};
    test::put16(iloc, 1);
    test::put16(iloc, 1);
    test::put16(iloc, 0);
    test::put16(iloc, 1);
    // 9 + 4 = 13 bytes make the extent complete, so the entry is refused for its field size and
    // not for being cut.
    iloc.resize(iloc.size() + 13, 0);
    std::vector<HeifItem> items(1);
    items[0].id = 1;
    parseIlocItems(iloc, 0, iloc.size(), items);
    EXPECT_EQ(items[0].length, 0u);
}

}  // namespace
}  // namespace qz
