// Whole-file reads, and whole-file writes through a temporary "<name>.part" and a rename.
#include "camera/qzcamera_file_io.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace qz {

std::optional<Bytes> cameraReadFile(const std::filesystem::path& path, uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    const uint64_t wanted = (limit == 0 || size < limit) ? size : limit;
    std::vector<uint8_t> bytes(wanted);
    if (wanted > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(wanted)))
        return std::nullopt;
    return Bytes(std::move(bytes));
}

bool cameraWriteFileWhole(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);  // a failure shows in the write below
    fs::path partial = path;
    partial += ".part";
    bool written = false;
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();  // a full disk often shows only at this last flush
        written = out.good();
    }
    if (written) {
        fs::rename(partial, path, error);
        written = !error;
    }
    if (!written)
        fs::remove(partial, error);
    return written;
}

}  // namespace qz
