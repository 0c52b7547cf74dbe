// What every data-model write promises: a write of several statements that fails part-way leaves
// no rows and raises no events, and outside text reaches the library only as bound values, stored
// exactly (ill-formed UTF-8 repaired) and read back as stored.
#include <gtest/gtest.h>

#include <functional>

#include "db/qzdm_cameras.h"
#include "db/qzdm_nodes.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_tags.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

using test::Events;

class Writes : public test::DmTest {};

TEST_F(Writes, AWriteThatFailsPartWayLeavesNothing) {
    const String camera = newCamera("1");
    const String photo = newPhoto(camera);
    RenditionT rendition;
    rendition.photo_uuid = photo;
    rendition.kind = String("original");
    rendition.path = String("/p/1.jpg");
    ASSERT_TRUE(dmAddRendition(rendition));
    const struct {
        const char* refusedTable;  // its inserts fail, as a full disk or a constraint would
        std::function<bool()> write;
        const char* unchanged;     // a count that the failed write must leave as it was
    } cases[] = {
        {"cameras", [] { return !newCamera("2").empty(); }, "SELECT COUNT(*) FROM camera_models"},
        {"photos", [&] { return !newPhoto(camera).empty(); }, "SELECT next_seqnum FROM camera_seqnums"},
        {"rendition_releases", [&] { return dmDeleteRenditionByPath(photo, String("/p/1.jpg"), 5); },
         "SELECT COUNT(*) FROM renditions"},
    };
    for (const auto& [refusedTable, write, unchanged] : cases) {
        SCOPED_TRACE(refusedTable);
        const int64_t before = queryInt(unchanged);
        delivered();
        ASSERT_TRUE(execute(std::string("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.") + refusedTable +
                            " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        EXPECT_FALSE(write());
        ASSERT_TRUE(execute("DROP TRIGGER temp.refuse;"));
        EXPECT_EQ(queryInt(unchanged), before);
        EXPECT_EQ(delivered(), Events{});
        EXPECT_TRUE(write());  // and the same write works once nothing refuses it
    }
}

TEST_F(Writes, OutsideTextIsBoundNeverSpliced) {
    const std::string awkward[] = {
        "O'Brien \"Studio\"",
        "100% _done_",
        "x'); DROP TABLE photos; --",
        "bell\a tab\t newline\n escape\x1B end",
    };
    const String camera = newCamera();
    int64_t time = 10;
    for (const std::string& text : awkward) {
        SCOPED_TRACE(text);
        const String value(text);
        const std::optional<String> session =
            dmInsertSession(CaptureSessionT{String(), 0, value, value, ++time, 0});
        ASSERT_TRUE(session);
        EXPECT_EQ(dmGetSession(*session)->name, value);
        EXPECT_EQ(dmGetSession(*session)->photographer, value);

        ASSERT_TRUE(dmRegisterNode(NodeT{value, value, String("linux"), String("1"), 1, 1}));
        EXPECT_EQ(dmGetNode(value)->name, value);

        PhotoT photo;
        photo.camera_uuid = camera;
        photo.camera_filename = value;
        const std::optional<String> uuid = dmInsertPhoto(photo);
        ASSERT_TRUE(uuid);
        EXPECT_EQ(dmGetPhoto(*uuid)->camera_filename, value);

        ASSERT_TRUE(dmAddTag(TagTarget::Photo, *uuid, value, ++time));
        EXPECT_EQ(dmGetTags(TagTarget::Photo, *uuid), std::vector<String>{value});
    }
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM tags"), 4);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM photos"), 4);  // the table is still there
    // '%' and '_' match only themselves.
    EXPECT_FALSE(dmMarkTagSynced(TagTarget::Photo, String("%"), String("%"), 1));
}

TEST_F(Writes, IllFormedUtf8IsStoredRepaired) {
    const String broken("Caf\xC3 \xFF\xFEOK");       // a cut-off sequence and two stray bytes
    const std::string repaired = "Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBDOK";
    const std::optional<String> session = dmInsertSession(CaptureSessionT{String(), 0, broken, broken, 1, 0});
    ASSERT_TRUE(session);
    EXPECT_EQ(dmGetSession(*session)->name, repaired);
    ASSERT_TRUE(dmAddTag(TagTarget::Session, *session, broken, 2));
    EXPECT_EQ(dmGetTags(TagTarget::Session, *session), std::vector<String>{String(repaired)});
    // A lookup by the same ill-formed text finds what was stored for it.
    EXPECT_TRUE(dmMarkTagSynced(TagTarget::Session, *session, broken, 3));
    EXPECT_EQ(queryText("SELECT hex(name) FROM capture_sessions"), "436166EFBFBD20EFBFBDEFBFBD4F4B");
}

}  // namespace
}  // namespace qz
