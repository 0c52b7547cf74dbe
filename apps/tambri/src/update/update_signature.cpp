// SHA-256 and Ed25519ph over bytes and files, with libsodium.
#include "update/update_signature.h"

#include <QFile>

#include <sodium.h>

#include <functional>

namespace tambri::Updates {

namespace {

// Hashes, checks and signs data with libsodium, holding at most one piece of a file in memory.
// File operations stream through readPieces into a hash or signature state, while the byte
// versions update the state once. Checks then end in finish and signing ends in signatureText, so
// both forms share one text format. Every operation calls ready first, and failures come back as
// empty or false results.
constexpr qint64 kPieceBytes = 65536;

// sodium_init gives 0 the first time and 1 when already initialised, so repeated calls are
// harmless and only a negative result is a failure.
bool ready() { return sodium_init() >= 0; }

// Feeds the file to `take` in 64 KiB pieces; false on a read error or when stopped.
bool readPieces(const QString& path, const std::atomic<bool>* stopping,
                const std::function<void(const unsigned char*, size_t)>& take) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray piece(kPieceBytes, Qt::Uninitialized);
    for (;;) {
        // Looked at before each read, so a stop waits for one piece at most.
        if (stopping && *stopping)
            return false;
        const qint64 count = file.read(piece.data(), kPieceBytes);
        if (count < 0)
            return false;
        // A 150000-byte file normally arrives as 65536, 65536 and 18928 bytes, then 0 ends the
        // loop. An empty file succeeds without a call to take.
        if (count == 0)
            return true;
        take(reinterpret_cast<const unsigned char*>(piece.constData()), static_cast<size_t>(count));
    }
}

std::optional<QByteArray> signatureBytes(const QByteArray& text) {
    QByteArray hex = text;
    if (hex.endsWith('\n'))
        hex.chop(1);
    // Two digits for each of 64 bytes make 128. Only one end of line was removed, so a text ending
    // in CR LF still has 129 characters and is refused.
    if (hex.size() != 2 * crypto_sign_BYTES)
        return std::nullopt;
    // fromHex skips characters that are not hex digits and accepts capitals, so without this check
    // a damaged text could decode to fewer than 64 bytes.
    for (const char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    return QByteArray::fromHex(hex);
}

bool finish(crypto_sign_state& state, const QByteArray& signatureText, const QByteArray& publicKey) {
    const std::optional<QByteArray> signature = signatureBytes(signatureText);
    // libsodium reads a fixed 32 bytes through the key pointer, so a key of another length must
    // stop here.
    if (!signature || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    QByteArray copy = *signature;  // libsodium takes a non-const pointer
    return crypto_sign_final_verify(&state, reinterpret_cast<unsigned char*>(copy.data()),
                                    reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

// The secret key must already be known to hold 64 bytes, which both callers check, because
// libsodium is given no length.
QByteArray signatureText(crypto_sign_state& state, const QByteArray& secretKey) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_final_create(&state, signature, nullptr, reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return QByteArray(reinterpret_cast<const char*>(signature), crypto_sign_BYTES).toHex() + '\n';
}

}  // namespace

std::optional<QString> sha256Of(const QString& path, const std::atomic<bool>* stopping) {
    if (!ready())
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    if (!readPieces(path, stopping, [&](const unsigned char* bytes, size_t count) {
            crypto_hash_sha256_update(&state, bytes, count);
        }))
        return std::nullopt;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

bool signatureFits(const QByteArray& bytes, const QByteArray& signatureText, const QByteArray& publicKey) {
    if (!ready())
        return false;
    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    return finish(state, signatureText, publicKey);
}

bool fileSignatureFits(const QString& path, const QByteArray& signatureText, const QByteArray& publicKey,
                       const std::atomic<bool>* stopping) {
    // A malformed signature is refused before the file is read; finish parses the text again to
    // get its bytes.
    if (!ready() || !signatureBytes(signatureText))
        return false;
    crypto_sign_state state;
    crypto_sign_init(&state);
    if (!readPieces(path, stopping, [&](const unsigned char* bytes, size_t count) {
            crypto_sign_update(&state, bytes, count);
        }))
        return false;
    return finish(state, signatureText, publicKey);
}

KeyPair makeKeyPair() {
    KeyPair pair{QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'), QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    if (ready())
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                            reinterpret_cast<unsigned char*>(pair.secretKey.data()));
    return pair;
}

QByteArray signBytes(const QByteArray& bytes, const QByteArray& secretKey) {
    if (!ready() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    return signatureText(state, secretKey);
}

std::optional<QByteArray> signFile(const QString& path, const QByteArray& secretKey) {
    if (!ready() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return std::nullopt;
    crypto_sign_state state;
    crypto_sign_init(&state);
    // Piece boundaries do not affect the hash, so the signature also fits the same content passed
    // whole to signatureFits.
    if (!readPieces(path, nullptr, [&](const unsigned char* bytes, size_t count) { crypto_sign_update(&state, bytes, count); }))
        return std::nullopt;
    return signatureText(state, secretKey);
}

}  // namespace tambri::Updates
