// A photo's copy asked for twice before either is recorded (a keep's derive and the open's backfill
// of originals without a thumbnail, in either order) is made once: one row and one file per kind.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_keep.h"
#include "core/qzcore_sha256.h"
#include "db/qzdm_renditions.h"
#include "support/dm_fixture.h"
#include "support/image_builders.h"

namespace qz {
namespace {

// One original is kept, its copies are asked for twice in a row, and the photo's rows are counted
// by kind and by path. The copies are asked for by two routes, one from the bytes alone and one
// that also names the kept file, and each case sets which goes first. The camera component is
// closed before the counting, so that no queued job can still add a row.
enum class Ask { Derive, Backfill };

struct TwiceCase {
    const char* name;
    Ask first;
    Ask second;
};

constexpr TwiceCase kTwiceCases[] = {
    {"DeriveThenBackfill", Ask::Derive, Ask::Backfill},
    {"BackfillThenDerive", Ask::Backfill, Ask::Derive},
    {"DeriveTwice", Ask::Derive, Ask::Derive},
};

class RenditionOnce : public test::DmTest, public testing::WithParamInterface<TwiceCase> {
protected:
    void SetUp() override {
        test::DmTest::SetUp();
        ASSERT_TRUE(cameraOpen(String(dir.str()), "node-1"));
    }
    void TearDown() override {
        // A test that ran through has closed already; this call also covers one that an ASSERT
        // stopped early.
        cameraClose();
        test::DmTest::TearDown();
    }
};

TEST_P(RenditionOnce, ACopyAskedForTwiceBeforeItIsRecordedIsMadeOnce) {
    const TwiceCase& c = GetParam();
    const String camera = newCamera();
    const String photo = newPhoto(camera);
    const test::ByteList jpeg = test::fixture("exif.jpg");
    const Bytes bytes(jpeg.data(), jpeg.size());
    const CameraKeptFile original{photo, camera, "IMG_1.JPG", bytes, true, 1, 0, 0, String(sha256Hex(jpeg)), String()};
    ASSERT_TRUE(cameraKeepFile(original, String(dir.str()), 0));
    // Read before either ask, while the first row is the original's; at() throws if the keep left
    // no row.
    const String kept = dmGetRenditions(photo).at(0).path;
    // Nothing waits between the two asks, and both must return true, so a repeated ask does not
    // count as a failure.
    for (const Ask ask : {c.first, c.second}) {
        if (ask == Ask::Derive)
            EXPECT_TRUE(cameraDeriveRenditions(photo, camera, String(dir.str()), 0, bytes));
        else
            EXPECT_TRUE(cameraDeriveRenditionsFromKept(photo, 0, camera, String(dir.str()), 0, jpeg, kept, true));
    }
    cameraClose();  // every queued job done

    std::map<std::string, int> kinds;
    std::set<std::string> paths;
    for (const RenditionT& rendition : dmGetRenditions(photo)) {
        ++kinds[rendition.kind.str()];
        // insert() reports false for a path already seen, which catches two rows that share one
        // file even when their kinds differ.
        EXPECT_TRUE(paths.insert(rendition.path.str()).second) << "two rows for " << rendition.path.str();
    }
    EXPECT_EQ(kinds["original-thumbnail"], 1);
    // A kind with no row reads as 0 from the map, so a missing thumbnail fails above, while a
    // missing display copy is allowed and only a second one fails.
    EXPECT_LE(kinds["original-display"], 1);
    EXPECT_EQ(kinds["original"], 1);
}

INSTANTIATE_TEST_SUITE_P(Each, RenditionOnce, testing::ValuesIn(kTwiceCases),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace qz
