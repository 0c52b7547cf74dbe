// Whole-file writes through a temporary "<name>.part" and a rename.
#include "camera/qzcamera_file_write.h"

#include <fstream>
#include <system_error>

namespace qz {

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
