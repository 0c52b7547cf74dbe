// What the jobs of the file-import worker share: the stop check and the
// safe way from a source and an object key to the file it names. Paths from requests and names
// from disks are outside input; a key never leads outside its source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/qzcore_string.h"
#include "qz_generated.h"

namespace qz {

// True while closing is in progress or a stop of the source stands. Takes the import lock briefly.
bool stopRequested(const String& source);
// True while the worker is being closed: what a job may leave to the next open is left.
bool filesClosing();

// path made lexically relative to base, with "/" between components, repaired to UTF-8.
String keyUnder(const std::filesystem::path& path, const std::filesystem::path& base);

// The text for a log line: control characters (a newline in a file name) shown as \xHH, so a
// name cannot forge a line.
std::string shownText(std::string_view text);

// The text without leading and trailing spaces and tabs.
std::string_view trimmed(std::string_view text);

// The source text as a folder path: nothing unless it is absolute; lexically normal, without a
// trailing separator.
std::optional<std::filesystem::path> sourceFolder(const String& source);

// True when path is folder or lies inside it, both resolved as far as they exist. An empty
// folder contains nothing.
bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

// The regular file that the key names under the source folder, with the real bytes of its names
// (a component whose name was repaired for the key is found by its repaired form). Nothing for a
// key with empty, "." or ".." components, a folder on the way that is a link, or a file that is
// not regular or whose link target lies outside the folder.
std::optional<std::filesystem::path> fileUnderSource(const std::filesystem::path& folder, std::string_view key);

// The jobs, run on the file-import worker. A listing and an import answer how they ended: Ok when
// done, Cancelled when stopped, Failed otherwise.
Status scanSource(const String& source, bool card);
Status importFromSource(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                        const String& sessionUuid, bool reference);
void renderSourceThumbnails(const String& source, const std::vector<String>& keys);

}  // namespace qz
