// The folder-import tests that do something to the library's own file under a running core (touch
// it, copy it, write over it, put a backup in its place): a shoot to import, ratings to write, and
// the photos with their ratings as a query reads them, to see what a library holds afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/file_import_fixture.h"
#include "support/requests.h"
#include "support/temp_dir.h"

namespace qz::test {

// The photos with their ratings, "filename=stars" in filename order.
inline constexpr const char* kPhotosAndRatings =
    "SELECT p.camera_filename || '=' || COALESCE((SELECT rating FROM ratings WHERE photo_uuid = p.uuid), 0) "
    "FROM photos p ORDER BY p.camera_filename";

class LibraryFileTest : public FileImportTest {
protected:
    std::filesystem::path library() const { return dataFolder / "tambri_db.sqlite"; }
    // The shoot the test puts its photos in.
    std::filesystem::path source() const { return dir / "Shoot"; }

    // Lists the shoot and imports it, until the library holds `originalsThen` originals.
    void importAll(const std::string& originalsThen) {
        scan(source());
        ImportFilesT files;
        files.source = source().string();
        ASSERT_EQ(request(requestMessage(files)), Status::Ok);
        ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'", originalsThen));
    }

    // Rates the photo of the file; the request's completion.
    RecordedEvent rate(const std::string& filename, uint8_t stars) {
        SetRatingT rating;
        rating.uuid = texts("SELECT uuid FROM photos WHERE camera_filename = '" + filename + "'");
        rating.rating = stars;
        return complete(requestMessage(rating));
    }
};

}  // namespace qz::test
