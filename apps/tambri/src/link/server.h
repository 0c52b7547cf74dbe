// The two small values that name where a library belongs: a sync server, known to the core by one
// letter, and a library slot (a server letter and an account id), which names the library's folder,
// its stored credentials and what is remembered under "library".
#pragma once

#include <optional>
#include <string>

struct QzServer;

namespace tambri {

struct Server {
    std::string letter;  // one character
    std::string apiUrl;  // request paths are appended unchanged
    std::string webUrl;

    explicit Server(const QzServer& record);
    Server(std::string letter, std::string apiUrl, std::string webUrl);
    bool operator==(const Server&) const = default;

    // The server the core knows by this one-byte letter; none for another text or an unknown letter.
    static std::optional<Server> named(const std::string& letter);
};

struct Library {
    std::string server;   // a server letter
    std::string account;  // an account id

    // Both parts set: a paired library. Both empty: the local one.
    bool held() const { return !server.empty() && !account.empty(); }
    // server "/" account
    std::string slot() const { return server + "/" + account; }
    bool operator==(const Library&) const = default;

    // A slot text of exactly two "/"-separated pieces: one capital A-Z, then 1 to 64 ASCII letters,
    // digits or "-"; none for anything else.
    static std::optional<Library> fromSlot(const std::string& slot);
};

}  // namespace tambri
