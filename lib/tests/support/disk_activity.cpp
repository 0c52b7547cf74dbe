/*
 * Turns the kernel's inotify events for a disk into text lines. The constructor watches the root
 * and the folders found by walking it, and m_folders leads from a watch number back to its folder.
 * Draining the queue joins that folder with the name in the event. Closing the descriptor ends the
 * watches, and later calls to take then return nothing.
 */
#include "support/disk_activity.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>

namespace qz::test {

namespace fs = std::filesystem;

namespace {

// Bits outside the table are passed over, so opening a folder, which also sets IN_ISDIR, still
// reads "open".
std::string kindOf(uint32_t mask) {
    std::string kinds;
    for (const auto& [bit, name] : std::map<uint32_t, const char*>{
             {IN_ACCESS, "read"}, {IN_MODIFY, "write"}, {IN_ATTRIB, "attrib"}, {IN_CLOSE_WRITE, "close-write"},
             {IN_CLOSE_NOWRITE, "close"}, {IN_OPEN, "open"}, {IN_MOVED_FROM, "moved-from"},
             {IN_MOVED_TO, "moved-to"}, {IN_CREATE, "create"}, {IN_DELETE, "delete"}})
        if (mask & bit)
            kinds += kinds.empty() ? name : std::string("+") + name;
    return kinds.empty() ? "other" : kinds;
}

}  // namespace

DiskActivity::DiskActivity(const fs::path& disk) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    watch(disk);
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(disk, error); !error && entry != fs::end(entry);
         entry.increment(error))
        if (entry->is_directory())
            watch(entry->path());
    take();  // the walk's own
}

std::vector<std::string> DiskActivity::take() {
    std::vector<std::string> lines;
    alignas(inotify_event) char buffer[16384];
    // The descriptor is non-blocking: read fails once the queue is empty, which ends the loop
    // instead of waiting.
    for (ssize_t got; m_fd >= 0 && (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const fs::path folder = m_folders.count(event->wd) ? m_folders[event->wd] : fs::path("?");
            lines.push_back(kindOf(event->mask) + " " + (event->len ? folder / event->name : folder).string());
            // Records vary in length: len counts the name with its padding, and is 0 for an event
            // on the watched folder itself.
            at += sizeof(inotify_event) + event->len;
        }
    }
    return lines;
}

void DiskActivity::stop() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void DiskActivity::watch(const fs::path& folder) {
    const int wd = ::inotify_add_watch(m_fd, folder.c_str(), IN_ALL_EVENTS);
    if (wd >= 0)
        m_folders[wd] = folder;
}

}  // namespace qz::test
