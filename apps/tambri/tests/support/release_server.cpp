/*
 * Puts release lists and archives with their signatures on a TLS test server, and fills the trust
 * value an updater needs to accept them. The constructor starts the server first and then takes
 * the list address and CA from it. releaseList() stores an archive and returns the JSON that names
 * it, which a test then hands to putList(); release() gives the value to expect for the same
 * arguments. The lists, the archives and the trust all rest on the one key pair in keys.
 */
#include "support/release_server.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>

#include <stdexcept>

#include "support/event_loop.h"

namespace tambri::test {

ReleaseServer::ReleaseServer() : server(qz::test::AccountServerOptions{.tls = true}), keys(Updates::makeKeyPair()) {
    ensureApplication();
    if (!server.start())
        throw std::runtime_error("the release server did not start");
    trust.publicKey = keys.publicKey;
    trust.listAddress = address(kListPath);
    trust.authorities = QSslCertificate::fromData(QByteArray::fromStdString(server.caPem()), QSsl::Pem);
    trust.dataFolder = QString::fromStdString((folder / "data" / "Tambri").string());
    trust.runningTree = trust.dataFolder + QStringLiteral("/app");
    trust.versionName = QStringLiteral("1.4.2");
    trust.ownNumbers = {1, 4, 2};
    trust.platform = QStringLiteral("linux-x86_64");
}

QString ReleaseServer::address(const std::string& path) const { return QString::fromStdString(server.baseUrl() + path); }

void ReleaseServer::putList(const QJsonObject& list) {
    // Turned into bytes once, because the signature covers exactly the bytes that are served.
    const QByteArray bytes = QJsonDocument(list).toJson();
    putList(bytes, Updates::signBytes(bytes, keys.secretKey));
}

// Stores the signature as given, so a test can also serve one that does not fit the list.
void ReleaseServer::putList(const QByteArray& bytes, const QByteArray& signature) {
    server.putReleaseFile(kListPath, bytes.toStdString());
    server.putReleaseFile(std::string(kListPath) + ".sig", signature.toStdString());
}

QJsonObject ReleaseServer::releaseList(const QString& version, const std::string& path, const QByteArray& archive) {
    putArchive(path, archive);
    const QJsonObject record{{"version", version},
                             {"url", address(path)},
                             {"size", static_cast<double>(archive.size())},
                             {"sha256", sha256(archive)},
                             {"changes", QJsonArray{QJsonObject{{"version", "1.5"}, {"notes", QJsonArray{"Faster"}}}}}};
    return QJsonObject{{"stable", QJsonObject{{trust.platform, record}}}};
}

// Without a signature nothing is written to the ".sig" path, so one put there earlier stays.
void ReleaseServer::putArchive(const std::string& path, const QByteArray& bytes, bool signature) {
    server.putReleaseFile(path, bytes.toStdString());
    if (signature)
        server.putReleaseFile(path + ".sig", Updates::signBytes(bytes, keys.secretKey).toStdString());
}

QByteArray ReleaseServer::archiveBytes(qsizetype count) {
    QByteArray bytes(count, Qt::Uninitialized);
    // i * 31 alone would repeat every 256 bytes; adding i / 251 shifts the pattern, so byte 0 is 0
    // but byte 256 is 1.
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
    return bytes;
}

QString ReleaseServer::sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Must mirror releaseList() field by field, its fixed "1.5" change included; nothing is put on the
// server here.
Updates::Release ReleaseServer::release(const QString& version, const std::string& path, const QByteArray& archive) const {
    const Updates::Numbers numbers = Updates::versionNumbers(version);
    return Updates::Release{static_cast<int>(numbers.at(0)), static_cast<int>(numbers.at(1)), static_cast<int>(numbers.at(2)),
                            version, address(path), archive.size(), sha256(archive),
                            {Updates::Change{QStringLiteral("1.5"), {QStringLiteral("Faster")}}}};
}

}  // namespace tambri::test
