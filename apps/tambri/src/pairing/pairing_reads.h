// What pairing reads from outside: a typed code (through the core's table of servers), the
// server's answer to a claim, and the rules a device id and a bearer token must keep before they
// name a folder, a request path or go into an HTTP header.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>
#include <string>

#include "link/pairing_exchange.h"

namespace tambri::Pairing {

// A read code, or the one sentence saying why the text is not one.
struct Read {
    std::optional<Code> code;
    std::string failure;
};

// The text as typed (trimmed by the caller); the core drops blanks and dashes and upper-cases.
Read read(const std::string& text);

// 1 to 64 ASCII letters, digits or "-": the rule of a slot's account part.
bool validIdentifier(const std::string& id);

// A token that can go after "Bearer " in a header: one or more visible ASCII characters, so no
// blank, CR or LF.
bool usableToken(const std::string& token);

// An absolute http or https address with a host; none for anything else (the only addresses
// pairing sends to or opens).
std::optional<QUrl> webAddress(const QString& text);

// The claim's outcome from the HTTP status (0: not an HTTP answer) and the body.
Claimed readClaimAnswer(int status, const QByteArray& body);

}  // namespace tambri::Pairing
