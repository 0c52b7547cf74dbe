// Proof that a release is ours: the SHA-256 of a file and detached Ed25519ph signatures (libsodium's
// multi-part API, so that a large file goes through in 64 KiB pieces). A signature's text is 128
// lower-case hex digits, a final end of line allowed. Safe on any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

namespace tambri::Updates {

// The most bytes a signature file is read to: its text is 129 at most.
inline constexpr qint64 kSignatureBytesLimit = 1024;

struct KeyPair {
    QByteArray publicKey;  // 32 bytes
    QByteArray secretKey;  // 64 bytes
};

// The lower-case hex SHA-256 of a file; none when it cannot be read or `stopping` was raised.
std::optional<QString> sha256Of(const QString& path, const std::atomic<bool>* stopping = nullptr);

// Whether the signature text is `publicKey`'s signature of exactly these bytes.
bool signatureFits(const QByteArray& bytes, const QByteArray& signatureText, const QByteArray& publicKey);
// The same over a file's bytes; false when it cannot be read or `stopping` was raised.
bool fileSignatureFits(const QString& path, const QByteArray& signatureText, const QByteArray& publicKey,
                       const std::atomic<bool>* stopping = nullptr);

// For the release tool and the tests: a fresh key pair, and signature texts (with an end of line).
KeyPair makeKeyPair();
QByteArray signBytes(const QByteArray& bytes, const QByteArray& secretKey);
std::optional<QByteArray> signFile(const QString& path, const QByteArray& secretKey);

}  // namespace tambri::Updates
