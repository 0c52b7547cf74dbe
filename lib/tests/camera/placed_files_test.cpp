// Files noted as being placed whose step a kill cut short, settled at the next open: a frame's
// file whole on disk is kept as its photo, one not whole goes; an import's copy goes while its
// source stands and is kept once the source is gone; a rendition and a deleted photo's files that
// no row names go; a file a row names stays; a file for a photo that stands is kept only as the
// kind the photo lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_keep.h"
#include "camera/qzcamera_placing.h"
#include "camera/qzcamera_unfinished.h"
#include "core/qzcore_sha256.h"
#include "core/qzcore_text.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "support/dm_fixture.h"
#include "support/image_builders.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

enum class Lying { Whole, Torn, Nowhere };

struct PlacedCase {
    const char* name;
    bool frame;          // a frame (nothing else holds it); else an import copy
    bool sourceStands;   // an import copy's source is still there
    Lying lying;         // what lies at its staged name
    bool adopted;        // kept as its photo
};

constexpr PlacedCase kPlacedCases[] = {
    {"FrameWhole", true, false, Lying::Whole, true},
    {"FrameTorn", true, false, Lying::Torn, false},
    {"FrameNeverWritten", true, false, Lying::Nowhere, false},
    {"CopyWhoseSourceStands", false, true, Lying::Whole, false},
    {"CopyWhoseSourceIsGone", false, false, Lying::Whole, true},
};

