// Whole-file reads, whole-file writes through a temporary "<name>.part" and a rename, and kept
// files mapped for reading. A failed write leaves errno as the step that failed set it, for the
// writer that must tell the folder's fault (full, read-only) from its own.
#include "camera/qzcamera_file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

#include "folder/qzfolder_unfinished.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

// Every file is opened without waiting: a FIFO or a device put where a file was expected answers
// at once (and is then refused as no regular file) instead of holding the reading thread.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// Reads the regular file open at fd, its first `limit` bytes (0: all), and closes it.
std::optional<Bytes> readOpenFile(int fd, uint64_t limit = 0) {
    struct stat status {};
    if (fd < 0)
        return std::nullopt;
    std::optional<Bytes> whole;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const auto size = static_cast<uint64_t>(status.st_size);
        std::vector<uint8_t> bytes(static_cast<size_t>(limit == 0 || size < limit ? size : limit));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        if (done == bytes.size())
            whole = Bytes(std::move(bytes));
    }
    ::close(fd);
    return whole;
}

}  // namespace

std::optional<Bytes> cameraReadFile(const std::filesystem::path& path, uint64_t limit) {
    return readOpenFile(::open(path.c_str(), kReadFlags), limit);
}

namespace {

// The descriptor of the regular file at path reached from folder without a link; -1 when there is none.
int openInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::filesystem::path base = folder.lexically_normal();
    if (!base.has_filename())  // a trailing separator
        base = base.parent_path();
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(base);
    if (base.empty() || relative.empty() || relative.is_absolute())
        return -1;
    int directory = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto part = relative.begin(); directory >= 0 && part != relative.end(); ++part) {
        const std::string name = part->string();
        if (name.empty() || name == "." || name == "..") {
            ::close(directory);
            return -1;
        }
        const bool last = std::next(part) == relative.end();
        const int next = ::openat(directory, name.c_str(), kReadFlags | O_NOFOLLOW | (last ? 0 : O_DIRECTORY));
        ::close(directory);
        if (last)
            return next;
        directory = next;
    }
    if (directory >= 0)
        ::close(directory);
    return -1;
}

}  // namespace

CameraOpenFile::CameraOpenFile(int fd) {
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        m_fd = fd;
        m_size = static_cast<uint64_t>(status.st_size);
    } else if (fd >= 0) {
        ::close(fd);
    }
}

CameraOpenFile::~CameraOpenFile() {
    if (m_mapped)
        ::munmap(m_mapped, static_cast<size_t>(m_size));
    if (m_fd >= 0)
        ::close(m_fd);
}

std::span<const uint8_t> CameraOpenFile::map() {
    if (!m_mapped && m_fd >= 0 && m_size > 0) {
        void* mapped = ::mmap(nullptr, static_cast<size_t>(m_size), PROT_READ, MAP_SHARED, m_fd, 0);
        m_mapped = mapped == MAP_FAILED ? nullptr : mapped;
    }
    return m_mapped ? std::span(static_cast<const uint8_t*>(m_mapped), static_cast<size_t>(m_size))
                    : std::span<const uint8_t>();
}

std::unique_ptr<CameraOpenFile> cameraOpenFileInside(const std::filesystem::path& folder,
                                                     const std::filesystem::path& path) {
    auto file = std::make_unique<CameraOpenFile>(openInside(folder, path));
    return file->isOpen() ? std::move(file) : nullptr;
}

std::unique_ptr<CameraOpenFile> cameraOpenFileNoLink(const std::filesystem::path& path) {
    auto file = std::make_unique<CameraOpenFile>(::open(path.c_str(), kReadFlags | O_NOFOLLOW));
    return file->isOpen() ? std::move(file) : nullptr;
}

bool cameraFlushFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

