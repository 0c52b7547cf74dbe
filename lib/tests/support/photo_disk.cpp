/*
 * Lays a small tmpfs over a folder and disturbs it with mount calls while a test uses it. The
 * constructor decides from an environment variable whether this run is the parent, which calls
 * only runTestInChild, or the child, which calls mount before anything else, since the other
 * operations work on the folder that mount records. fill and fillLeaving write the same filler
 * file that empty removes. A leave is undone by a comeBack given the same trouble and the same
 * away folder. Failed mount calls come back as assertion results carrying the system's error text.
 */
#include "support/photo_disk.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "support/test_in_child.h"

namespace qz::test {

// The lookup reads m_variable, not the parameter, which has been moved from by then; m_variable is
// declared before m_child and so is initialised first. Only the variable's presence counts, not
// its value.
PhotoDisk::PhotoDisk(std::string variable, std::string size)
    : m_variable(std::move(variable)), m_size(std::move(size)), m_child(std::getenv(m_variable.c_str()) != nullptr) {}

PhotoDisk::~PhotoDisk() {
    // Set only by a successful mount, so an object that never mounted leaves the folder alone.
    // MNT_DETACH takes the mount out of the tree even while files on it are still open.
    if (m_mounted)
        umount2(m_folder.c_str(), MNT_DETACH);
}

void PhotoDisk::runTestInChild(const std::filesystem::path& output) const {
    runCurrentTestWithOwnDisks(m_variable, output);
}

testing::AssertionResult PhotoDisk::mount(const std::filesystem::path& folder) {
    m_folder = folder;
    std::filesystem::create_directories(folder);
    if (::mount("none", folder.c_str(), "tmpfs", 0, ("size=" + m_size).c_str()) != 0)
        return testing::AssertionFailure() << "mounting the disk: " << std::strerror(errno);
    m_mounted = true;
    return testing::AssertionSuccess();
}

testing::AssertionResult PhotoDisk::setReadOnly(bool readOnly) const {
    // MS_REMOUNT changes the mounted tmpfs in place, so its files stay. The size is passed again
    // to keep the limit that mount set. Turning the disk read-only is refused as busy while a file
    // on it is open for writing.
    if (::mount("none", m_folder.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                ("size=" + m_size).c_str()) != 0)
        return testing::AssertionFailure() << "remounting the disk: " << std::strerror(errno);
    return testing::AssertionSuccess();
}

void PhotoDisk::fill() const {
    std::ofstream out(m_folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Ends when a write fails for want of space, which turns the stream false.
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
        ;
}

void PhotoDisk::fillLeaving(uint64_t bytes) const {
    struct statvfs disk {};
    if (::statvfs(m_folder.c_str(), &disk) != 0)
        return;
    // f_bavail counts blocks of f_frsize bytes; it is widened first so that the product is made in
    // 64 bits.
    const uint64_t freeBytes = uint64_t(disk.f_bavail) * disk.f_frsize;
    std::ofstream out(m_folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Writes whole blocks while one more still leaves the asked bytes. With 40960 free and 10000
    // to leave, seven blocks (28672) are written and 12288 stay free. When less than a block can
    // be spared the filler stays empty.
    for (uint64_t written = 0; written + block.size() + bytes <= freeBytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

testing::AssertionResult PhotoDisk::leave(Trouble trouble, const std::filesystem::path& away) const {
    const char* folder = m_folder.c_str();
    if (trouble == Trouble::ReadOnly) {
        // The view is made read-only once it lies over the folder: a file the core opened for
        // writing through it in between makes that refused (busy). The view then goes (the file
        // finishes below, on the disk, as one opened before would) and another is laid.
        for (int attempt = 0;; ++attempt) {
            // Binding the folder onto itself lays a second mount over the disk, with the same
            // files seen through it.
            if (::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0)
                return testing::AssertionFailure() << "covering the disk: " << std::strerror(errno);
            // With MS_BIND the remount changes only the upper view's flags. The tmpfs itself stays
            // writable, so files opened on it earlier can still be written.
            if (::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
                return testing::AssertionSuccess();
            // Kept before umount2, which may overwrite errno.
            const int error = errno;
            ::umount2(folder, MNT_DETACH);
            // Only a busy view is worth another try, and the 101st refusal (attempt 100) is final.
            if (error != EBUSY || attempt == 100)
                return testing::AssertionFailure() << "covering the disk read-only: " << std::strerror(error);
        }
    }
    std::filesystem::create_directories(away);
    // The mount moves with its contents and open files, so work under way goes on at the new place
    // while the old path shows the bare folder.
    if (::mount(folder, away.c_str(), nullptr, MS_MOVE, nullptr) != 0)
        return testing::AssertionFailure() << "unplugging the disk: " << std::strerror(errno);
    if (trouble != Trouble::RenamedAway)
        return testing::AssertionSuccess();
    // A folder the core made on the bare folder just then, before its look found the disk gone, is
    // taken back by the core: the folder goes once it is (what stays makes this fail).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    // The error_code form reports a folder that is not empty instead of throwing. That one error
    // is waited out, up to the deadline; another ends the wait at once.
    while (!std::filesystem::remove(m_folder, error)) {
        if (error != std::errc::directory_not_empty || std::chrono::steady_clock::now() > deadline)
            return testing::AssertionFailure() << "removing its folder: " << error.message();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult PhotoDisk::comeBack(Trouble trouble, const std::filesystem::path& away) const {
    if (trouble == Trouble::ReadOnly) {
        // Takes off the topmost mount, the read-only view, and the writable disk below shows
        // again.
        if (::umount2(m_folder.c_str(), MNT_DETACH) != 0)
            return testing::AssertionFailure() << "lifting the read-only cover: " << std::strerror(errno);
        return testing::AssertionSuccess();
    }
    // After RenamedAway the mount point no longer exists and has to be made again; after Unplugged
    // this changes nothing.
    std::filesystem::create_directories(m_folder);
    if (::mount(away.c_str(), m_folder.c_str(), nullptr, MS_MOVE, nullptr) != 0)
        return testing::AssertionFailure() << "plugging the disk back: " << std::strerror(errno);
    return testing::AssertionSuccess();
}

std::string PhotoDisk::troubleName(const testing::TestParamInfo<Trouble>& info) {
    // Indexed by the enum's value, so the names must keep the order of Trouble.
    constexpr std::array<const char*, 3> kNames{"Unplugged", "RenamedAway", "ReadOnly"};
    return kNames[static_cast<size_t>(info.param)];
}

void PhotoDisk::empty() const {
    std::error_code error;
    // With the error_code form, an absent filler does not make this throw.
    std::filesystem::remove(m_folder / "filler", error);
}

}  // namespace qz::test