class PlacedFilesTest : public test::DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        cameraSetUnfinishedFolder(journal());
        cameraOpen(String(photos.str()), "node");
        cameraUuid = newCamera();
    }
    void TearDown() override {
        cameraClose();
        cameraSetUnfinishedFolder({});
        DmTest::TearDown();
    }
    fs::path journal() const { return dir / "unfinished"; }

    // Writes the note as a step does, and leaves it as a kill would.
    void noteAsKilled(std::span<const CameraPlacedFile> files) {
        const fs::path kept = dir / "kept-notes";
        {
            CameraPlacingNote note;
            ASSERT_TRUE(note.write(files, false));
            fs::copy(journal(), kept, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
        fs::copy(kept, journal(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    size_t filesIn(const fs::path& folder) const {
        size_t count = 0;
        if (fs::exists(folder))
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                count += entry.is_regular_file() ? 1 : 0;
        return count;
    }

    test::TempDir photos;
    String cameraUuid;
    const test::ByteList jpeg = test::fixture("exif.jpg");
};

class PlacedFiles : public PlacedFilesTest, public testing::WithParamInterface<PlacedCase> {};

TEST_P(PlacedFiles, AreKeptAsTheirPhotosOrGoAtTheNextOpen) {
    const PlacedCase& c = GetParam();
    const fs::path folder = photos.path() / "CAM_1";
    fs::create_directories(folder);
    const fs::path source = dir / "Card" / "IMG_1.JPG";
    fs::create_directories(source.parent_path());
    if (c.sourceStands)
        std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                      static_cast<std::streamsize>(jpeg.size()));
    CameraPlacedFile placed{.path = folder / "TB_000001-abc.jpg", .staged = folder / "TB_incoming-abc.part"};
    if (!c.frame)
        placed.source = source;
    placed.photo.uuid = "0190b6c4-51e2-7d0a-9f4e-3c8d2a71b5e0";
    placed.photo.camera_uuid = cameraUuid;
    placed.photo.camera_filename = "IMG_1.JPG";
    placed.photo.captured_at = placed.photo.recorded_at = 5;
    placed.file.name = "IMG_1.JPG";
    placed.file.cameraUuid = cameraUuid;
    placed.file.photoUuid = placed.photo.uuid;
    placed.file.contentHash = String(sha256Hex(jpeg));
    if (c.lying != Lying::Nowhere) {
        test::ByteList bytes = jpeg;
        if (c.lying == Lying::Torn)
            bytes.resize(bytes.size() / 2);
        std::ofstream(placed.staged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    }
    noteAsKilled(std::span(&placed, 1));

    EXPECT_EQ(cameraSettlePlacedFiles(String(photos.str())), c.adopted ? 1u : 0u);
    const std::optional<PhotoT> photo = dmGetPhoto(placed.photo.uuid);
    EXPECT_EQ(photo.has_value(), c.adopted);
    if (c.adopted) {
        const std::vector<RenditionT> renditions = dmGetRenditions(placed.photo.uuid);
        ASSERT_EQ(renditions.size(), 1u);
        EXPECT_EQ(renditions[0].kind, "original");
        EXPECT_EQ(sha256Hex(test::readBytes(pathFromUtf8(renditions[0].path.view()))), sha256Hex(jpeg));
        EXPECT_GE(photo->seqnum, 1);
    }
    // Only the kept file stays in the photo folder, and no note.
    EXPECT_EQ(filesIn(photos.path()), c.adopted ? 1u : 0u);
    EXPECT_TRUE(fs::is_empty(journal()));
}

INSTANTIATE_TEST_SUITE_P(Each, PlacedFiles, testing::ValuesIn(kPlacedCases),
                         [](const auto& each) { return std::string(each.param.name); });

// A rendition and a deleted photo's files no row names go; a file a row names stays, also when a
// note names it.
TEST_F(PlacedFiles, FilesNoRowNamesGoAndNamedOnesStay) {
    const fs::path folder = photos.path() / "CAM_1";
    fs::create_directories(folder);
    const String photoUuid = newPhoto(cameraUuid);
    CameraKeptFile kept{photoUuid, cameraUuid, "IMG_2.JPG", Bytes(jpeg.data(), jpeg.size()), true, 1, 0, 0,
                        String(sha256Hex(jpeg)), String()};
    ASSERT_TRUE(cameraKeepFile(kept, String(photos.str()), 0));
    const fs::path named = pathFromUtf8(dmGetRenditions(photoUuid).at(0).path.view());
    const fs::path thumbnail = folder / "TB_000009-def-thumbnail.jpg";
    const fs::path deleted = folder / "TB_000010-fed.jpg";
    for (const fs::path& path : {thumbnail, deleted})
        std::ofstream(path) << "bytes";
    const std::vector<CameraPlacedFile> files{{.path = named}, {.path = thumbnail}, {.path = deleted}};
    noteAsKilled(files);

    EXPECT_EQ(cameraSettlePlacedFiles(String(photos.str())), 0u);
    EXPECT_TRUE(fs::exists(named));
    EXPECT_FALSE(fs::exists(thumbnail));
    EXPECT_FALSE(fs::exists(deleted));
    EXPECT_TRUE(fs::is_empty(journal()));
}

struct StandingCase {
    const char* name;
    bool original;  // the noted file is an original, else its camera's preview
    bool adopted;   // kept as the photo's
};

constexpr StandingCase kStandingCases[] = {
    {"PreviewBesideItsOriginal", false, true},
    {"SecondOriginal", true, false},
};

class PlacedIntoStandingPhoto : public PlacedFilesTest, public testing::WithParamInterface<StandingCase> {};

// A photo that stands with its original, and a file placed whole for it as a kill came: a preview
// is kept as the photo's preview; another original is a copy of what the photo holds and goes.
TEST_P(PlacedIntoStandingPhoto, IsKeptOnlyAsTheKindThePhotoLacks) {
    const StandingCase& c = GetParam();
    const String photoUuid = newPhoto(cameraUuid);
    const CameraKeptFile original{photoUuid, cameraUuid, "IMG_3.JPG", Bytes(jpeg.data(), jpeg.size()), true, 1, 0, 0,
                                  String(sha256Hex(jpeg)), String()};
    ASSERT_TRUE(cameraKeepFile(original, String(photos.str()), 0));
    CameraPlacedFile placed;
    placed.file = original;
    placed.file.bytes = Bytes();
    placed.file.name = "IMG_3.HEIC";  // a name of its own, whatever its kind
    placed.file.original = c.original;
    placed.photo.uuid = photoUuid;
    placed.photo.camera_uuid = cameraUuid;
    placed.path = cameraKeptFilePath(placed.file, String(photos.str()));
    placed.staged = placed.path;
    placed.staged += ".part";
    std::ofstream(placed.path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                       static_cast<std::streamsize>(jpeg.size()));
    noteAsKilled(std::span(&placed, 1));

    cameraSettlePlacedFiles(String(photos.str()));
    size_t originals = 0;
    size_t previews = 0;
    for (const RenditionT& rendition : dmGetRenditions(photoUuid)) {
        originals += rendition.kind == "original" ? 1 : 0;
        previews += rendition.kind == "original-preview" ? 1 : 0;
        EXPECT_TRUE(fs::exists(pathFromUtf8(rendition.path.view()))) << rendition.path.view();
    }
    EXPECT_EQ(originals, 1u);
    EXPECT_EQ(previews, c.adopted ? 1u : 0u);
    EXPECT_EQ(filesIn(photos.path()), c.adopted ? 2u : 1u);
    EXPECT_TRUE(fs::is_empty(journal()));
}

INSTANTIATE_TEST_SUITE_P(Each, PlacedIntoStandingPhoto, testing::ValuesIn(kStandingCases),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace qz
