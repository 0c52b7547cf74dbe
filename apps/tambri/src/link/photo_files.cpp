/*
 * Keeps one record for the whole process, under a mutex, of the folder said missing, and judges
 * paths against it by prefix. setFolderAway changes the record and its count; look reads both, and
 * here asks the disk only once look has not ruled the path out.
 */
#include "link/photo_files.h"

#include <filesystem>
#include <mutex>

namespace tambri::PhotoFiles {

namespace {

struct Word {
    std::mutex lock;
    std::string awayInside;  // the folder said missing with a closing "/"; "" for none
    uint64_t changes = 0;
};

Word& said() {
    static Word instance;
    return instance;
}

}  // namespace

void setFolderAway(const std::string& folder) {
    // The closing "/" keeps a sibling out: "/a/Photos/" does not match "/a/Photos 2/x.jpg".
    const std::string inside = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    Word& word = said();
    std::lock_guard lock(word.lock);
    // Repeating the same folder, with or without its "/", is no change, so the count stays.
    if (inside == word.awayInside)
        return;
    word.awayInside = inside;
    ++word.changes;
}

std::pair<bool, uint64_t> look(const std::string& path) {
    Word& word = said();
    std::lock_guard lock(word.lock);
    // Both are taken under one lock, so the count belongs to the answer.
    return {!word.awayInside.empty() && path.rfind(word.awayInside, 0) == 0, word.changes};
}

bool away(const std::string& path) { return look(path).first; }

bool here(const std::string& path) {
    std::error_code error;
    // The error_code overload answers false where the other would throw.
    return !path.empty() && !away(path) && std::filesystem::is_regular_file(path, error);
}

uint64_t word() {
    Word& word = said();
    std::lock_guard lock(word.lock);
    return word.changes;
}

}  // namespace tambri::PhotoFiles
