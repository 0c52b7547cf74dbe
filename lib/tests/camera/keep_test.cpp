// Keeping a photo's files in a temporary photo folder over a real library: names and rows of
// originals, previews and referenced files, a write that fails, camera names that try to leave
// the folder, display copies asked for, and photos filed into a session with its tags.
#include <gtest/gtest.h>

#include <filesystem>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_keep.h"
#include "core/qzcore_sha256.h"
#include "core/qzcore_text.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_tags.h"
#include "support/dm_fixture.h"
#include "support/image_builders.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Text after the last dash, so 0190b6c4-51e2-7d0a-9f4e-3c8d2a71b5e0 gives 3c8d2a71b5e0. Without a
// dash, rfind answers npos, npos + 1 wraps to 0, and the whole text comes back.
std::string lastGroup(const String& uuid) {
    const std::string_view text = uuid.view();
    return std::string(text.substr(text.rfind('-') + 1));
}

// Each test starts with an open camera context on an empty temporary photo folder, and one camera
// with one photo in the library.
class CameraKeep : public test::DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        cameraOpen(String(photos.str()), "node");
        cameraUuid = newCamera();
        photoUuid = newPhoto(cameraUuid);
        // Only the expected path is worked out here; the directory is not created, which lets a
        // test put something else in its place.
        folder = photos.path() / ("CAM_" + lastGroup(cameraUuid));
    }
    void TearDown() override {
        // Runs before the base fixture's teardown, the reverse of SetUp. Some tests have already
        // closed the context themselves, so a second close has to be harmless.
        cameraClose();
        DmTest::TearDown();
    }
    CameraKeptFile file(const char* name, bool original = true) const {
        // The 2 is the format a test reads back from the row, and 7 is a fallback width that must
        // not win over the size found in the bytes.
        return CameraKeptFile{photoUuid, cameraUuid, name, Bytes(nef.data(), nef.size()), original, 2, 7, 5,
                              String(sha256Hex(nef)), String()};
    }
    // Regular files only, so an empty camera folder does not count. Sorted because directory
    // iteration has no fixed order, and tests compare the whole list.
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        if (fs::exists(photos.path()))
            for (const auto& entry : fs::recursive_directory_iterator(photos.path()))
                if (entry.is_regular_file())
                    found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    test::TempDir photos;
    const std::vector<uint8_t> nef = test::fixture("raw-nikon.nef");
    String cameraUuid;
    String photoUuid;
    fs::path folder;
};

TEST_F(CameraKeep, AnOriginalIsWrittenUnderThePhotosNameAndRecorded) {
    ASSERT_TRUE(cameraKeepFile(file("DSC_0042.NEF"), String(photos.str()), 4));
    // The library's first photo gets number 1, padded to six digits, and the camera's upper-case
    // NEF becomes lower-case.
    const fs::path path = folder / ("TB_000001-" + lastGroup(photoUuid) + ".nef");
    EXPECT_EQ(files(), std::vector<fs::path>{path});
    EXPECT_EQ(test::readBytes(path), nef);
    const std::vector<RenditionT> renditions = dmGetRenditions(photoUuid);
    ASSERT_EQ(renditions.size(), 1u);
    EXPECT_EQ(renditions[0].kind, "original");
    EXPECT_EQ(renditions[0].path, path.string());
    EXPECT_EQ(renditions[0].format, 2);
    EXPECT_EQ(renditions[0].content_hash, sha256Hex(nef));
    EXPECT_EQ(renditions[0].camera_filename, "DSC_0042.NEF");
    EXPECT_EQ(renditions[0].byte_size, static_cast<int64_t>(nef.size()));
    EXPECT_FALSE(renditions[0].referenced);
    const std::optional<PhotoT> photo = dmGetPhoto(photoUuid);
    EXPECT_NE(photo->width, 0u);  // from the bytes, not the fallback
    EXPECT_NE(photo->width, 7u);
    EXPECT_EQ(delivered().back(), "RenditionAdded Renditions 0");
}

TEST_F(CameraKeep, APreviewKeepsItsOwnExtensionAndLeavesThePhotoSizeAlone) {
    const std::vector<uint8_t> jpeg = test::fixture("plain.jpg");
    CameraKeptFile preview = file("DSC_0042.JPG", false);
    // The helper fills in the raw file's bytes, so a preview needs its own.
    preview.bytes = Bytes(jpeg.data(), jpeg.size());
    ASSERT_TRUE(cameraKeepFile(preview, String(photos.str()), 4));
    EXPECT_EQ(files(), std::vector<fs::path>{folder / ("TB_000001-" + lastGroup(photoUuid) + "-preview.jpg")});
    EXPECT_EQ(dmGetRenditions(photoUuid).at(0).kind, "original-preview");
    // The JPEG has a size of its own, yet the photo's width stays at 0: only an original sets it.
    EXPECT_EQ(dmGetPhoto(photoUuid)->width, 0u);
}

TEST_F(CameraKeep, AFileKeptInPlaceIsReferencedAndNotWritten) {
    CameraKeptFile inPlace = file("DSC_0042.NEF");
    inPlace.keepInPlacePath = "/somewhere/else/DSC_0042.NEF";
    ASSERT_TRUE(cameraKeepFile(inPlace, String(photos.str()), 0));
    EXPECT_TRUE(files().empty());
    const RenditionT rendition = dmGetRenditions(photoUuid).at(0);
    EXPECT_EQ(rendition.path, "/somewhere/else/DSC_0042.NEF");
    EXPECT_TRUE(rendition.referenced);
}

