// The open record, this computer's name and the resource folder.
#include "link/core_opening.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace tambri {

namespace {

// The pointer belongs to the text passed in, so that must be a string that outlives its use, never
// a temporary.
const char* textOrNone(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// A value of /etc/machine-info: the text after "KEY=", without the quotes around it and with the
// shell escapes \" \\ \$ \` undone.
std::string machineInfoValue(const std::string& line, const std::string& key) {
    // Searching backwards from position 0 can match only at the start, so a line with the key
    // further in, or indented, gives "".
    if (line.rfind(key + "=", 0) != 0)
        return {};
    std::string value = line.substr(key.size() + 1);
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        // Whatever follows a backslash is taken as it stands, so an escaped backslash gives one
        // and does not escape the next character. A backslash at the very end is kept.
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        unescaped += value[i];
    }
    return unescaped;
}

}  // namespace

QzOpenOptions openOptions(const CoreOpening& opening) {
    // The empty braces zero the whole record, so a field not set below reaches the core as 0 or
    // null.
    QzOpenOptions options{};
    options.appName = "Tambri";
    options.dataDir = opening.libraryFolder.c_str();
    options.eventCallback = opening.eventCallback;
    options.eventContext = opening.eventContext;
    options.token = textOrNone(opening.token);
    options.deviceName = opening.deviceName.c_str();
    options.photoDir = opening.photoFolder.c_str();
    options.transportFlags = opening.virtualCamera ? kVirtualCameraTransport : kUsbTransport;
    options.syncLevel = kOpeningSyncLevel;
    options.serverLetter = textOrNone(opening.serverLetter);
    options.accountId = textOrNone(opening.accountId);
    return options;
}

std::string deviceName(const std::filesystem::path& machineInfo) {
    std::ifstream info(machineInfo);
    // A file that cannot be opened yields no lines, and an empty value is passed over; both lead
    // on to the host name.
    for (std::string line; std::getline(info, line);)
        if (std::string pretty = machineInfoValue(line, "PRETTY_HOSTNAME"); !pretty.empty())
            return pretty;
    // The zeroed buffer is offered one byte short, so the name stays terminated even if
    // gethostname cuts it off without a NUL.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        return host;
    return "Linux";
}

std::filesystem::path resourceFolder() {
    std::error_code error;
    // The error code overload reports a failed read without throwing; the caller then gets an
    // empty path.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path() / "resources";
}

}  // namespace tambri
