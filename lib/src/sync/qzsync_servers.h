// The sync servers known by their one-letter id, and the parser of typed pairing codes. The
// records are built once, on first use, and live for the whole process.
#pragma once

#include <optional>
#include <string_view>

#include "core/qzcore_string.h"

namespace qz {

struct SyncServer {
    char letter;  // upper case
    String apiUrl;
    String webUrl;
};

struct SyncPairCode {
    const SyncServer* server;
    String code;  // six characters of the code alphabet
};

// 'P' production and 'S' staging, in either case; in a development build also 'D', the
// development server named by TAMBRI_DEV_SERVER, only while that variable names an https address
// or plain http to this computer. Null for every other letter.
const SyncServer* syncServerForLetter(char letter);

// The same table as a build with or without the development server answers it.
const SyncServer* syncServerForLetterIn(char letter, bool developmentBuild);

// Drops spaces and hyphens and upper-cases a to z; the rest must be a known server letter and six
// characters of "ABCDEFGHJKLMNPQRSTUVWXYZ23456789". Empty for anything else.
std::optional<SyncPairCode> syncParsePairCode(std::string_view text);

}  // namespace qz