std::vector<bool> cameraFlushFiles(std::span<const std::filesystem::path> files) {
    // One flush of each file system the files lie on: a flush per file waits for a flush of the
    // disk's cache each time, which costs milliseconds, and a group of small files pays it once.
    // The files of one folder lie on one file system: one of them is opened to find it.
    std::vector<bool> flushed(files.size(), false);
    std::map<dev_t, bool> systems;
    std::map<std::filesystem::path, bool> folders;
    for (size_t i = 0; i < files.size(); ++i) {
        const auto [folder, first] = folders.try_emplace(files[i].parent_path(), false);
        if (!first) {
            flushed[i] = folder->second;
            continue;
        }
        const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0) {
            if (fd >= 0)
                ::close(fd);
            folders.erase(folder);  // the next file of the folder finds its file system
            continue;
        }
        auto [system, unseen] = systems.try_emplace(status.st_dev, false);
        if (unseen)
            system->second = ::syncfs(fd) == 0;
        flushed[i] = folder->second = system->second;
        ::close(fd);
    }
    return flushed;
}

namespace {

// Writes all bytes from where the open file stands, in order (so that a pipe takes them too); false,
// errno telling why (ENOSPC for a full disk, EFBIG for a file-size limit), when the file takes no more.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        if (put == 0) {
            errno = ENOSPC;  // a file that takes nothing more without saying why is taken as full
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(put));
    }
    return true;
}

}  // namespace

bool cameraWriteStagedFile(const std::filesystem::path& partial, std::span<const uint8_t> bytes, bool durable) {
    // A folder that could not be made (a read-only disk, a photo folder gone) says why better than
    // its absence does.
    if (!folderMakePhotoSubfolder(partial.parent_path()))
        return false;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, bytes) && (!durable || ::fdatasync(fd) == 0);
    int error = written ? 0 : errno;
    // A full disk often shows only when the file is closed.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(partial.c_str());
        errno = error;
    }
    return written;
}

bool cameraPlaceStagedFile(const std::filesystem::path& partial, const std::filesystem::path& path, bool durable) {
    folderPlacingFile(path);
    std::error_code error;
    const std::optional<FolderFileIdentity> identity = folderFileIdentity(partial, error);
    if (!error)
        std::filesystem::rename(partial, path, error);
    if (error) {
        errno = error.value();
        return false;
    }
    folderPlacedFile(path, *identity);
    if (!folderOnPhotoDisk(path)) {
        const int placedError = errno;
        // Its rows must not name it: it goes, now if it is there, else once the disk is back.
        folderRemoveUnrecorded(path);
        errno = placedError;
        return false;
    }
    return !durable || cameraFlushFolder(path.parent_path());
}

bool cameraWriteFileWhole(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool durable) {
    std::filesystem::path partial = path;
    partial += ".part";
    const FolderUnfinishedName writing(partial.filename().string());
    if (!cameraWriteStagedFile(partial, bytes, durable))
        return false;
    if (cameraPlaceStagedFile(partial, path, durable))
        return true;
    const int error = errno;
    ::unlink(partial.c_str());
    errno = error;
    return false;
}

CameraMappedFile::CameraMappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const auto size = static_cast<size_t>(status.st_size);
    // A file of up to kHeadBytes is read whole: cheaper than a map, whose unmap interrupts every
    // thread of the process to drop its address translations.
    void* mapped = size > kHeadBytes ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (mapped != MAP_FAILED) {
        m_mapped = mapped;
        m_mappedSize = size;
        m_view = {static_cast<const uint8_t*>(mapped), size};
    } else if (size > 0) {
        m_head.resize(std::min(size, kHeadBytes));
        const ssize_t got = ::pread(fd, m_head.data(), m_head.size(), 0);
        m_head.resize(got > 0 ? static_cast<size_t>(got) : 0);
        m_view = m_head;
    }
    ::close(fd);
}

CameraMappedFile::~CameraMappedFile() {
    if (m_mapped)
        ::munmap(m_mapped, m_mappedSize);
}

}  // namespace qz
