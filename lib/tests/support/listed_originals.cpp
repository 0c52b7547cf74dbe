// Photos with originals only on the loopback server, for the tests of the pulling device.
#include "support/listed_originals.h"

#include "camera/qzimage_codecs.h"
#include "core/qzcore_uuid.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_photos.h"
#include "sync/qzsync_json.h"

namespace qz::test {

// Makes a JPEG of a chosen minimum length and puts photo records that share one such original on
// the loopback server. The records form a chain: the model goes up first, then the camera that
// names it, then each photo naming the camera. Each original is filed under its photo's uuid, and
// those uuids are what the caller gets back.
std::string largeJpeg(uint32_t width, uint32_t height, size_t atLeastBytes) {
    std::vector<uint8_t> pixels(size_t{width} * height * 3);
    // A ramp from left to right, with the channels 40 apart: at width 100, column 50 gives 127,
    // 167, 207. Sums over 255 wrap in the cast.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i / 3 % width) * 255 / width + (i % 3) * 40);
    const Bytes jpeg = jpegEncodeRgb(pixels, width, height, 85);
    std::string file(reinterpret_cast<const char*>(jpeg.data()), 2);  // the start of image
    constexpr size_t kSegmentBytes = 65'535;  // the largest a segment's length can say
    // The sum is the finished file's length, as the JPEG's own first 2 bytes are already in
    // `file`. Each pass adds 65'537 bytes, so the result can pass the minimum by nearly that much.
    while (file.size() + jpeg.size() - 2 < atLeastBytes) {
        file += "\xFF\xEF";  // APP15, which no reader here takes for anything
        file += static_cast<char>(kSegmentBytes >> 8);
        file += static_cast<char>(kSegmentBytes & 0xFF);
        // The stated length counts its own two bytes, which leaves 65'533 for filler.
        file.append(kSegmentBytes - 2, 'x');
    }
    file.append(reinterpret_cast<const char*>(jpeg.data()) + 2, jpeg.size() - 2);
    return file;
}

std::vector<std::string> listOriginals(AccountServer& server, const std::string& account, int count,
                                       const std::shared_ptr<const std::string>& original, int first) {
    const String model("model-k1");
    server.putRecord(account, "/camera-models",
                     serialiseCameraModelToJson(CameraModelT{model, String("Kodak"), String("K 1")}).str());
    // Derived from the name, so repeated calls with another `first` list their photos under the
    // same camera.
    const String camera = uuidV5(UUID_NAMESPACE_QZ, String("Kodak|K 1|4711"));
    server.putRecord(account, "/cameras", serialiseCameraToJson(CameraT{camera, model, String("4711"), 0, 0, 0}).str());
    std::vector<std::string> uuids;
    for (int i = first; i < first + count; ++i) {
        PhotoT photo;
        photo.uuid = uuidV7();
        photo.camera_uuid = camera;
        photo.seqnum = i;
        photo.camera_filename = String("IMG_" + std::to_string(1000 + i) + ".JPG");
        photo.captured_at = 1'700'000'000'000'000 + int64_t{i} * 1'000'000;
        photo.recorded_at = photo.captured_at + 500'000;
        photo.origin = PhotoOrigin::Capture;
        server.putRecord(account, "/photos", serialisePhotoToJson(photo, {}).str());
        server.putFile(account, photo.uuid.str(), "original", original);
        uuids.push_back(photo.uuid.str());
    }
    return uuids;
}

}  // namespace qz::test
