// The packager's side of self-update: a signed manifest for a built tree, and the release archive
// ("Tambri/..." in a tar.xz) with its detached signature, made with the packager's key file (the
// Ed25519 secret key in 128 hex digits). The release tool and the tests use it.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tambri::Release {

// One member of an archive as written: a folder, a file, or (for tests of refusal) anything else.
struct Member {
    enum class Kind { folder, file, symlink, hardlink, device };
    QString name;
    Kind kind = Kind::file;
    unsigned mode = 0644;
    QByteArray bytes;
    QString target;  // of a link
};

std::optional<QByteArray> readKeyFile(const QString& path);
// Writes a new key pair: the secret key to `path`; returns the public key's 64 hex digits.
std::optional<QString> makeKeyFile(const QString& path);
// Writes "tambri.manifest" and its ".sig" for the tree as it is, once its files have the modes an
// install gives them (no write for group and others).
bool signTree(const QString& tree, const QString& version, const QByteArray& secretKey);
// Writes the tree as "Tambri/..." into a tar.xz at `archive`, and its ".sig". Only a tree whose
// manifest this key signed, and which holds exactly what it lists, is packed; otherwise `reason`
// says why not.
bool packTree(const QString& tree, const QString& archive, const QByteArray& secretKey, QString* reason = nullptr);
// Writes "<list>.sig" for the release list, which must be a JSON object.
bool signList(const QString& list, const QByteArray& secretKey);
// Writes the members as they are into a tar.xz, and signs it.
bool writeArchive(const QString& archive, const std::vector<Member>& members, const QByteArray& secretKey);

}  // namespace tambri::Release
