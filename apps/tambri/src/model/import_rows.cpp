/*
 * Gives import states and failures their wording and turns library rows into sources and objects.
 * Two constant tables hold all facts about a state or a failure, and the small functions over them
 * look up one column each. ImportObject::fromRow() reads its state and failure through the same
 * tables, then derives the kind and the search words that the page filters by. How a failure reads
 * also depends on its folder's present trouble, which the caller passes in.
 */
#include "model/import_rows.h"

#include <QString>

#include <array>
#include <utility>

#include "model/folder_words.h"
#include "model/formats.h"

namespace tambri {

namespace {

// All that differs between states stands in one row, so a new state needs its row here and no
// further branch in the lookups.
struct StateFacts {
    ImportState state;
    std::string_view raw;
    std::string_view words;
    bool standsBack;
    bool importable;
};

// The rows must stand in the order of the enum's values, because factsOf() uses the value as the
// index. Deleted and failed objects are importable as well as new ones, which is what lets them be
// selected.
constexpr std::array<StateFacts, 8> kStates = {{
    {ImportState::newObject, "new", "New", false, true},
    {ImportState::imported, "imported", "In the library", true, false},
    {ImportState::deleted, "deleted", "Deleted from the library", false, true},
    {ImportState::importing, "importing", "Importing", false, false},
    {ImportState::failed, "failed", "Could not be imported", false, true},
    {ImportState::unsupported, "unsupported", "Not a photo", true, false},
    {ImportState::copy, "copy", "Copy on the other card", true, false},
    {ImportState::listed, "listed", "Reading\u2026", false, false},
}};

const StateFacts& factsOf(ImportState state) { return kStates[static_cast<size_t>(state)]; }

using Problem = PhotoFolderState::Problem;

// The words stand alone as a sentence's start, while counted follows a number, as in "2 could not
// be imported: the photo folder is full". The folder and cause together say which present trouble
// keeps the failure standing.
struct FailureFacts {
    ImportFailure failure;
    std::string_view raw;
    std::string_view words;
    std::string_view counted;
    std::string_view advice;
    FailedFolder folder;
    std::string_view wordsThen;    // once the cause no longer stands
    std::string_view countedThen;
    Problem cause = Problem::none;
};

// Indexed by the enum's value like the states, so the order matters here too. Rows without a
// folder repeat one text for both tenses, since such a failure does not become past.
constexpr std::array<FailureFacts, 10> kFailures = {{
    {ImportFailure::unreadable, "unreadable", "Could not be read", "could not be read",
     "Check the card or folder it is on, then import it again.", FailedFolder::none, "Could not be read",
     "could not be read", Problem::none},
    {ImportFailure::folderReadOnly, "folder-read-only", "The photo folder is read-only",
     "could not be imported: the photo folder is read-only", "Make the folder writable, then import it again.",
     FailedFolder::photo, "The photo folder was read-only", "could not be imported: the photo folder was read-only",
     Problem::readOnly},
    {ImportFailure::folderFull, "folder-full", "The photo folder is full",
     "could not be imported: the photo folder is full", "Free up space on its disk, then import it again.",
     FailedFolder::photo, "The photo folder was full", "could not be imported: the photo folder was full",
     Problem::full},
    {ImportFailure::folderRefused, "folder-refused", "The photo folder cannot be written",
     "could not be imported: the photo folder cannot be written",
     "Give yourself write access to it or connect its disk, then import it again.", FailedFolder::photo,
     "The photo folder could not be written", "could not be imported: the photo folder could not be written",
     Problem::noPermission},
    {ImportFailure::folderMissing, "folder-missing", "The photo folder is missing",
     "could not be imported: the photo folder is missing",
     "Connect the disk it is on or give the folder its name back, then import it again.", FailedFolder::photo,
     "The photo folder was missing", "could not be imported: the photo folder was missing", Problem::missing},
    {ImportFailure::dataFolderReadOnly, "data-folder-read-only", "The data folder is read-only",
     "could not be imported: the data folder is read-only", "Make the folder writable, then import it again.",
     FailedFolder::data, "The data folder was read-only", "could not be imported: the data folder was read-only",
     Problem::readOnly},
    {ImportFailure::dataFolderFull, "data-folder-full", "The data folder is full",
     "could not be imported: the data folder is full", "Free up space on its disk, then import it again.",
     FailedFolder::data, "The data folder was full", "could not be imported: the data folder was full", Problem::full},
    {ImportFailure::dataFolderRefused, "data-folder-refused", "The data folder cannot be written",
     "could not be imported: the data folder cannot be written",
     "Give yourself write access to it or connect its disk, then import it again.", FailedFolder::data,
     "The data folder could not be written", "could not be imported: the data folder could not be written",
     Problem::noPermission},
    {ImportFailure::dataFolderMissing, "data-folder-missing", "The data folder is missing",
     "could not be imported: the data folder is missing", "Connect the disk it is on, then import it again.",
     FailedFolder::data, "The data folder was missing", "could not be imported: the data folder was missing",
     Problem::missing},
    {ImportFailure::other, "other", "Could not be imported", "could not be imported", "Import it again.",
     FailedFolder::none, "Could not be imported", "could not be imported", Problem::none},
}};

const FailureFacts& factsOf(ImportFailure failure) { return kFailures[static_cast<size_t>(failure)]; }

// The text after the last dot of the name's last component, in upper case; "" without one.
std::string extension(const std::string& name) {
    // Only the last component is searched, so a dot in a folder's name is not mistaken for an
    // extension: "100.A/IMG" gives "".
    const size_t slash = name.rfind('/');
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = leaf.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".thumbs" gives "", while "a.tar.gz"
    // gives "GZ".
    if (dot == std::string::npos || dot == 0)
        return "";
    return QString::fromStdString(leaf.substr(dot + 1)).toUpper().toStdString();
}

std::string fileCount(int64_t files) { return Formats::grouped(files) + (files == 1 ? " file" : " files"); }

}  // namespace

// The match is exact, case included. An unknown text gives nothing, so each caller picks its own
// fallback: fromRow() takes listed, while the page's filter keeps the empty value, which matches
// no object.
std::optional<ImportState> importStateFromRaw(std::string_view raw) {
    for (const StateFacts& facts : kStates)
        if (facts.raw == raw)
            return facts.state;
    return std::nullopt;
}

std::string_view rawValue(ImportState state) { return factsOf(state).raw; }
std::string_view stateWords(ImportState state) { return factsOf(state).words; }
bool standsBack(ImportState state) { return factsOf(state).standsBack; }
bool importable(ImportState state) { return factsOf(state).importable; }

// Unlike the states, an unknown text is folded into other here, so a caller cannot tell it from a
// real "other".
ImportFailure importFailureFromRaw(std::string_view raw) {
    for (const FailureFacts& facts : kFailures)
        if (facts.raw == raw)
            return facts.failure;
    return ImportFailure::other;
}

std::string_view failureWords(ImportFailure failure, bool past) {
    return past ? factsOf(failure).wordsThen : factsOf(failure).words;
}
std::string_view failureCounted(ImportFailure failure, bool past) {
    return past ? factsOf(failure).countedThen : factsOf(failure).counted;
}
std::string_view failureAdvice(ImportFailure failure) { return factsOf(failure).advice; }
FailedFolder failedFolder(ImportFailure failure) { return factsOf(failure).folder; }
PhotoFolderState::Problem failureCause(ImportFailure failure) { return factsOf(failure).cause; }

// A failure tied to no folder always stands, as no later word of a folder could lift it. For the
// rest the cause is weighed against the folder's trouble now.
bool failureStands(ImportFailure failure, const std::optional<PhotoFolderState::Problem>& folderNow) {
    return failedFolder(failure) == FailedFolder::none || FolderWords::stands(failureCause(failure), folderNow);
}

// Gives one of three texts: the failure as it stands with its own advice, the past failure with
// word that the folder takes files again, or the past failure followed by what troubles the folder
// now.
std::string failureHelp(ImportFailure failure, const std::optional<PhotoFolderState::Problem>& folderNow) {
    if (failureStands(failure, folderNow))
        return std::string(failureWords(failure)) + ". " + std::string(failureAdvice(failure));
    // Reading folderNow here relies on failureStands() having returned above whenever it is unset.
    if (*folderNow == Problem::none)
        return std::string(failureWords(failure, true)) + ". It takes files again: import it again.";
    // A photo folder that was full and is now missing reads "The photo folder was full", then what
    // has happened since, then the advice of the folder-missing row, because freeing space would
    // no longer help.
    const std::string said = std::string(failureWords(failure, true)) + "; " +
                             FolderWords::since(failureCause(failure), folderNow) + ". ";
    // The folder's trouble now is what the user can do something about.
    for (const FailureFacts& facts : kFailures)
        if (facts.folder == failedFolder(failure) && facts.cause == *folderNow)
            return said + std::string(facts.advice);
    // Reached when no row pairs this folder with its present trouble.
    return said + "Import it again once it takes files.";
}

// Goes through QString so that letters outside ASCII are lowered too. Search words and needles
// must both pass through here, or they would not meet.
std::string lowerCased(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

ImportSourceRow ImportSourceRow::fromRow(const Row& row) {
    const Columns c(row);
    // The values fill the fields by position, so a field added or moved in ImportSourceRow shifts
    // all that follow it. Column 2 is not read.
    return {c.text(0), c.text(1), c.text(3), c.text(4), c.time(5), c.number(6), c.oneFlag(7), c.number(8),
            c.number(9), c.text(10)};
}

std::string ImportSource::holds() const {
    const std::string count = fileCount(files);
    // The folders are named only when there are several and the source is not a camera: 12 files
    // in 3 folders read "12 files in 3 folders", but just "12 files" for one folder.
    const std::string inFolders =
        kind != Kind::camera && folders > 1 ? " in " + Formats::grouped(folders) + " folders" : "";
    if (state.empty())
        return "not read yet";
    if (state == "scanning")
        return "reading\u2026 " + count;
    if (state == "unsupported")
        return kind == Kind::folder ? "not there now" : "cannot be read from here";
    if (state == "failed")
        return why.empty() ? "could not be read" : "not listed: " + why + (whySince.empty() ? "" : "; " + whySince);
    // Must come before the plain stopped case, which would otherwise report a file count for a
    // source that was never listed.
    if (state == "stopped" && unlisted)
        return "stopped before it was read";
    if (state == "stopped")
        return "stopped after " + count + inFolders;
    // Any state not handled above ends here and reads as a plain count.
    return count + inFolders;
}

std::string ImportSource::failedTitle() const {
    if (why.empty())
        return "Could not be read";
    // The reason is worded to follow other text, so its first letter is raised to open a title:
    // "the data folder is full" becomes "The data folder is full".
    return QString::fromStdString(why.substr(0, 1)).toUpper().toStdString() + why.substr(1);
}

std::string ImportSource::failedText() const {
    if (why.empty())
        return "Tambri could not list what is there. Read again tries once more.";
    // The closing advice depends on whyBack: reading again is suggested at once when it is set,
    // else only once the folder takes files.
    return "Tambri could not keep the list of what is there: " + why + (whySince.empty() ? "" : "; " + whySince) +
           (whyBack ? ". Read again." : ". Read again once it takes files.");
}

ImportObject ImportObject::fromRow(const Row& row) {
    const Columns c(row);
    ImportObject object;
    object.key = c.text(0);
    object.folder = c.text(2);
    object.filename = c.text(3);
    object.capturedAt = c.time(6);
    // A state this table does not know becomes listed, which is not importable, so such an object
    // cannot stay in the selection.
    object.state = importStateFromRaw(c.text(9)).value_or(ImportState::listed);
    // Filled for every object, but it carries meaning only while the state is failed; said() and
    // the model's counts check the state first.
    object.failure = importFailureFromRaw(c.text(13));
    object.pairFilename = c.text(11);
    // A pair is one object, so its size is the sum of both files.
    object.bytes = c.number(5) + c.number(12);
    // A pair such as "IMG_1.CR3" with "IMG_1.JPG" has the kind "CR3 + JPG". The filter compares
    // the whole text, so a pill for "CR3" does not let this pair through.
    object.kind = extension(object.filename);
    if (!object.pairFilename.empty())
        object.kind += " + " + extension(object.pairFilename);
    // Built last, because it takes in the kind and the state's or failure's words set above. The
    // line breaks keep a search from matching across the end of one field and the start of the
    // next. As the state is part of the text, a changed state needs a newly built object, not just
    // a new state value.
    object.words = lowerCased(object.filename + "\n" + object.pairFilename + "\n" + object.folder + "\n" + object.kind +
                              "\n" + std::string(object.said()));
    return object;
}

// A failure is worded in the present tense here, whatever its folder's trouble is now, since an
// object does not know that.
std::string_view ImportObject::said() const {
    return state == ImportState::failed ? failureWords(failure) : stateWords(state);
}

}  // namespace tambri
