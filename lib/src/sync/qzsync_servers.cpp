// The server table and the pairing-code parser. Addresses come from the build (reserved example
// names by default) and carry no trailing "/".
#include "sync/qzsync_servers.h"

#include <string>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "sync/qzsync_http.h"

namespace qz {

namespace {

constexpr std::string_view CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Distributed builds never let the environment point them at another server.
#ifdef TAMBRI_DEV_BUILD
constexpr bool kDevelopmentBuild = true;
#else
constexpr bool kDevelopmentBuild = false;
#endif

const SyncServer& productionServer() {
    static const SyncServer server{'P', String(TAMBRI_SERVER_P_API), String(TAMBRI_SERVER_P_WEB)};
    return server;
}

const SyncServer& stagingServer() {
    static const SyncServer server{'S', String(TAMBRI_SERVER_S_URL), String(TAMBRI_SERVER_S_URL)};
    return server;
}

// Read once; a development server exists only while the variable names one that is https or
// plain http to this computer.
const SyncServer& developmentServer() {
    static const SyncServer server = [] {
        std::string url = envUtf8("TAMBRI_DEV_SERVER");
        while (!url.empty() && url.back() == '/')
            url.pop_back();
        if (!url.empty() && !httpAddressAllowed(url)) {
            logPrintf(QZ_LOG_WARNING, "qzsync: TAMBRI_DEV_SERVER {} refused: plain http goes only to this computer",
                      url);
            url.clear();
        }
        return SyncServer{'D', String(url), String(url)};
    }();
    return server;
}

}  // namespace

const SyncServer* syncServerForLetter(char letter) { return syncServerForLetterIn(letter, kDevelopmentBuild); }

const SyncServer* syncServerForLetterIn(char letter, bool developmentBuild) {
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 32);
    switch (letter) {
    case 'P': return &productionServer();
    case 'S': return &stagingServer();
    case 'D': return !developmentBuild || developmentServer().apiUrl.empty() ? nullptr : &developmentServer();
    default: return nullptr;
    }
}

std::optional<SyncPairCode> syncParsePairCode(std::string_view text) {
    std::string code;
    for (char c : text) {
        if (c == ' ' || c == '-')
            continue;
        code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    if (code.size() != 7)
        return std::nullopt;
    for (size_t i = 1; i < code.size(); ++i)
        if (CODE_ALPHABET.find(code[i]) == std::string_view::npos)
            return std::nullopt;
    const SyncServer* server = syncServerForLetter(code[0]);
    if (!server)
        return std::nullopt;
    return SyncPairCode{server, String(std::string_view(code).substr(1))};
}

}  // namespace qz
