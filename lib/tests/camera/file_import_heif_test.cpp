// Phone photos imported from a folder through qzlib.h: every HEIF layout phones write becomes a
// photo with the primary's size as shown, a thumbnail and a display copy that show the primary
// upright and whole, and no size at all when the file's sizes are impossible.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_import_fixture.h"
#include "support/heif_fixtures.h"
#include "support/heif_writer.h"
#include "support/requests.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::ByteList;

// See the renditions test of the same fixtures: a wrong picture is 90 levels off or more.
constexpr int kFingerprintTolerance = 32;

void writeFile(const fs::path& path, const ByteList& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One hvc1 item coding the stream, whose ispe claims width x height.
ByteList heifWithClaimedSize(const test::HevcStream& stream, uint32_t width, uint32_t height) {
    test::HeifItem item{1, "hvc1", stream.data, false, false, {{stream.config, true}, {test::ispeBox(width, height), false}}};
    return test::writeHeif({1, {item}, {}});
}

class FileImportHeif : public test::FileImportTest {
protected:
    // Imports every file of the folder and waits until each photo has its two copies.
    void importAll(const fs::path& folder, size_t photos) {
        ASSERT_EQ(scan(folder), "done");
        ImportFilesT files;
        files.source = folder.string();
        EXPECT_EQ(request(test::requestMessage(files)), Status::Ok);
        const std::string count = std::to_string(photos);
        EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", count));
        EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'", count));
    }
    // "width x height" of the photo made of the file, or of one of its renditions.
    std::string photoSize(const std::string& name) const {
        return texts("SELECT width || 'x' || height FROM photos WHERE camera_filename = '" + name + "'");
    }
    std::string renditionSize(const std::string& name, const std::string& kind) const {
        return texts("SELECT r.width || 'x' || r.height FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid"
                     " WHERE p.camera_filename = '" + name + "' AND r.kind = '" + kind + "'");
    }
    std::string renditionPath(const std::string& name, const std::string& kind) const {
        return texts("SELECT r.path FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid"
                     " WHERE p.camera_filename = '" + name + "' AND r.kind = '" + kind + "'");
    }
};

TEST_F(FileImportHeif, PhonePhotosGetThePrimarysSizeAndCopiesThatShowIt) {
    const struct {
        const char* name;
        ByteList file;
        const char* size;
        const char* thumbnail;
    } cases[] = {
        {"ROTATED.HEIC", test::heifRotated(), "48x64", "24x32"},
        {"GRID.HEIC", test::heifGrid(), "120x100", "36x30"},
        {"OVERLAY.HEIC", test::heifOverlay(), "120x80", "120x80"},
        {"ALPHA.HEIC", test::heifWithAlpha(), "64x48", "32x24"},
        {"GAINMAP.HEIC", test::heifWithGainMap(), "64x48", "32x24"},
        {"COLLECTION.HEIC", test::heifCollection(), "64x48", "32x24"},
    };
    const fs::path folder = dir / "Phone";
    for (const auto& c : cases) writeFile(folder / c.name, c.file);
    importAll(folder, std::size(cases));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(photoSize(c.name), c.size);
        EXPECT_EQ(renditionSize(c.name, "original-thumbnail"), c.thumbnail);
        EXPECT_EQ(renditionSize(c.name, "original-display"), c.size);
        const auto primary = test::heifPrimaryPixels(c.file);
        ASSERT_TRUE(primary);
        for (const char* kind : {"original-thumbnail", "original-display"}) {
            const auto copy = test::jpegPixels(test::readBytes(renditionPath(c.name, kind)));
            ASSERT_TRUE(copy) << kind;
            EXPECT_LE(test::fingerprintDistance(test::fingerprint(copy->pixels, copy->width, copy->height),
                                                test::fingerprint(primary->pixels, primary->width, primary->height)),
                      kFingerprintTolerance)
                << kind;
        }
    }
}

// A file whose primary claims a size it cannot have records no size and decodes nothing.
TEST_F(FileImportHeif, ImpossibleSizesAreNotRecorded) {
    const std::optional<test::HevcStream> stream = test::hevcStream(test::quadrantPicture(64, 48));
    ASSERT_TRUE(stream);
    const fs::path folder = dir / "Odd";
    const struct {
        const char* name;
        uint32_t width, height;
    } cases[] = {{"ZERO.HEIC", 0, 48}, {"HUGE.HEIC", 15273920, 3024}, {"OVERSTATED.HEIC", 128, 96}};
    for (const auto& c : cases) writeFile(folder / c.name, heifWithClaimedSize(*stream, c.width, c.height));
    ASSERT_EQ(scan(folder), "done");
    ImportFilesT files;
    files.source = folder.string();
    EXPECT_EQ(request(test::requestMessage(files)), Status::Ok);
    // The rendition worker takes its jobs in order: once a later photo has its copies, every job
    // for the files above has run.
    writeFile(dir / "Later" / "LATER.HEIC", test::heifRotated());
    importAll(dir / "Later", 1);
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), "4");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(photoSize(c.name), "0x0");
        EXPECT_EQ(renditionSize(c.name, "original-thumbnail"), "");
        EXPECT_EQ(renditionSize(c.name, "original-display"), "");
    }
}

}  // namespace
}  // namespace qz
