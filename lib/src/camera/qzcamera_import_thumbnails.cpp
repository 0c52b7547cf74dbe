// Thumbnails of listed files, rendered on the file-import worker and stored with their import
// objects, upright and made as a photo's are. Only files listed under the source are read, and
// the head of a file is tried before the whole of it.
#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_import_files.h"
#include "camera/qzimage_render.h"
#include "db/qzdm_imports.h"

namespace qz {

namespace {

constexpr uint64_t kThumbnailHeadBytes = 524'288;
constexpr int kThumbnailQuality = 85;

std::optional<RenderedJpeg> thumbnailOf(const std::optional<Bytes>& bytes) {
    if (!bytes)
        return std::nullopt;
    return imageRenderRendition(bytes->span(), EmbeddedImageKind::Thumbnail, kThumbnailQuality);
}

}  // namespace

void renderSourceThumbnails(const String& source, const std::vector<String>& keys) {
    const std::optional<std::filesystem::path> folder = sourceFolder(source);
    for (const String& key : keys) {
        if (stopRequested(source))
            return;
        // Keys come with the request: a key that names no listed file is not read.
        if (!folder || !dmGetImportObject(source, key))
            continue;
        const std::optional<std::filesystem::path> path = fileUnderSource(*folder, key);
        if (!path)
            continue;
        std::optional<RenderedJpeg> thumbnail = thumbnailOf(cameraReadFile(*path, kThumbnailHeadBytes));
        if (!thumbnail)
            thumbnail = thumbnailOf(cameraReadFile(*path, 0));
        if (thumbnail)
            dmSetImportThumbnail(source, key, thumbnail->jpeg.span());
    }
}

}  // namespace qz
