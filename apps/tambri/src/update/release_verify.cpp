// The signed release list and the proof of downloaded archives.
#include "update/release_verify.h"

#include <QFile>
#include <QJsonDocument>

#include "update/update_signature.h"

namespace tambri::Updates {

namespace {

// Turns a signed release list into a chosen release, and checks archives and the running tree's
// manifest against the trust's key. Archive checks meet in verify, whose empty result means
// proved; isFetched reduces that to yes or no. A check of an archive that the stopping flag
// interrupts counts as failed but leaves the files in place.
constexpr qint64 kSignatureBytesLimit = 1024;

std::optional<QByteArray> readSignature(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A longer file is cut here, but 1024 bytes still exceed the 129 a signature may have, so it
    // is refused rather than judged by its start.
    return file.read(kSignatureBytesLimit);
}

// A failed proof deletes the archive, unless the worker is stopping and the proof was cut short.
void discard(const QString& archive, const std::atomic<bool>* stopping) {
    // To verify, a stopped read looks the same as a mismatch, so the flag itself is what spares an
    // archive that may be good.
    if (stopping && *stopping)
        return;
    QFile::remove(archive);
    QFile::remove(archive + QStringLiteral(".sig"));
}

}  // namespace

std::variant<std::optional<Release>, Failure> readSignedList(const QByteArray& list, const QByteArray& signature,
                                                             const Trust& trust) {
    const Failure unreadable{QStringLiteral("The release records could not be read.")};
    if (!signatureFits(list, signature, trust.publicKey))
        return unreadable;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(list, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return unreadable;
    return choose(document.object(), trust);
}

std::optional<Failure> verify(const Trust& trust, const Release& release, const std::atomic<bool>* stopping) {
    const QString archive = installerPath(trust, release);
    const std::optional<QString> digest = sha256Of(archive, stopping);
    if (!digest || *digest != release.sha256) {
        discard(archive, stopping);
        return Failure{QStringLiteral("The download could not be verified and was discarded.")};
    }
    const std::optional<QByteArray> signature = readSignature(archive + QStringLiteral(".sig"));
    if (!signature || !fileSignatureFits(archive, *signature, trust.publicKey, stopping)) {
        discard(archive, stopping);
        return Failure{QStringLiteral("The download is not signed by Ostrabyn and was discarded.")};
    }
    return std::nullopt;
}

bool isFetched(const Trust& trust, const std::optional<Release>& release, const std::atomic<bool>* stopping) {
    if (!release || !QFile::exists(installerPath(trust, *release)))
        return false;
    // No failure means proved, hence the negation; a stop gives false even for a good archive.
    return !verify(trust, *release, stopping);
}

bool signedForRelease(const Trust& trust) {
    if (trust.publicKey.isEmpty())
        return false;
    const QString manifest = trust.runningTree + QStringLiteral("/tambri.manifest");
    const std::optional<QByteArray> signature = readSignature(manifest + QStringLiteral(".sig"));
    // Proves only the manifest's own bytes, not the other files of the tree.
    return signature && fileSignatureFits(manifest, *signature, trust.publicKey);
}

}  // namespace tambri::Updates
