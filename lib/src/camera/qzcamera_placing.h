// Files being placed in the photo folder under the names their rows are to give them. A step that
// places a file and then writes its rows notes the file first, in the journal folder beside the
// library, and drops the note once the rows are committed or the file is gone again; so a kill or
// a power loss between the two leaves a note. At the next open, before anything writes, each noted
// file is settled: one a row names stays; one that a camera handed over (nothing else holds it),
// or whose source no longer stands, is adopted as its photo's; any other goes (a copy whose source
// still stands, a rendition made again). A file not whole under its name goes; nothing a row
// names is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "camera/qzcamera_keep.h"
#include "core/qzcore_string.h"
#include "db/qzdm_photos.h"

namespace qz {

// One file about to be placed.
struct CameraPlacedFile {
    std::filesystem::path path;    // the name it is placed under
    std::filesystem::path staged;  // where it lies until then (empty: nowhere yet)
    std::filesystem::path source;  // the file it copies, which holds it too; empty: nothing else does
    // What adopting it records; an empty photo uuid adopts nothing (a rendition: it goes).
    PhotoT photo;          // its photo as it is to be inserted, or the photo that stands
    CameraKeptFile file;   // what the file is (its bytes are not noted)
    String sessionUuid;    // the session a new photo is filed into
    String importSource;   // not empty: this import object reads imported with its photo
    String importKey;
};

// One step's note: written before its files are placed, dropped with the object (or by `drop`).
class CameraPlacingNote {
public:
    CameraPlacingNote() = default;
    ~CameraPlacingNote() { drop(); }
    CameraPlacingNote(const CameraPlacingNote&) = delete;
    CameraPlacingNote& operator=(const CameraPlacingNote&) = delete;

    // Notes the files (replacing what this note said), on disk before it returns with `durable`;
    // false, logged and told to the folder watch as the data folder's refusal, when it could not be
    // written, and then nothing may be placed: the step is refused. True at once when no journal is
    // kept.
    [[nodiscard]] bool write(std::span<const CameraPlacedFile> files, bool durable);
    void drop();

private:
    std::filesystem::path m_path;
};

// What became of a file to be placed after its note.
enum class CameraPlaced : uint8_t {
    Yes,         // noted, then written whole under its name
    NotNoted,    // the note could not be written (said as the data folder's refusal): nothing placed
    NotWritten,  // noted, but the file could not be written (errno says why): nothing under its name
};

// Writes `bytes` whole at `placed.path` (through `placed.staged`, its name + ".part") only once
// `note` names it; with `durable` the note and then the file reach the disk before it returns.
// Every step that places a file goes through here or writes its note first the same way.
CameraPlaced cameraPlaceNotedFile(CameraPlacingNote& note, CameraPlacedFile placed, std::span<const uint8_t> bytes,
                                  bool durable);

// Writes, durably, `file.bytes` whole at `path` for the standing photo `file.photoUuid` once its
// note stands, so that a kill leaves it for the next open to keep as that photo's; with
// `importSource`, its import object then reads imported. Logs a file that could not be written.
CameraPlaced cameraPlaceFileForPhoto(CameraPlacingNote& note, const CameraKeptFile& file,
                                     const std::filesystem::path& path, uint32_t device,
                                     const String& importSource = String(), const String& importKey = String());

// Whether a file of the journal folder is a note of files being placed (settled only here, never
// taken for a photo's own note).
bool cameraIsPlacingNote(const std::filesystem::path& note);

// At open, while nothing else writes: settles every noted file (a note whose files cannot be
// settled now, the photo folder being away or the library refusing, stays for the next open).
// Answers how many files were adopted.
size_t cameraSettlePlacedFiles(const String& photoFolder);

}  // namespace qz
