// Temp folders and small file helpers for tests.
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "folder/qzfolder_identity.h"

namespace qz::test {

// mkdtemp fills in the X characters inside pattern itself, so it needs a writable string of our
// own. When it fails, m_path stays empty and the destructor removes nothing.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qztest_XXXXXX").string();
    if (char* made = mkdtemp(pattern.data()))
        m_path = made;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != kFolderMarkerName)
            files.push_back(entry.path());
    // Directory iteration has no specified order, so without the sort a test comparing whole lists
    // could change its result between runs.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace qz::test
