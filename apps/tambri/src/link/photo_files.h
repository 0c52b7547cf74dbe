// Whether a photo's file is on this computer to be read, by the core's word on the photo folder
// first: while the core says the folder is missing, a file in it is away and never looked at,
// whatever stands at its path (another disk of the same name may be mounted there). One for the
// process, as the files and the pictures read of them are; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tambri::PhotoFiles {

// The photo folder while the core says it is missing; "" while it takes files or only refuses
// writes (full, read-only, no permission), and its files may be read.
void setFolderAway(const std::string& folder);
// Whether the path lies in the folder said missing, and the word it was judged by: one more at each
// change of the folder said missing, so that what was read under another word is read again.
std::pair<bool, uint64_t> look(const std::string& path);
bool away(const std::string& path);
// A file is at the path and may be read: not away, and a regular file now.
bool here(const std::string& path);
uint64_t word();

}  // namespace tambri::PhotoFiles
