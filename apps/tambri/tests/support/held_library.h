// The core's lock on a library, taken as another program running on it holds it: a core opened on
// that library meanwhile refuses it. A lock of its own open file, so it holds against this process
// too.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace tambri::test {

class HeldLibrary {
public:
    explicit HeldLibrary(const std::filesystem::path& libraryFolder) {
        std::filesystem::create_directories(libraryFolder);
        m_lock = ::open((libraryFolder / "tambri.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_lock);
            m_lock = -1;
        }
    }
    ~HeldLibrary() { letGo(); }
    HeldLibrary(const HeldLibrary&) = delete;
    HeldLibrary& operator=(const HeldLibrary&) = delete;

    bool held() const { return m_lock >= 0; }
    void letGo() {
        if (m_lock >= 0)
            ::close(m_lock);
        m_lock = -1;
    }

private:
    int m_lock = -1;
};

}  // namespace tambri::test
