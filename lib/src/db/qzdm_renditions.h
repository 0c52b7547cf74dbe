// Renditions: the files of a photo held on this computer (the original or a derived copy), each
// with its own synced_at, since the server learns which files this device holds. Deleting a
// rendition queues a release of its kind in the same transaction, so the server hears of it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

struct RenditionT {
    String photo_uuid;
    String kind;             // "original", "original-thumbnail", "original-display", "original-preview"
    int64_t byte_size = 0;
    uint32_t width = 0;      // 0 when not known
    uint32_t height = 0;
    String content_hash;     // empty when none
    String path;
    uint8_t format = 0;      // image file kind
    String camera_filename;  // empty for derived copies
    bool referenced = false; // the file stays where the user keeps it; the library never deletes it
};

// A file made or derived here: not yet reported to the server.
bool dmAddRendition(const RenditionT& rendition);
// A file fetched from the server: reported (synced_at now), never referenced.
bool dmAddPulledRendition(const RenditionT& rendition);
// In order of insertion.
std::vector<RenditionT> dmGetRenditions(const String& photoUuid);
std::optional<RenditionT> dmGetRenditionByRowid(int64_t rowid);
// Whether an original is recorded for a photo that has no row (left by a pull that could not make
// the row).
bool dmHasOriginalWithoutPhoto();
// Live photos without a rendition of the kind, the copy least recently asked from the server first
// (never asked ones by oldest capture) so that tries a few at a time go round them, passing over
// those whose copy of the kind failed and is not due again at `now` (rendition_failures); empty for
// a limit <= 0.
std::vector<String> dmGetPhotosMissingRendition(const String& kind, int limit, int64_t now);
// An original kept here whose live photo has no thumbnail.
struct OriginalWithoutThumbnail {
    int64_t rowid = 0;  // the original's rendition row
    String photo_uuid;
    String path;
    bool hasDisplay = false;
};
// Originals with rows in (after, until] whose photo lacks a thumbnail, by row id, at most limit. A
// photo with a note of copies to derive is left out: the derive backfill makes its copies.
std::vector<OriginalWithoutThumbnail> dmGetOriginalsWithoutThumbnail(int64_t after, int64_t until, int32_t limit);
// Whether any rendition row names the path text exactly; empty on a database failure. Scans the
// table (there is no index on path): for the rare check before a file takes a name that is
// already taken on disk.
std::optional<bool> dmIsRenditionPath(const String& path);
// The paths and byte sizes of the newest files the library keeps itself (not referenced), newest
// first, at most `limit`; empty on a database failure.
std::vector<std::pair<String, int64_t>> dmGetNewestKeptFiles(int limit);
// The highest rendition row id; 0 when there are none.
int64_t dmGetLastRenditionRowid();
bool dmRenditionNeedsSync(int64_t rowid);
std::vector<int64_t> dmGetUnsyncedRenditionRowids();
// True only when the row exists.
bool dmMarkRenditionSynced(int64_t rowid, int64_t time);
bool dmClearRenditionSyncState();
std::vector<int64_t> dmGetRenditionRowidsByKind(const String& kind);
std::vector<int64_t> dmGetAllRenditionRowids();

// Deletes the photo's renditions at the path and queues a release for each kind deleted (a kind
// already queued keeps its first time), all or nothing. True when nothing matched.
bool dmDeleteRenditionByPath(const String& photoUuid, const String& path, int64_t time);

}  // namespace qz
