// Import sources (a camera's card, a card in a reader, a folder) and the image files listed on
// them. Each listing starts from an empty object list; a source's listing counter only grows, and
// every object carries the counter value of its last write, so readers can follow changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/qzcore_string.h"
#include "qz_generated.h"

namespace qz {

struct ImportObjectT {
    String source;
    String key;  // the object's identity within the source, given by the scanner
    String camera_uuid;
    String volume;
    String folder;
    String filename;
    uint8_t format = 0;  // image file kind
    uint64_t byte_size = 0;
    int64_t captured_at = 0;  // 0 when the scanner has none
    uint32_t width = 0;
    uint32_t height = 0;
    String pair_key;  // joins the files of one shot; '' = none
    String state;
    String photo_uuid;  // the library photo it became or matches; '' = none
    int64_t modified_at = 0;
    String failure;  // why a "failed" object failed (kImportFailure...); '' otherwise
};

// Why an import object failed: its file could not be read from the source, the photo folder was
// read-only, full, missing (renamed away, its disk not plugged in) or refused it (no permission),
// the data folder refused the library's record of it for the same reasons, or something else went
// wrong.
inline constexpr std::string_view kImportFailureUnreadable = "unreadable";
inline constexpr std::string_view kImportFailureReadOnly = "folder-read-only";
inline constexpr std::string_view kImportFailureFull = "folder-full";
inline constexpr std::string_view kImportFailureRefused = "folder-refused";
inline constexpr std::string_view kImportFailureMissing = "folder-missing";
inline constexpr std::string_view kImportFailureDataReadOnly = "data-folder-read-only";
inline constexpr std::string_view kImportFailureDataFull = "data-folder-full";
inline constexpr std::string_view kImportFailureDataRefused = "data-folder-refused";
inline constexpr std::string_view kImportFailureDataMissing = "data-folder-missing";
inline constexpr std::string_view kImportFailureOther = "other";

// The failure of a file the photo folder (or, with `dataFolder`, the data folder: the library's
// record of it) kept out for `problem`.
constexpr std::string_view dmImportFailureOf(FolderProblem problem, bool dataFolder = false) {
    switch (problem) {
    case FolderProblem::ReadOnly:
        return dataFolder ? kImportFailureDataReadOnly : kImportFailureReadOnly;
    case FolderProblem::Full:
        return dataFolder ? kImportFailureDataFull : kImportFailureFull;
    case FolderProblem::NoPermission:
        return dataFolder ? kImportFailureDataRefused : kImportFailureRefused;
    case FolderProblem::Missing:
        return dataFolder ? kImportFailureDataMissing : kImportFailureMissing;
    default:
        return kImportFailureOther;
    }
}

// A state to write on one object of a source, with why it failed ('' unless it did).
struct ImportObjectState {
    String key;
    std::string_view state;
    String photoUuid;
    std::string_view failure = {};
};

// A library photo that a camera file matches.
struct ImportedPhoto {
    String uuid;
    bool gone = false;  // deleted, or its files deleted everywhere
};

// "camera:" followed by the camera uuid.
String dmCameraImportSource(const String& cameraUuid);

// Drops the source's objects and marks it "scanning"; an existing source keeps its kind, camera,
// path and kept flag. All or nothing.
bool dmBeginImportScan(const String& source, std::string_view kind, const String& cameraUuid, const String& path,
                       int64_t scannedAt);
// Adds or replaces one batch of objects of one source (a replaced object keeps its thumbnail) and
// recounts the source's objects, at most 512 objects to a transaction, each a step of the listing.
// False at the first transaction refused (those before it stay); an empty batch is true at once.
bool dmAddImportObjects(std::span<const ImportObjectT> objects);
// Sets the source's end state, creating an empty source row when there is none.
bool dmEndImportScan(const String& source, std::string_view state);
std::optional<String> dmGetImportScanState(const String& source);
std::optional<String> dmGetImportSourceKind(const String& source);
std::vector<ImportObjectT> dmListImportObjects(const String& source);  // by volume, folder, file name
std::optional<ImportObjectT> dmGetImportObject(const String& source, const String& key);
// Writes an object's state, photo and failure; the listing counter grows even when the object is
// missing.
bool dmSetImportObjectState(const String& source, const String& key, std::string_view state, const String& photoUuid,
                            std::string_view failure = {});
// Writes the states of many objects of one source with one growth of the listing counter; all or
// nothing, and an empty batch is true at once.
bool dmSetImportObjectStates(const String& source, std::span<const ImportObjectState> states);
// Fails objects an import could not record, as dmSetImportObjectStates does, but only those an
// import would still take ("new", "failed" or "importing"): one imported or listed anew since
// keeps its state. All or nothing.
bool dmFailImportObjects(const String& source, std::span<const ImportObjectState> states);
// Every object an import left "importing" (a closing, a kill, a library that refused its marks)
// reads "failed" with the reason "other"; for the opening, when no import runs.
bool dmFailUnfinishedImports();
bool dmSetImportThumbnail(const String& source, const String& key, std::span<const uint8_t> thumbnail);
bool dmSetImportSourceKept(const String& source, bool kept);
// Deletes the source and its objects; all or nothing.
bool dmForgetImportSource(const String& source);
// The camera's photo whose file name has the same stem (compared without regard to ASCII case),
// captured within 10 s of capturedAt (any time when it is 0); a live photo before a gone one,
// then the newest. Empty when none matches.
std::optional<ImportedPhoto> dmFindImportedPhoto(const String& cameraUuid, std::string_view filename,
                                                 int64_t capturedAt);

}  // namespace qz
