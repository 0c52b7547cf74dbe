// Photos of another device put on the account server.
#include "support/remote_photos.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "support/jpeg_files.h"

namespace tambri::test {

// Number 1 reads SAMPLE_0001.JPG; a file that cannot be read gives an empty string.
std::string samplePhoto(int number) {
    std::ifstream in(std::filesystem::path(TAMBRI_SAMPLES_DIR) / ("SAMPLE_000" + std::to_string(number) + ".JPG"),
                     std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A thumbnail as devices make them: at most 320 pixels on its longer side (the library refuses a
// larger one from the server).
std::string remoteThumbnail() {
    // The process id keeps test programs that run side by side from overwriting each other's file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tambri-remote-thumbnail-" + std::to_string(getpid()) + ".jpg");
    if (!writeJpeg(path, 320, 213))
        return {};
    std::ifstream in(path, std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return jpeg;
}

// The record goes first, and the files follow only when the server took it.
bool putRemotePhoto(qz::test::AccountServer& server, const std::string& account, const std::string& camera,
                    const std::string& uuid, int number, int minute, bool original) {
    // Photo 3 becomes DSC_9003.JPG with seqnum 9003, so the name and the number agree.
    const std::string name = "DSC_" + std::to_string(9000 + number) + ".JPG";
    // Times are in microseconds: minute 2 adds 120'000'000 to the base. The LL factor makes the
    // product 64 bits wide, where an int would overflow from minute 36 on. recorded_at is the same
    // for each photo.
    const std::string json = R"({"uuid":")" + uuid + R"(","camera_uuid":")" + camera + R"(","seqnum":)" +
        std::to_string(9000 + number) + R"(,"camera_filename":")" + name + R"(","captured_at":)" +
        std::to_string(1'700'000'000'000'000 + minute * 60'000'000LL) +
        R"(,"recorded_at":1700000000500000,"width":6000,"height":4000,)" +
        R"("tags":[],"deleted_at":0,"files_deleted_at":0,"origin":0})";
    if (!server.putRecord(account, "/photos", json))
        return false;
    // Goes round the four samples: photo 4 takes sample 4 and photo 5 takes sample 1 again.
    // Numbers start at 1.
    const std::string jpeg = samplePhoto(1 + (number - 1) % 4);
    server.putFile(account, uuid, "original-thumbnail", remoteThumbnail());
    if (original)
        server.putFile(account, uuid, "original", jpeg);
    return true;
}

}  // namespace tambri::test
