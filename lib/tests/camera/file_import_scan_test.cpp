// Folder and card-reader scanning through qzlib.h: real files in real folders are listed with
// repaired names, their cameras and capture times, reconciled, and never from outside the source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/file_import_fixture.h"
#include "support/requests.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// The listing keeps times in whole microseconds, so an hour is 3600 * 1'000'000 = 3'600'000'000,
// which needs a 64-bit type.
constexpr int64_t kMicros = 1'000'000;
constexpr int64_t kHourMicros = 3600 * kMicros;

// A UTC time as microseconds since the Unix epoch.
int64_t utcMicros(int year, int month, int day, int hour, int minute, int second) {
    // struct tm counts years from 1900 and months from 0, so May 2024 goes in as 124 and 4.
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC whatever TZ says. mktime would apply the zone FileScanInZone
    // sets and move each expected time by five hours.
    return static_cast<int64_t>(timegm(&parts)) * kMicros;
}

void writeText(const fs::path& path, const std::string& text) {
    // The parent folders are made first because an ofstream does not create them; folders that
    // already exist are left as they are.
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the size and
    // modification time are settled on return. The rescan test sets the time back right afterwards
    // and depends on that.
    std::ofstream(path, std::ios::binary) << text;
}

class FileScan : public test::FileImportTest {
protected:
    // "key folder filename format state pair_key", one per object, by key.
    std::string listing(const fs::path& source) const {
        // The expected texts show rows joined by '|' and no rows as an empty text. An empty folder
        // leaves two spaces in a row, and an empty pair_key leaves a trailing space.
        return texts("SELECT key || ' ' || folder || ' ' || filename || ' ' || format || ' ' || state || ' ' ||"
                     " pair_key FROM import_objects WHERE source = '" +
                     source.string() + "' ORDER BY key");
    }
    // The expression goes into the SELECT as SQL, so callers can join columns or compare them; a
    // comparison comes back as "1" or "0".
    std::string column(const fs::path& source, const std::string& key, const std::string& expression) const {
        return texts("SELECT " + expression + " FROM import_objects WHERE source = '" + source.string() +
                     "' AND key = '" + key + "'");
    }
    // "make/model" of the object's camera.
    std::string cameraOf(const fs::path& source, const std::string& key) const {
        // Both joins are inner joins: an object without a registered camera gives no row, so the
        // answer is empty rather than a partial name.
        return texts("SELECT m.make || '/' || m.model FROM import_objects o JOIN cameras c ON c.uuid = o.camera_uuid"
                     " JOIN camera_models m ON m.id = c.model_id WHERE o.source = '" +
                     source.string() + "' AND o.key = '" + key + "'");
    }
};

