// The exchange with the account server that pairing needs: claiming a typed code for this computer
// and revoking a device at sign-out. The application model reaches the server only through it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "link/credentials.h"
#include "link/server.h"

namespace tambri {

namespace Pairing {

// A code as read from the pair page: the server its letter names and the six claim characters.
struct Code {
    Server server;
    std::string claim;
};

// A claim's answer: the credentials handed out, or the one sentence saying why not.
struct Claimed {
    std::optional<Stored> stored;
    std::string failure;
};

}  // namespace Pairing

class PairingExchange {
public:
    virtual ~PairingExchange() = default;
    // Claims the code under this computer's name; done runs once, on any thread.
    virtual void claim(const Pairing::Code& code, const std::string& deviceName,
                       std::function<void(Pairing::Claimed)> done) = 0;
    // Asks the server at apiUrl to revoke the device; returns when that is sent or failed, and
    // reports nothing. Called off the main thread.
    virtual void revoke(const Pairing::Stored& stored, const std::string& apiUrl) = 0;
};

}  // namespace tambri
