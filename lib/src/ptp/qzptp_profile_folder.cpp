// The profile folder search and the recursive read of its files. One text pool serves the whole
// load, so equal names across files share one String; the pool ends with the load.
#include "ptp/qzptp_profile_folder.h"

#include <fstream>
#include <iterator>
#include <string>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "ptp/qzptp_profile_loader.h"

#ifndef QZ_PTP_DEFAULT_DATA_DIR
#define QZ_PTP_DEFAULT_DATA_DIR ""
#endif

namespace qz {

namespace {

namespace fs = std::filesystem;

// An empty path is refused up front, because appending the file name to it would test the current
// folder instead. The error_code overload turns a failed lookup into false rather than an
// exception.
bool qualifies(const fs::path& folder) {
    std::error_code error;
    return !folder.empty() && fs::is_regular_file(folder / "standard.toml", error);
}

std::optional<std::string> readWhole(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return std::nullopt;
    return bytes;
}

// Holds the text pool and the result that the whole recursion shares. Call walk first and take
// once at the end, since take moves the result out.
class FolderLoad {
public:
    void walk(const fs::path& folder) {
        // A folder that cannot be listed is skipped, whole or from the entry that failed on.
        std::error_code error;
        // Steps with increment(error) because ++ reports a failure by throwing.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const fs::directory_entry& entry = *it;
            // Kept apart from `error`, so an entry whose type cannot be read does not end the
            // listing.
            std::error_code typeError;
            // is_directory follows links, hence the second test: a link to a parent folder would
            // otherwise recurse without end. Linked files are still read. The extension must be
            // exactly ".toml", in lower case.
            if (entry.is_directory(typeError) && !entry.is_symlink(typeError))
                walk(entry.path());
            else if (entry.path().extension() == ".toml")
                read(entry.path());
        }
    }

    PtpProfileLayers take() { return std::move(m_result); }

private:
    void read(const fs::path& path) {
        std::optional<std::string> text = readWhole(path);
        std::optional<PtpProfileLayer> layer;
        if (text)
            layer = ptpLoadProfileLayer(*text, m_pool);
        // Reached both when the file could not be read and when the loader refused its text.
        if (!layer) {
            logPrintf(QZ_LOG_WARNING, "ptp: failed to parse profile {}", pathToUtf8(path));
            return;
        }
        // Decided by the name inside the file, not by the file name. If several files claim it,
        // the last one read replaces the others.
        if (layer->name == "standard")
            m_result.standard = std::move(*layer);
        else
            m_result.layers.push_back(std::move(*layer));
    }

    PtpTextPool m_pool;
    PtpProfileLayers m_result;
};

}  // namespace

std::optional<fs::path> ptpFindProfileFolder() {
    const std::string fromEnvironment = envUtf8("QZ_PTP_DATA");
    for (const fs::path& folder : {pathFromUtf8(fromEnvironment), fs::path("lib/data/ptp"),
                                   pathFromUtf8(QZ_PTP_DEFAULT_DATA_DIR)})
        if (qualifies(folder))
            return folder;
    logPrintf(QZ_LOG_WARNING,
              "ptp: profile data dir not found (tried $QZ_PTP_DATA, then {}). Set $QZ_PTP_DATA to lib/data/ptp.",
              QZ_PTP_DEFAULT_DATA_DIR);
    return std::nullopt;
}

PtpProfileLayers ptpLoadProfileFolder(const fs::path& folder) {
    FolderLoad load;
    // Layers keep the order in which the file system lists their files, and ptpMatchLayer gives a
    // tie to the first, so equal scores are settled by that order.
    load.walk(folder);
    PtpProfileLayers result = load.take();
    logPrintf(QZ_LOG_INFO, "ptp: loaded {} vendor/model profile layer(s)", result.layers.size());
    return result;
}

}  // namespace qz
