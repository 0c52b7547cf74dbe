// What can be imported, as the import page shows it: the library's import sources, each source as a
// line with its status text, and the objects (a file, or a raw file with its JPEG) seen on one,
// with their state, kind and search words. Search words are lowered by Unicode's default mapping,
// without locale, which is why these rows live beside the models on Qt Core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/row_columns.h"
#include "link/session.h"

namespace tambri {

enum class ImportState { newObject, imported, deleted, importing, failed, unsupported, copy, listed };

// The state the library stores as this text; none for any other text.
std::optional<ImportState> importStateFromRaw(std::string_view raw);
std::string_view rawValue(ImportState state);
// "New", "In the library", ... as the state reads in the search words.
std::string_view stateWords(ImportState state);
// Shown set back: already here, not a photo, or a copy of one on another card.
bool standsBack(ImportState state);
// An import may take it: new, deleted from the library since, or failed before.
bool importable(ImportState state);

// Why a failed object failed: its file could not be read, the photo folder would not take it
// (read-only, full, missing, or refused: no permission), the data folder would not take its record
// for the same reasons, or something else.
enum class ImportFailure {
    unreadable,
    folderReadOnly,
    folderFull,
    folderRefused,
    folderMissing,
    dataFolderReadOnly,
    dataFolderFull,
    dataFolderRefused,
    dataFolderMissing,
    other
};

// The failure the library stores as this text; other for any other text, "" among them.
ImportFailure importFailureFromRaw(std::string_view raw);
// "Could not be read", "The photo folder is full", ... as a failed object's state reads; in the
// past once its cause no longer stands: "The photo folder was full".
std::string_view failureWords(ImportFailure failure, bool past = false);
// The same after a count: "could not be read", "could not be imported: the photo folder is full".
std::string_view failureCounted(ImportFailure failure, bool past = false);
// What the user can do about it, after the words: "Free up space on its disk, then import it again."
std::string_view failureAdvice(ImportFailure failure);
// The folder trouble that made it fail: none for a failure no folder caused.
PhotoFolderState::Problem failureCause(ImportFailure failure);
// Whether it reads as it stands, by the core's last word of its folder (none: nothing said).
bool failureStands(ImportFailure failure, const std::optional<PhotoFolderState::Problem>& folderNow);
// Its words with what to do, by the core's last word of its folder: "The photo folder was
// read-only; now it is missing. Connect the disk it is on ..., then import it again."
std::string failureHelp(ImportFailure failure, const std::optional<PhotoFolderState::Problem>& folderNow);
// The folder that kept a failed object out, when one did.
enum class FailedFolder { none, photo, data };
FailedFolder failedFolder(ImportFailure failure);

struct ImportSourceRow {
    std::string source;  // "camera:" + uuid for the attached camera's card
    std::string kind;    // "folder" for a folder
    std::string path;
    std::string state;   // "" before the first scan, "scanning", "done", "stopped", "failed", "unsupported"
    int64_t scannedAt = 0;
    int64_t objects = 0;
    bool kept = false;
    int64_t newPhotos = 0;
    int64_t folders = 0;
    std::string listing;

    static ImportSourceRow fromRow(const Row& row);
    bool operator==(const ImportSourceRow&) const = default;
};

struct ImportSource {
    enum class Kind { camera, card, folder };

    std::string id;
    Kind kind = Kind::folder;
    std::string name;
    std::string state;
    int64_t scannedAt = 0;
    int64_t files = 0;
    int64_t fresh = 0;
    int64_t folders = 0;
    std::string listing;
    bool unlisted = false;  // its newest listing ended before the library had a row of that listing
    std::string why;        // what kept that listing from being done: "the data folder is full"; "" unsaid
    std::string whySince;   // what the core said of that folder since: "it takes files again"; "" none
    bool whyBack = false;   // that folder takes files again

    // The status text: "1,234 files in 3 folders", "reading… 12 files", "not read yet", ...
    std::string holds() const;
    // A listing that failed, as the page says it: "The data folder was full", and what kept it out
    // with what to do.
    std::string failedTitle() const;
    std::string failedText() const;
    // Whether it is being read, or is still to be read: the library has no ended listing of it.
    bool reading() const { return state.empty() || state == "scanning"; }
    bool operator==(const ImportSource&) const = default;
};

struct ImportObject {
    std::string key;
    std::string folder;
    std::string filename;
    int64_t capturedAt = 0;
    ImportState state = ImportState::listed;
    ImportFailure failure = ImportFailure::other;  // why it failed, when it did
    std::string pairFilename;  // the other half of a raw and JPEG pair; "" when alone
    int64_t bytes = 0;         // the file's size plus its pair's
    std::string kind;          // "CR3 + JPG", "JPG"
    std::string words;         // lowered: file name, pair, folder, kind and state as said, a line each

    static ImportObject fromRow(const Row& row);
    // The state as the object's pill and search words say it: a failed one says why it failed.
    std::string_view said() const;
    bool operator==(const ImportObject&) const = default;
};

// Unicode's default lower case of UTF-8 text, without locale.
std::string lowerCased(const std::string& text);

}  // namespace tambri
