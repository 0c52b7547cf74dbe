// Photo histograms: validation before anything is written, the stored bins layout, the merge of
// local and pulled histograms, the sync marks and the backfill paging over display copies.
#include <gtest/gtest.h>

#include "core/qzcore_format.h"
#include "db/qzdm_histograms.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

// A histogram of `total` pixels whose counts differ per channel and bin.
PhotoHistogramT histogram(const char* uuid, uint32_t total = 1000) {
    // Each channel gets its 256 bins before any is indexed, and its counts add up to total: with
    // 1000, blue is 993 + 7 and luma 500 + 500. Luma's second bin takes the remainder, so an odd
    // total works too. A total under 7 would wrap total - 7 round, as the counts are unsigned.
    PhotoHistogramT h;
    h.photo_uuid = uuid;
    h.total = total;
    for (auto* channel : {&h.red, &h.green, &h.blue, &h.luma})
        channel->assign(256, 0);
    h.red[0] = total;
    h.green[255] = total;
    h.blue[1] = total - 7;
    h.blue[200] = 7;
    h.luma[128] = total / 2;
    h.luma[3] = total - total / 2;
    return h;
}

// Compares field by field with EXPECT, so one failure does not hide the others and each names the
// field that differs.
void expectSame(const PhotoHistogramT& a, const PhotoHistogramT& b) {
    EXPECT_EQ(a.photo_uuid, b.photo_uuid);
    EXPECT_EQ(a.total, b.total);
    EXPECT_EQ(a.red, b.red);
    EXPECT_EQ(a.green, b.green);
    EXPECT_EQ(a.blue, b.blue);
    EXPECT_EQ(a.luma, b.luma);
}

class Histograms : public test::DmTest {};

