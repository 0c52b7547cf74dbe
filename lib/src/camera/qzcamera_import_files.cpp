// File reads and path resolution for folder import. A key is the repaired text of a path inside
// its source; resolving it back never leaves the source, never passes through a linked folder and
// opens a name by its real bytes even when the key shows it repaired.
#include "camera/qzcamera_import_files.h"


#include "core/qzcore_format.h"
#include "core/qzcore_text.h"

namespace qz {

namespace fs = std::filesystem;

String keyUnder(const fs::path& path, const fs::path& base) {
    return String(repaired(path.lexically_relative(base).generic_string()));
}

std::string shownText(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            shown += fmt::format("\\x{:02X}", byte);
        else
            shown += c;
    }
    return shown;
}

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<fs::path> sourceFolder(const String& source) {
    fs::path folder(source.str());
    if (!folder.is_absolute())
        return std::nullopt;
    folder = folder.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path())
        folder = folder.parent_path();
    return folder;
}

bool liesWithin(const fs::path& path, const fs::path& folder) {
    if (folder.empty())
        return false;
    std::error_code error;
    const fs::path resolvedPath = fs::weakly_canonical(path, error);
    if (error)
        return false;
    const fs::path resolvedFolder = fs::weakly_canonical(folder, error);
    if (error)
        return false;
    auto inner = resolvedPath.begin();
    for (auto outer = resolvedFolder.begin(); outer != resolvedFolder.end(); ++outer, ++inner) {
        if (outer->empty())
            continue;  // a trailing separator
        if (inner == resolvedPath.end() || *inner != *outer)
            return false;
    }
    return true;
}

namespace {

// An entry of a folder, with its own status (of a link, not of its target).
struct Entry {
    fs::path path;
    fs::file_status link;
};

// The entry of folder whose name is the component, or whose repaired name is; nothing when none.
std::optional<Entry> entryNamed(const fs::path& folder, std::string_view component) {
    const fs::path direct = folder / fs::path(std::string(component));
    std::error_code error;
    if (const fs::file_status link = fs::symlink_status(direct, error);
        link.type() != fs::file_type::not_found && !error)
        return Entry{direct, link};
    // Only a repaired name, one with a replacement character, can stand for another name: the
    // folder is read whole for those alone, not for every file gone since it was listed.
    if (component.find("\xEF\xBF\xBD") == std::string_view::npos)
        return std::nullopt;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (repaired(it->path().filename().native()) == component) {
            const fs::file_status link = it->symlink_status(error);
            return error ? std::nullopt : std::optional<Entry>(Entry{it->path(), link});
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> fileUnderSource(const fs::path& folder, std::string_view key) {
    fs::path path = folder;
    fs::file_status link;
    std::error_code error;
    size_t start = 0;
    for (;;) {
        const size_t slash = key.find('/', start);
        const std::string_view component = key.substr(start, slash == std::string_view::npos ? key.npos : slash - start);
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        std::optional<Entry> entry = entryNamed(path, component);
        if (!entry)
            return std::nullopt;
        path = std::move(entry->path);
        link = entry->link;
        if (slash == std::string_view::npos)
            break;
        if (link.type() != fs::file_type::directory)
            return std::nullopt;
        start = slash + 1;
    }
    // A plain file is known from its entry; a link only by its target, which must lie within.
    if (link.type() == fs::file_type::regular)
        return path;
    if (!fs::is_symlink(link) || !fs::is_regular_file(path, error) || error ||
        !liesWithin(fs::canonical(path, error), folder))
        return std::nullopt;
    return path;
}

}  // namespace qz