// The core runs in the zone UTC-5 (set before it opens and restored after it closed, while no
// thread of it runs), so local wall-clock times are told apart from UTC.
class FileScanInZone : public FileScan {
protected:
    void SetUp() override {
        const char* before = std::getenv("TZ");
        // The value is copied because setenv may invalidate the pointer getenv returned.
        m_zoneBefore = before ? std::optional<std::string>(before) : std::nullopt;
        // "EST5" is a POSIX zone five hours behind UTC without a daylight-saving rule, so the May
        // and November pictures get the same offset.
        setenv("TZ", "EST5", 1);
        // tzset makes the C library take up the new TZ before the core starts converting times.
        tzset();
        FileScan::SetUp();
    }
    void TearDown() override {
        FileScan::TearDown();
        // An unset TZ means the system's own zone and an empty one means UTC, so the two are put
        // back differently.
        if (m_zoneBefore)
            setenv("TZ", m_zoneBefore->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set before the test.
    std::optional<std::string> m_zoneBefore;
};

TEST_F(FileScanInZone, AFolderTreeIsListedWithRepairedNamesCamerasAndCaptureTimes) {
    const fs::path source = dir / "Shoot";
    copyFixture("exif.jpg", source / "exif.jpg");
    // The NEF and the JPG below share a folder and a stem, which is what the listing pairs: the
    // JPG's pair_key names the NEF, while the NEF's own stays empty.
    copyFixture("raw-nikon.nef", source / "Trip" / "Day 1" / "DSC_0042.NEF");
    copyFixture("nikon.jpg", source / "Trip" / "Day 1" / "DSC_0042.JPG");
    copyFixture("plain.jpg", source / "plain.jpg");
    // The byte 0xFF cannot occur in UTF-8; key and filename show it as U+FFFD, the bytes EF BF BD.
    copyFixture("plain.jpg", source / "bad\xff.jpg");
    // Neither a dot file nor a file in a dot folder may show up, although both are good JPEGs.
    copyFixture("exif.jpg", source / ".hidden.jpg");
    copyFixture("exif.jpg", source / ".cache" / "inside.jpg");
    // The text file is left out altogether, while the movie below is listed with format 0 as
    // "unsupported".
    writeText(source / "notes.txt", "not a photo");
    writeText(source / "CLIP0001.MOV", "a movie");

    EXPECT_EQ(scan(source), "done");
    // Keys sort by byte value, so the capitals of "CLIP0001" and "Trip" come before "bad".
    EXPECT_EQ(listing(source),
              "CLIP0001.MOV  CLIP0001.MOV 0 unsupported |"
              "Trip/Day 1/DSC_0042.JPG Trip/Day 1 DSC_0042.JPG 1 new Trip/Day 1/DSC_0042.NEF|"
              "Trip/Day 1/DSC_0042.NEF Trip/Day 1 DSC_0042.NEF 2 new |"
              "bad\xEF\xBF\xBD.jpg  bad\xEF\xBF\xBD.jpg 1 new |"
              "exif.jpg  exif.jpg 1 new |"
              "plain.jpg  plain.jpg 1 new ");
    // Nine files were written; without notes.txt and the two hidden ones, six objects remain, the
    // movie among them.
    EXPECT_EQ(texts("SELECT kind || ' ' || state || ' ' || objects || ' ' || kept FROM import_sources"),
              "folder done 6 1");
    EXPECT_EQ(logged("import: " + source.string() + " holds 6 files"), 1u);

    // An EXIF offset wins; a time without one is this computer's local time.
    EXPECT_EQ(column(source, "exif.jpg", "captured_at"), std::to_string(utcMicros(2024, 5, 17, 12, 3, 22) + 42'000));
    // 09:15:40 on a clock five hours behind UTC is 14:15:40 UTC, so the hours are added.
    const int64_t localShot = utcMicros(2023, 11, 2, 9, 15, 40) + 5 * kHourMicros;
    EXPECT_EQ(column(source, "Trip/Day 1/DSC_0042.JPG", "captured_at"), std::to_string(localShot));
    // The NEF's sub-second text is "5", a decimal fraction: half a second, not 5 milliseconds.
    EXPECT_EQ(column(source, "Trip/Day 1/DSC_0042.NEF", "captured_at"), std::to_string(localShot + kMicros / 2));
    EXPECT_EQ(column(source, "exif.jpg", "width || 'x' || height"), "320x240");

    // Known makers are registered under their own spelling; a file without EXIF under "Unknown".
    EXPECT_EQ(cameraOf(source, "Trip/Day 1/DSC_0042.NEF"), "Nikon Corporation/Z 6");
    // Both files name the same model and serial number, so they must share one camera. The check
    // above has already shown that the NEF's camera is not empty.
    EXPECT_EQ(column(source, "Trip/Day 1/DSC_0042.JPG", "camera_uuid"),
              column(source, "Trip/Day 1/DSC_0042.NEF", "camera_uuid"));
    EXPECT_EQ(cameraOf(source, "exif.jpg"), "Tambri Test/TB-1");
    EXPECT_EQ(cameraOf(source, "plain.jpg"), "Unknown/Unknown camera");
    // Without a capture time the modification time stands in; the second condition keeps two zeros
    // from passing as equal.
    EXPECT_EQ(column(source, "plain.jpg", "captured_at = modified_at AND modified_at > 0"), "1");
    // ".1" is an empty camera_uuid, the dot and a true comparison. A NULL uuid would turn the
    // whole text into NULL.
    EXPECT_EQ(column(source, "CLIP0001.MOV", "camera_uuid || '.' || (captured_at = modified_at)"), ".1");
}

TEST_F(FileScan, ACardIsListedFromItsDcimFolderWithKeysUnderTheCard) {
    const fs::path card = dir / "EOS_DIGITAL";
    copyFixture("canon.jpg", card / "DCIM" / "100CANON" / "IMG_0001.JPG");
    copyFixture("exif.jpg", card / "MISC" / "other.jpg");
    EXPECT_EQ(scan(card, true), "done");
    // MISC/other.jpg is missing because the DCIM folder limits the walk, yet keys still start at
    // the card's root and so include "DCIM/".
    EXPECT_EQ(listing(card), "DCIM/100CANON/IMG_0001.JPG DCIM/100CANON IMG_0001.JPG 1 new ");
    EXPECT_EQ(texts("SELECT kind || ' ' || kept FROM import_sources"), "card 0");
    EXPECT_EQ(cameraOf(card, "DCIM/100CANON/IMG_0001.JPG"), "Canon.Inc/Canon EOS R7");

    // Without a "DCIM" folder the card is listed from its root.
    fs::remove_all(card / "DCIM");
    EXPECT_EQ(scan(card, true), "done");
    // The new listing also replaces the old one: the object under DCIM is gone.
    EXPECT_EQ(listing(card), "MISC/other.jpg MISC other.jpg 1 new ");
}

TEST_F(FileScan, SourcesThatAreNoFolderOrLieInThePhotoFolderAreUnsupported) {
    copyFixture("exif.jpg", photoFolder / "CAM_x" / "a.jpg");
    copyFixture("exif.jpg", dir / "lone.jpg");
    fs::create_directories(dir / "real");
    // The link's own path lies outside the photo folder and its target inside, so comparing the
    // paths as written would let it through.
    fs::create_symlink(photoFolder / "CAM_x", dir / "real" / "link");
    const fs::path cases[] = {photoFolder, photoFolder / "CAM_x", dir / "lone.jpg", dir / "missing",
                              dir / "real" / "link"};
    for (const fs::path& source : cases) {
        EXPECT_EQ(scan(source), "unsupported") << source;
        EXPECT_EQ(listing(source), "") << source;
    }
    // A folder that was listed and is gone loses its objects, without the INFO line.
    const fs::path gone = dir / "gone";
    copyFixture("exif.jpg", gone / "a.jpg");
    EXPECT_EQ(scan(gone), "done");
    fs::remove_all(gone);
    EXPECT_EQ(scan(gone), "unsupported");
    EXPECT_EQ(listing(gone), "");
    // The one line comes from the first scan of "gone"; none of the unsupported scans may add
    // another.
    EXPECT_EQ(logged(" holds "), 1u);
}

TEST_F(FileScan, APhotoFolderInsideTheSourceIsNotEntered) {
    const fs::path source = dir.path();  // holds the photo folder
    copyFixture("exif.jpg", photoFolder / "CAM_x" / "TB_000001.jpg");
    copyFixture("exif.jpg", dir / "Import" / "a.jpg");
    EXPECT_EQ(scan(source), "done");
    // The query names no source, so it would also show an object listed from the photo folder
    // under another one.
    EXPECT_EQ(texts("SELECT key FROM import_objects"), "Import/a.jpg");
}

TEST_F(FileScan, ARescanTakesTheFactsOfUnchangedFilesFromTheListingBefore) {
    const fs::path source = dir / "Shoot";
    copyFixture("exif.jpg", source / "a.jpg");
    EXPECT_EQ(scan(source), "done");
    const std::string before = column(source, "a.jpg", "camera_uuid || ' ' || captured_at || ' ' || width");

    // Same size and modification time, other contents: the facts are not read again.
    const auto written = fs::last_write_time(source / "a.jpg");
    const auto size = fs::file_size(source / "a.jpg");
    // The text has the old length but is no JPEG, so reading it again would lose the camera and
    // the width.
    writeText(source / "a.jpg", std::string(size, 'x'));
    // Writing moved the modification time; it is set back so that size and time both match the
    // listing.
    fs::last_write_time(source / "a.jpg", written);
    EXPECT_EQ(scan(source), "done");
    EXPECT_EQ(column(source, "a.jpg", "camera_uuid || ' ' || captured_at || ' ' || width"), before);

    // A changed file is read again.
    writeText(source / "a.jpg", std::string(size + 1, 'x'));
    // The extra byte makes the size differ, so noticing the change does not hang on how fine the
    // file system's clock is.
    EXPECT_EQ(scan(source), "done");
    EXPECT_EQ(cameraOf(source, "a.jpg"), "Unknown/Unknown camera");
}

TEST_F(FileScan, ThumbnailsAreStoredForListedFilesOnly) {
    const fs::path source = dir / "Shoot";
    copyFixture("exif.jpg", source / "a.jpg");
    copyFixture("exif.jpg", dir / "outside.jpg");
    EXPECT_EQ(scan(source), "done");
    RequestFileThumbnailsT thumbnails;
    thumbnails.source = source.string();
    // The first key leads to a real file next to the source, so it is left out for not being
    // listed, not for being absent. The listed file must still get its thumbnail after it.
    thumbnails.keys = {"../outside.jpg", "a.jpg"};
    EXPECT_EQ(request(test::requestMessage(thumbnails)), Status::Ok);
    // An Ok answer does not mean that the thumbnails are stored yet, so the table is polled.
    EXPECT_TRUE(waitForText("SELECT key || ' ' || (length(thumbnail) > 0) FROM import_objects WHERE thumbnail IS NOT NULL",
                            "a.jpg 1"));
}

TEST_F(FileScan, ForgettingASourceRemovesItAndItsObjects) {
    const fs::path source = dir / "Shoot";
    copyFixture("exif.jpg", source / "a.jpg");
    EXPECT_EQ(scan(source), "done");
    ForgetFileSourceT forget;
    forget.source = source.string();
    EXPECT_EQ(request(test::requestMessage(forget)), Status::Ok);
    // Counts cannot be negative, so a sum of 0 means that both tables are empty.
    EXPECT_TRUE(waitForText("SELECT (SELECT COUNT(*) FROM import_sources) + (SELECT COUNT(*) FROM import_objects)", "0"));
}

}  // namespace
}  // namespace qz