// Each bad record breaks one rule and goes through both ways in, the local add and the pulled one,
// so neither can skip the validation.
TEST_F(Histograms, InvalidRecordsAreRefusedAndNothingIsStored) {
    auto shortGreen = histogram("p");
    shortGreen.green.pop_back();
    auto blueShort = histogram("p");
    // Blue now adds up to 993 + 6 = 999 against a total of 1000, while all its 256 bins are there.
    blueShort.blue[200] -= 1;
    auto noPixels = histogram("p");
    noPixels.total = 0;
    // With every bin at zero the sums match the total of 0, so only a rule against an empty
    // histogram can refuse this record.
    for (auto* channel : {&noPixels.red, &noPixels.green, &noPixels.blue, &noPixels.luma})
        channel->assign(256, 0);
    auto noPhoto = histogram("");
    auto overflowing = histogram("p", 4'000'000'000u);
    overflowing.red[1] = 4'000'000'000u;  // 8e9 in 64 bits: not the total
    for (const auto* bad : {&shortGreen, &blueShort, &noPixels, &noPhoto, &overflowing}) {
        EXPECT_FALSE(dmAddHistogram(*bad));
        EXPECT_FALSE(dmApplyServerHistogram(*bad));
    }
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM photo_histograms"), 0);
    // Five records refused twice make ten refusals, but the record without a photo has no "p" to
    // name in its message, which leaves 4 * 2 = 8.
    EXPECT_EQ(log.count("db: histogram of photo p refused - "), 8u);
}

// The total has four different bytes, so a count written in another byte order would show in the
// hex.
TEST_F(Histograms, StoredBinsAreFourChannelsOfLittleEndianCounts) {
    const auto h = histogram("p", 0x01020304);
    ASSERT_TRUE(dmAddHistogram(h));
    // Four channels of 256 counts at 4 bytes each make 4096 bytes. The last 0 is the sync stamp of
    // a histogram added locally.
    EXPECT_EQ(queryText("SELECT length(bins) || ' ' || total || ' ' || synced_at FROM photo_histograms"),
              qz::format("4096 {} 0", 0x01020304).str());
    // substr counts from 1. Red's first bin is at byte 1; green starts after red's 1024 bytes, and
    // its bin 255 lies 4 * 255 = 1020 bytes further, at byte 2045. Both bins hold the total, so
    // both read 04030201.
    EXPECT_EQ(queryText("SELECT hex(substr(bins, 1, 4)) || hex(substr(bins, 1024 + 4 * 255 + 1, 4))"
                        " FROM photo_histograms"),
              "0403020104030201");
    const auto back = dmGetHistogram(String("p"));
    ASSERT_TRUE(back);
    expectSame(*back, h);
    EXPECT_FALSE(dmGetHistogram(String("q")));
}

// The first stored bins win over later ones, local or pulled, and the later calls still return
// true. The differing totals 1000, 50 and 60 tell whose bins are in the row.
TEST_F(Histograms, StoredHistogramNeverChangesOnlyItsSyncStamp) {
    ASSERT_TRUE(dmAddHistogram(histogram("p", 1000)));
    EXPECT_TRUE(dmAddHistogram(histogram("p", 50)));  // a second local one changes nothing
    EXPECT_EQ(queryInt("SELECT total FROM photo_histograms WHERE photo_uuid = 'p'"), 1000);
    EXPECT_TRUE(dmHistogramNeedsSync(String("p")));

    // A pulled histogram keeps the local bins and marks them accepted.
    ASSERT_TRUE(dmApplyServerHistogram(histogram("p", 50)));
    EXPECT_EQ(queryInt("SELECT total FROM photo_histograms WHERE photo_uuid = 'p'"), 1000);
    // Kept to compare with after the next pull: the first pull moved the stamp from 0 to a time,
    // and a second must leave that time alone.
    const int64_t syncedAt = queryInt("SELECT synced_at FROM photo_histograms WHERE photo_uuid = 'p'");
    EXPECT_GT(syncedAt, 0);
    EXPECT_FALSE(dmHistogramNeedsSync(String("p")));
    // Once synced, another pull changes nothing at all.
    ASSERT_TRUE(dmApplyServerHistogram(histogram("p", 60)));
    EXPECT_EQ(queryInt("SELECT synced_at FROM photo_histograms WHERE photo_uuid = 'p'"), syncedAt);
    // The total alone would not show bins swapped under it, so all four channels are compared with
    // the first histogram.
    expectSame(*dmGetHistogram(String("p")), histogram("p", 1000));
}

// The blob is changed with plain SQL because dmAddHistogram refuses a record with a short channel.
// Both sides of 4096 are tried: cut to 4095 bytes, then two bytes added to that.
TEST_F(Histograms, BinsOfTheWrongSizeReadAsNone) {
    ASSERT_TRUE(dmAddHistogram(histogram("p")));
    ASSERT_TRUE(execute("UPDATE photo_histograms SET bins = substr(bins, 1, 4095)"));
    EXPECT_FALSE(dmGetHistogram(String("p")));
    ASSERT_TRUE(execute("UPDATE photo_histograms SET bins = bins || x'0000'"));  // 4097
    EXPECT_FALSE(dmGetHistogram(String("p")));
}

TEST_F(Histograms, SyncMarksFollowTheUnsyncedRows) {
    for (const char* uuid : {"b", "a", "c"})
        ASSERT_TRUE(dmAddHistogram(histogram(uuid)));
    // The uuids are inserted out of alphabetical order, so a list sorted by uuid would fail here.
    EXPECT_EQ(dmGetUnsyncedHistogramPhotoUuids(), (std::vector<String>{"b", "a", "c"}));  // by rowid
    EXPECT_TRUE(dmMarkHistogramSynced(String("a"), 77));
    EXPECT_TRUE(dmMarkHistogramSynced(String("none"), 77));  // no row: still true
    EXPECT_EQ(dmGetUnsyncedHistogramPhotoUuids(), (std::vector<String>{"b", "c"}));
    EXPECT_EQ(dmGetHistogramPhotoUuidByRowid(queryInt("SELECT rowid FROM photo_histograms WHERE photo_uuid = 'c'")),
              String("c"));
    EXPECT_FALSE(dmGetHistogramPhotoUuidByRowid(999));
    // The mark for "none" met no row and so raised no event, which keeps the count at 3 + 1.
    EXPECT_EQ(delivered().size(), 4u);  // three inserts and one mark, all row events of the table
}

// Paging passes the last rowid of one page as the exclusive start of the next. Of 20 displays one
// has a histogram, which leaves 19 in pages of 8, 8 and 3.
TEST_F(Histograms, DisplaysWithoutHistogramArePagedByRenditionId) {
    // Thumbnails get ids 101 to 120, after all the displays, so any that slipped into the result
    // would fill up the last page.
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(execute(qz::format("INSERT INTO renditions (id, photo_uuid, kind, byte_size, path) VALUES"
                                       " ({0}, 'p{0}', 'original-display', 1, '/d/{0}.jpg'),"
                                       " ({0} + 100, 'p{0}', 'original-thumbnail', 1, '/t/{0}.jpg');",
                                       i)
                                .str()));
    ASSERT_TRUE(dmAddHistogram(histogram("p2")));
    const auto first = dmGetDisplaysWithoutHistogram(0, 8);
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(first[0].rowid, 1);
    EXPECT_EQ(first[0].photo_uuid, "p1");
    EXPECT_EQ(first[0].path, "/d/1.jpg");
    EXPECT_EQ(first[1].rowid, 3);  // p2 has a histogram
    EXPECT_EQ(first[7].rowid, 9);
    // The first page was 1 and 3 to 9, so this one starts after 9 and runs from 10 to 17.
    const auto second = dmGetDisplaysWithoutHistogram(first.back().rowid, 8);
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(second.front().rowid, 10);
    EXPECT_EQ(second.back().rowid, 17);
    // Only 18, 19 and 20 are left. Thumbnails counted by mistake would make this a full page of 8.
    EXPECT_EQ(dmGetDisplaysWithoutHistogram(17, 8).size(), 3u);
}

}  // namespace
}  // namespace qz
