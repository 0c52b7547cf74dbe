// Camera JPEGs imported from a folder through qzlib.h, copied or kept in place: every photo gets an
// upright thumbnail of at most 320 pixels, also when the file embeds none, while the photo keeps
// the size its file records; a display copy is made from the original when it is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "camera/qzimage_codecs.h"
#include "support/camera_jpeg.h"
#include "support/file_import_fixture.h"
#include "support/heif_fixtures.h"
#include "support/requests.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class FileImportCopies : public test::FileImportTest, public testing::WithParamInterface<bool> {
protected:
    // "width x height" of the photo made of the file, or of one of its renditions.
    std::string photoSize(const std::string& name) const {
        return texts("SELECT width || 'x' || height FROM photos WHERE camera_filename = '" + name + "'");
    }
    // A column of the photo's rendition of that kind ("path", or "size" for "width x height").
    std::string rendition(const std::string& name, const std::string& kind, const std::string& column) const {
        const std::string expression = column == "size" ? "r.width || 'x' || r.height" : "r." + column;
        return texts("SELECT " + expression + " FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid"
                     " WHERE p.camera_filename = '" + name + "' AND r.kind = '" + kind + "'");
    }
};

TEST_P(FileImportCopies, EveryPhotoGetsAnUprightThumbnailAndADisplayCopyWhenAsked) {
    const bool reference = GetParam();
    const test::Picture picture = test::quadrantPicture(2048, 1536);
    const Bytes smallThumbnail = jpegEncodeRgb(test::quadrantPicture(160, 120).pixels, 160, 120, 90);
    const struct {
        const char* name;
        Bytes file;
        const char* thumbnail;  // as recorded and as the file decodes
        const char* display;
    } cases[] = {
        {"PLAIN.JPG", jpegEncodeRgb(picture.pixels, 2048, 1536, 85), "320x240", "1620x1215"},
        {"PORTRAIT.JPG", test::exifJpeg(picture.pixels, 2048, 1536, 6, {}), "240x320", "1215x1620"},
        {"EMBEDDED.JPG", test::exifJpeg(picture.pixels, 2048, 1536, 8, smallThumbnail), "120x160", "1215x1620"},
    };
    const fs::path folder = dir / "Card";
    for (const auto& c : cases)
        writeFile(folder / c.name, c.file);
    ASSERT_EQ(scan(folder), "done");
    ImportFilesT files;
    files.source = folder.string();
    files.reference = reference;
    ASSERT_EQ(request(test::requestMessage(files)), Status::Ok);
    ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "3"));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(photoSize(c.name), "2048x1536");  // as the file records it
        const std::string thumbnail = rendition(c.name, "original-thumbnail", "path");
        EXPECT_EQ(rendition(c.name, "original-thumbnail", "size"), c.thumbnail);
        const std::optional<JpegPixels> decoded = jpegDecodeRgb(test::readBytes(thumbnail));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::to_string(decoded->width) + "x" + std::to_string(decoded->height), c.thumbnail);
    }
    // A JPEG's display copy waits for a page to show the photo; asked for, it comes from the original.
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'"), "0");
    RequestDisplayT ask;
    ask.uuid = texts("SELECT uuid FROM photos WHERE camera_filename = 'PORTRAIT.JPG'");
    ask.patience = 120;
    ASSERT_EQ(request(test::requestMessage(ask)), Status::Ok);
    ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM photo_histograms", "1"));
    EXPECT_EQ(rendition("PORTRAIT.JPG", "original-display", "size"), "1215x1620");
}

INSTANTIATE_TEST_SUITE_P(, FileImportCopies, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "KeptInPlace" : "Copied"; });

}  // namespace
}  // namespace qz
