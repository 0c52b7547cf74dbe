// Deleting a photo's files. A row is dropped only after its file is gone (or was never the
// library's), so a failed removal keeps the path known for a later try.
#include "camera/qzcamera_files.h"

#include <filesystem>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdm_renditions.h"

namespace qz {

bool cameraDeletePhotoFiles(const String& photoUuid) {
    bool allRemoved = true;
    for (const RenditionT& rendition : dmGetRenditions(photoUuid)) {
        if (!rendition.referenced) {
            std::error_code error;
            std::filesystem::remove(pathFromUtf8(rendition.path.view()), error);
            if (error) {
                logPrintf(QZ_LOG_WARNING, "camera: could not delete \"{}\" - {}", rendition.path, error.message());
                allRemoved = false;
                continue;
            }
        }
        dmDeleteRenditionByPath(photoUuid, rendition.path, nowMicros());
    }
    return allRemoved;
}

}  // namespace qz
