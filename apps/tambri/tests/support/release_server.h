// Releases served for the self-update tests: the loopback account server with TLS on, a signing key
// made per test, and a trust value that names that key, the server's list and CA, and a data folder
// in a temp folder. Lists and archives are signed the way the release tool signs them.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <string>

#include "support/account_server.h"
#include "support/temp_folder.h"
#include "update/update_signature.h"
#include "update/updates.h"

namespace tambri::test {

constexpr const char* kListPath = "/tambri/releases.json";

class ReleaseServer {
public:
    // Running 1.4.2, named "1.4.2".
    ReleaseServer();

    // The address of a path on the server ("https://127.0.0.1:<port>/...").
    QString address(const std::string& path) const;
    // Serves the list with a signature by the test's key (or `signer`'s secret key).
    void putList(const QJsonObject& list);
    void putList(const QByteArray& bytes, const QByteArray& signature);
    // A stable record for this platform of `version`, served at `path` with the bytes' size and
    // SHA-256, the archive and its signature put on the server.
    QJsonObject releaseList(const QString& version, const std::string& path, const QByteArray& archive);
    void putArchive(const std::string& path, const QByteArray& bytes, bool signature = true);
    // `count` bytes of a made-up archive.
    static QByteArray archiveBytes(qsizetype count);
    static QString sha256(const QByteArray& bytes);
    // The release the model should find for releaseList(version, path, archive).
    Updates::Release release(const QString& version, const std::string& path, const QByteArray& archive) const;
    QString updatesFolder() const { return Updates::updatesFolder(trust); }

    TempFolder folder;
    qz::test::AccountServer server;
    Updates::KeyPair keys;
    Updates::Trust trust;
};

}  // namespace tambri::test