// The extension is what follows the last dot, lower-cased. For "x.nef/../../up" that is "/up",
// whose slash turns into an underscore; for ".." and "a." nothing follows, so bin stands in.
TEST_F(CameraKeep, NamesFromTheCameraNeverLeaveTheCameraFolder) {
    const struct {
        const char* name;
        const char* extension;
    } cases[] = {{"../../evil.NEF", "nef"}, {"x.nef/../../up", "_up"}, {"..", "bin"}, {"a.", "bin"}};
    for (const auto& c : cases) {
        CameraKeptFile hostile = file(c.name);
        // A fresh photo per case keeps the file names apart and makes row 0 the row of this case.
        hostile.photoUuid = newPhoto(cameraUuid);
        ASSERT_TRUE(cameraKeepFile(hostile, String(photos.str()), 0)) << c.name;
        const fs::path kept = pathFromUtf8(dmGetRenditions(hostile.photoUuid).at(0).path.view());
        EXPECT_EQ(kept.parent_path(), folder) << c.name;
        EXPECT_EQ(kept.extension().string(), std::string(".") + c.extension) << c.name;
    }
    // Checks the disk as well as the rows, since a stray file elsewhere under the photo folder
    // would not show in a row's path.
    for (const fs::path& path : files())
        EXPECT_EQ(path.parent_path(), folder);
}

TEST_F(CameraKeep, AWriteThatFailsLeavesNoFileAndNoRow) {
    // A regular file holds the folder's name, so no directory can be made there and the write must
    // fail.
    test::writeFile(folder, "a file where the camera folder should be");
    EXPECT_FALSE(cameraKeepFile(file("DSC_0042.NEF"), String(photos.str()), 4));
    EXPECT_TRUE(log.contains("[WARNING] camera 4: could not write photo to \""));
    // The one file found is the blocking file itself.
    EXPECT_EQ(files(), std::vector<fs::path>{folder});
    EXPECT_TRUE(dmGetRenditions(photoUuid).empty());
}

TEST_F(CameraKeep, AFileOfAPhotoWithoutARowIsNumberedZero) {
    CameraKeptFile orphan = file("DSC_0042.NEF");
    orphan.photoUuid = "0190b6c4-51e2-7d0a-9f4e-3c8d2a71b5e0";
    ASSERT_TRUE(cameraKeepFile(orphan, String(photos.str()), 0));
    EXPECT_EQ(files(), std::vector<fs::path>{folder / "TB_000000-3c8d2a71b5e0.nef"});
}

TEST_F(CameraKeep, DerivedCopiesAreNamedForThePhotoAndMadeByTheWorker) {
    ASSERT_TRUE(cameraDeriveRenditions(photoUuid, cameraUuid, String(photos.str()), 4, Bytes(nef.data(), nef.size())));
    // Closing lets the worker finish the queued copies; listing the files earlier would race with
    // it.
    cameraClose();
    const std::string stem = "TB_000001-" + lastGroup(photoUuid);
    EXPECT_EQ(files(), (std::vector<fs::path>{folder / (stem + "-display.jpg"), folder / (stem + "-thumbnail.jpg")}));
}

TEST_F(CameraKeep, ADisplayCopyIsDerivedOnlyFromAStoredOriginal) {
    EXPECT_FALSE(cameraDeriveDisplay(photoUuid));  // no original row
    const fs::path elsewhere = photos.path() / "elsewhere.nef";
    // Real raw bytes are needed at the referenced path, because the display copy is made from
    // them.
    test::writeFile(elsewhere, std::string(nef.begin(), nef.end()));
    CameraKeptFile inPlace = file("DSC_0042.NEF");
    inPlace.keepInPlacePath = String(elsewhere.string());
    ASSERT_TRUE(cameraKeepFile(inPlace, String(photos.str()), 0));
    EXPECT_TRUE(cameraDeriveDisplay(photoUuid));
    cameraClose();
    const fs::path display = folder / ("TB_000001-" + lastGroup(photoUuid) + "-display.jpg");
    EXPECT_TRUE(fs::exists(display));
    // The close above ended the worker, so the context is opened again before the second request.
    cameraOpen(String(photos.str()), "node");
    const size_t rows = dmGetRenditions(photoUuid).size();
    EXPECT_TRUE(cameraDeriveDisplay(photoUuid));  // already there: nothing queued
    cameraClose();
    // Both requests answer true, so the unchanged row count is what shows that the second added
    // nothing.
    EXPECT_EQ(dmGetRenditions(photoUuid).size(), rows);
}

TEST_F(CameraKeep, APhotoFiledIntoASessionTakesItsTags) {
    CaptureSessionT session;
    session.name = "Studio";
    const String sessionUuid = dmInsertSession(session).value_or(String());
    // The photo is never tagged directly, so the tag read back at the end can only have come from
    // the session.
    ASSERT_TRUE(dmAddTag(TagTarget::Session, sessionUuid, "portrait", 10));
    cameraFileInSession(photoUuid, sessionUuid, 20);
    EXPECT_EQ(dmGetPhotoSession(photoUuid)->session_uuid, sessionUuid);
    EXPECT_EQ(dmGetTags(TagTarget::Photo, photoUuid), std::vector<String>{"portrait"});
}

}  // namespace
}  // namespace qz
