// A frame placed whole as a kill came, its note left in the journal folder, and the next start made
// without the photo folder's disk, through qzlib.h: the note waits, through that start and its
// close, and the start after the disk is back keeps the frame as its photo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera/qzcamera_naming.h"
#include "camera/qzcamera_placing.h"
#include "camera/qzcamera_unfinished.h"
#include "core/qzcore_format.h"
#include "core/qzcore_sha256.h"
#include "core/qzcore_uuid.h"
#include "support/file_import_fixture.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

class PlacedWhileAway : public FileImportTest {
protected:
    void SetUp() override {
        transportFlags = 2;  // a virtual camera, whose folder the photo folder holds
        FileImportTest::SetUp();
    }

    fs::path journal() const { return dataFolder / "unfinished"; }
    size_t notes() const {
        size_t count = 0;
        std::error_code error;
        for (auto entry = fs::directory_iterator(journal(), error); !error && entry != fs::directory_iterator();
             entry.increment(error))
            count += cameraIsPlacingNote(entry->path()) ? 1 : 0;
        return count;
    }
};

TEST_F(PlacedWhileAway, AFrameNotedAsAKillCameWaitsForThePhotoFolderAndIsKeptOnceItIsBack) {
    const uint32_t camera = attachedCamera();
    ASSERT_NE(camera, 0u);
    injectFrame(camera);
    ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "1"));
    const std::string cameraUuid = texts("SELECT uuid FROM cameras");
    close();

    // The frame's file whole at its temporary name, and its note, as a kill left them.
    const std::vector<uint8_t> jpeg = [] {
        std::ifstream in(fs::path(QZ_TEST_DATA_DIR) / "exif.jpg", std::ios::binary);
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }();
    const String photoUuid = uuidV7();
    const fs::path folder = photoFolder / cameraDirName(String(cameraUuid)).str();
    CameraPlacedFile placed{.path = folder / "TB_000002-placed.jpg",
                            .staged = folder / format("TB_incoming-{}.part", photoUuid).str()};
    placed.photo.uuid = photoUuid;
    placed.photo.camera_uuid = String(cameraUuid);
    placed.photo.camera_filename = "IMG_0002.JPG";
    placed.photo.captured_at = placed.photo.recorded_at = 5;
    placed.file.photoUuid = photoUuid;
    placed.file.cameraUuid = String(cameraUuid);
    placed.file.name = "IMG_0002.JPG";
    placed.file.format = 1;
    placed.file.contentHash = String(sha256Hex(jpeg));
    std::ofstream(placed.staged, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                         static_cast<std::streamsize>(jpeg.size()));
    const fs::path left = dir / "left-notes";
    cameraSetUnfinishedFolder(journal());
    {
        CameraPlacingNote note;
        ASSERT_TRUE(note.write(std::span(&placed, 1), true));
        fs::copy(journal(), left, fs::copy_options::recursive);
    }
    cameraSetUnfinishedFolder({});
    fs::copy(left, journal(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_EQ(notes(), 1u);

    // Started without the photo folder's disk (its folder renamed away): the note stays.
    const fs::path away = dir / "Away";
    fs::rename(photoFolder, away);
    open(photoFolder);
    EXPECT_TRUE(waitUntil([&] { return photoFolderSaid(photoFolder) == std::vector{FolderProblem::Missing}; }));
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos WHERE uuid = '" + photoUuid.str() + "'"), "0");
    close();
    EXPECT_EQ(notes(), 1u) << "the note went while the photo folder was away";

    // Started with it back: the frame is kept as its photo, under its number, and the note goes.
    fs::rename(away, photoFolder);
    open(photoFolder);
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original' AND photo_uuid = '" +
                                photoUuid.str() + "'",
                            "1"));
    const std::string kept =
        texts("SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + photoUuid.str() + "'");
    EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_FALSE(fs::exists(placed.staged));
    // The kill's note is gone; the worker notes the photo's thumbnail while it makes it.
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" +
                                photoUuid.str() + "'",
                            "1"));
    EXPECT_TRUE(waitUntil([&] { return notes() == 0; })) << notes();
}

}  // namespace
}  // namespace qz::test
