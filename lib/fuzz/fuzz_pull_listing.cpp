// libFuzzer target over the photo listing reader of the pull passes. Beyond "no crash", every photo
// it keeps has a uuid and a cursor, and an origin code of 0 to 4.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/qzsync_pull.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qz::String body(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const qz::pull::RemotePhoto& photo : qz::pull::parseListing(body))
        if (photo.uuid.empty() || photo.cursor.empty() || photo.origin > 4)
            std::abort();
    return 0;
}
