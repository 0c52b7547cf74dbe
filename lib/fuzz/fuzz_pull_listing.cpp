// libFuzzer target over the photo listing reader of the pull passes. Beyond "no crash", every photo
// it keeps has a uuid and a cursor, an origin code of 0 to 4, times that fit a signed 64-bit number
// and a camera file name of at most 255 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/qzsync_pull.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qz::String body(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const qz::pull::RemotePhoto& photo : qz::pull::parseListing(body))
        if (photo.uuid.empty() || photo.cursor.empty() || photo.origin > 4 || photo.captured_at < 0 ||
            photo.recorded_at < 0 || photo.deleted_at < 0 || photo.files_deleted_at < 0 ||
            photo.seqnum > uint64_t(INT64_MAX) || photo.camera_filename.size() > 255)
            std::abort();
    return 0;
}
