// Import reconciliation against a real library: copies across folders, raw files paired with their
// JPEG or HEIF, and library matches that make files "new", "imported" (a live photo only with its
// original on disk) or "deleted".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera/qzcamera_reconcile.h"
#include "core/qzcore_format.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_renditions.h"
#include "support/dm_fixture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kShot = 1'700'000'000 * kSecond;

class Reconcile : public test::DmTest {
protected:
    void SetUp() override {
        test::DmTest::SetUp();
        camera = newCamera();
    }

    // A listed file of the test camera; format from its extension as the scanner sets it.
    ImportObjectT file(const char* folder, const char* name, uint8_t format, int64_t capturedAt = kShot) const {
        ImportObjectT object;
        object.source = "/media/card";
        object.key = qz::format("{}/{}", folder, name);
        object.camera_uuid = camera;
        object.folder = folder;
        object.filename = name;
        object.format = format;
        object.byte_size = 1000;
        object.captured_at = capturedAt;
        object.state = "listed";
        return object;
    }

    // A photo of the test camera with its original on disk, as an import leaves one; `kept` false
    // leaves it without (a row whose file the library does not have).
    String photo(const char* filename, bool deleted = false, bool kept = true) const {
        PhotoT row;
        row.camera_uuid = camera;
        row.camera_filename = filename;
        row.captured_at = kShot;
        const String uuid = dmInsertPhoto(row).value_or(String());
        if (kept) {
            const std::filesystem::path original = originals.path() / (uuid.str() + ".orig");
            std::ofstream(original) << filename;
            RenditionT rendition;
            rendition.photo_uuid = uuid;
            rendition.kind = "original";
            rendition.path = String(original.string());
            EXPECT_TRUE(dmAddRendition(rendition));
        }
        if (deleted) {
            EXPECT_TRUE(dmDeletePhoto(uuid, kShot));
        }
        return uuid;
    }

    // "state pair_key photo_uuid" of each object, in list order.
    static std::vector<std::string> outcome(std::vector<ImportObjectT> objects) {
        cameraReconcileImport(objects);
        std::vector<std::string> states;
        for (const ImportObjectT& o : objects)
            states.push_back(qz::format("{} {} {}", o.state, o.pair_key, o.photo_uuid).str());
        return states;
    }

    String camera;
    test::TempDir originals;
};

constexpr uint8_t kJpeg = 1, kRaw = 2, kHeif = 3;

TEST_F(Reconcile, TheSameFileInAnotherFolderIsACopyAndTwiceInOneFolderIsNot) {
    EXPECT_EQ(outcome({file("100CANON", "IMG_0001.JPG", kJpeg), file("101CANON", "img_0001.jpg", kJpeg),
                       file("101CANON", "img_0001.jpg", kJpeg)}),
              (std::vector<std::string>{"new  ", "copy  ", "copy  "}));
    EXPECT_EQ(outcome({file("100CANON", "IMG_0001.JPG", kJpeg), file("100CANON", "IMG_0001.JPG", kJpeg)}),
              (std::vector<std::string>{"new  ", "new  "}));
}

TEST_F(Reconcile, ARawFileLeadsTheFirstPictureOfItsStemWithinTwoSeconds) {
    struct Case {
        std::vector<ImportObjectT> objects;
        std::vector<std::string> expected;
        const char* name;
    };
    const Case cases[] = {
        {{file("D", "IMG_1.CR3", kRaw), file("D", "IMG_1.JPG", kJpeg, kShot + 2 * kSecond)},
         {"new  ", "new D/IMG_1.CR3 "},
         "2.0 s apart"},
        {{file("D", "IMG_1.CR3", kRaw), file("D", "IMG_1.JPG", kJpeg, kShot + 2'100'000)},
         {"new  ", "new  "},
         "2.1 s apart"},
        {{file("D", "IMG_1.HIF", kHeif), file("D", "IMG_1.JPG", kJpeg), file("D", "IMG_1.CR3", kRaw)},
         {"new D/IMG_1.CR3 ", "new  ", "new  "},
         "only the first picture of the stem"},
        {{file("D", "IMG_1.HIF", kHeif), file("D", "IMG_1.JPG", kJpeg)}, {"new  ", "new  "}, "no raw file"},
        {{file("D", "IMG_1.CR3", kRaw), file("E", "IMG_1.JPG", kJpeg)}, {"new  ", "new  "}, "another folder"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(c.objects), c.expected) << c.name;
}

TEST_F(Reconcile, LibraryMatchesDecideImportedAndDeleted) {
    const String live = photo("IMG_0002.CR3");
    photo("IMG_0002.CR3", true);
    const String deleted = photo("IMG_0003.CR3", true);
    photo("CLIP0001.MOV");
    ImportObjectT stale = file("D", "IMG_0004.JPG", kJpeg);
    stale.state = "imported";
    stale.pair_key = "x";
    stale.photo_uuid = "y";
    EXPECT_EQ(outcome({file("D", "IMG_0002.JPG", kJpeg), file("D", "IMG_0003.JPG", kJpeg),
                       file("D", "CLIP0001.MOV", 0), stale}),
              (std::vector<std::string>{qz::format("imported  {}", live).str(),
                                        qz::format("deleted  {}", deleted).str(), "unsupported  ", "new  "}));
    // A live photo without its original here still holds the frame: its files deleted here (its
    // original's download stopped), the file is deleted; its original never arrived, the file is
    // new to this device, and its import goes into that photo.
    const String filesDeleted = photo("IMG_0005.CR3", false, false);
    PullWantedT want;
    want.photo_uuid = filesDeleted;
    ASSERT_TRUE(dmBeginPullWanted(want) && dmStopPullWanted(filesDeleted, kShot));
    const String neverArrived = photo("IMG_0006.CR3", false, false);
    want.photo_uuid = neverArrived;
    ASSERT_TRUE(dmBeginPullWanted(want));  // still on its way from the server
    const String lost = photo("IMG_0007.CR3");
    std::filesystem::remove(originals.path() / (lost.str() + ".orig"));  // its row names no file
    EXPECT_EQ(outcome({file("D", "IMG_0005.JPG", kJpeg), file("D", "IMG_0006.JPG", kJpeg),
                       file("D", "IMG_0007.JPG", kJpeg)}),
              (std::vector<std::string>{qz::format("deleted  {}", filesDeleted).str(),
                                        qz::format("new  {}", neverArrived).str(),
                                        qz::format("new  {}", lost).str()}));
}

}  // namespace
}  // namespace qz
