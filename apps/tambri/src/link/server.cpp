// Servers come from the core's own table of letters; slots are checked by their one rule.
#include "link/server.h"

#include "qzlib.h"

namespace tambri {

namespace {

// Counted in bytes, which equal characters here since only ASCII passes.
constexpr size_t kLongestAccountId = 64;

// Written out because std::isalnum depends on the locale and is undefined for negative char
// values.
bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// A null URL becomes "", as a std::string cannot be made from a null pointer.
Server::Server(const QzServer& record)
    : letter(1, record.letter), apiUrl(record.apiUrl ? record.apiUrl : ""), webUrl(record.webUrl ? record.webUrl : "") {}

Server::Server(std::string letterText, std::string api, std::string web)
    : letter(std::move(letterText)), apiUrl(std::move(api)), webUrl(std::move(web)) {}

std::optional<Server> Server::named(const std::string& letterText) {
    if (letterText.size() != 1)
        return std::nullopt;
    QzServer record{};
    if (qzServerForLetter(letterText[0], &record) == 0)
        return std::nullopt;
    return Server(record);
}

std::optional<Library> Library::fromSlot(const std::string& slot) {
    const size_t slash = slot.find('/');
    // The slash must be the second character and the only one: "P/ab-1" gives "P" and "ab-1",
    // "P/a/b" gives none. Without a slash, npos differs from 1 and the second search is skipped.
    if (slash != 1 || slot.find('/', slash + 1) != std::string::npos)
        return std::nullopt;
    const std::string server = slot.substr(0, 1);
    const std::string account = slot.substr(2);
    if (server[0] < 'A' || server[0] > 'Z' || account.empty() || account.size() > kLongestAccountId)
        return std::nullopt;
    // With no dot or slash let through, an account stays one plain folder name when Session builds
    // a path from it.
    for (const char c : account)
        if (!isAsciiAlphanumeric(c) && c != '-')
            return std::nullopt;
    return Library{server, account};
}

}  // namespace tambri
