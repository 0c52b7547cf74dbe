// A fresh folder under the system temp folder for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qz::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The whole file as text; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Writes the text as the whole file, making the folders above it first.
void writeFile(const std::filesystem::path& path, const std::string& text);

// The regular files in the folder and every folder below it, sorted; the mark of the library's
// photo folder, which is no photo's file, is left out.
std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& folder);

}  // namespace qz::test
