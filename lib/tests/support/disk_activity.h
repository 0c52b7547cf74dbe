// What a process did on a disk, seen with inotify: every file or folder made, written, opened, read
// or removed on it, a file made and removed again included. Watches the disk's folders as they
// stand when it starts.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qz::test {

class DiskActivity {
public:
    explicit DiskActivity(const std::filesystem::path& disk);
    ~DiskActivity() { stop(); }
    DiskActivity(const DiskActivity&) = delete;
    DiskActivity& operator=(const DiskActivity&) = delete;

    bool watching() const { return m_fd >= 0 && !m_folders.empty(); }
    // The events since the last call, one line each ("open /disk/Photos/CAM_x").
    std::vector<std::string> take();
    // Ends the watch, so that it holds nothing of the disk.
    void stop();

private:
    void watch(const std::filesystem::path& folder);

    int m_fd;
    std::map<int, std::filesystem::path> m_folders;
};

}  // namespace qz::test
