// The pairing exchange over HTTP on Qt Network: the claim of a typed code and the revocation of a
// device at sign-out. The token goes only into the revocation's Authorization header, never into
// a log.
#pragma once

#include <QNetworkAccessManager>

#include <memory>

#include "link/pairing_exchange.h"

namespace tambri {

class NetworkPairingExchange : public PairingExchange {
public:
    // Both on the thread that made the exchange, which runs a Qt event loop; done runs there too.
    void claim(const Pairing::Code& code, const std::string& deviceName,
               std::function<void(Pairing::Claimed)> done) override;
    // Blocks until the server answered or 15 s passed; any thread.
    void revoke(const Pairing::Stored& stored, const std::string& apiUrl) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_network;  // made by the first claim
};

}  // namespace tambri
