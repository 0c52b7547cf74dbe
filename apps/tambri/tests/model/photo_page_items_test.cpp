// The photo page model as the views read it: the detail and its texts, the files, the addable tags,
// the walk and the position, and the announcements that redraw the ask bar.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantMap>

#include "model/photo_page_items.h"
#include "model/photo_page_model.h"
#include "model/row_items.h"

namespace tambri {
namespace {

// Only the uuid varies between callers. No session is set, so the page has to show "none" for it,
// and the state is one whose text differs from its enum name.
PhotoDetail detailOf(const std::string& uuid) {
    PhotoDetail detail;
    detail.uuid = uuid;
    detail.storedName = "TB_000004-abc.jpg";
    detail.seqnum = "4";
    detail.width = 6000;
    detail.height = 4000;
    detail.state = TransferState::notWanted;
    detail.displayPath = "/photos/TB_000004-abc-display.jpg";
    return detail;
}

TEST(PhotoPageItems, TheViewsReadTheDetailFilesTagsAndPlace) {
    MemoryDefaults defaults;
    PhotoPageModel page(defaults);
    // Before show() these properties are invalid variants, not gadgets with empty fields, so a
    // view can tell "no photo" from a photo with blank facts.
    EXPECT_FALSE(page.property("detail").isValid());
    EXPECT_FALSE(page.property("frame").isValid());
    EXPECT_EQ(page.property("position").toInt(), -1);

    // The spy is attached before show() so that it counts that signal as well as the one from
    // setWalk().
    QSignalSpy position(&page, &PhotoPageModel::positionChanged);
    page.show(detailOf("b"), {{"original", 42, "/photos/a.cr3", "IMG_1.CR3"}}, {{"studio", 7}});
    const auto detail = page.property("detail").value<PhotoDetailItem>();
    EXPECT_EQ(detail.state(), "not wanted");
    // 6000 × 4000 is 24,000,000 pixels, hence 24.0 MP.
    EXPECT_EQ(detail.dimensions(), "6000 × 4000 · 24.0 MP");
    EXPECT_EQ(detail.session(), "none");
    EXPECT_EQ(page.property("frame").value<LiveFrameItem>().displayPath(), "/photos/TB_000004-abc-display.jpg");
    const QVariantList files = page.property("files").toList();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].value<PhotoFileItem>().cameraFilename(), "IMG_1.CR3");
    EXPECT_EQ(page.property("addable").toList().value(0).toMap(),
              (QVariantMap{{"tag", "studio"}, {"lastPutOn", qlonglong(7)}}));
    EXPECT_EQ(page.property("position").toInt(), -1);  // not in the (empty) walk

    page.setWalk({"a", "b", "c"});
    // Positions count from zero: "b" is the second of three, so 1.
    EXPECT_EQ(page.property("position").toInt(), 1);
    EXPECT_EQ(page.property("walk").toStringList(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(position.count(), 2);  // the detail, then the walk

    // Compared with a count taken just before, since the steps above may already have moved it.
    const int before = page.property("announcements").toInt();
    emit page.changed();
    EXPECT_EQ(page.property("announcements").toInt(), before + 1);

    page.clear();
    EXPECT_FALSE(page.property("detail").isValid());
    EXPECT_EQ(page.property("position").toInt(), -1);
}

TEST(PhotoPageItems, TheDimensionsNeedBothSides) {
    // The first pair spells out its type because the bare braces after it have none to deduce
    // from.
    for (const auto& [width, height] : {std::pair<int64_t, int64_t>{0, 4000}, {6000, 0}, {0, 0}}) {
        PhotoDetail detail;
        detail.width = width;
        detail.height = height;
        // One missing side is enough to leave the text empty, so no view shows "0 × 4000".
        EXPECT_EQ(PhotoDetailItem{detail}.dimensions(), "") << width << "x" << height;
    }
}

}  // namespace
}  // namespace tambri
