// The manifest of an installed tree ("tambri.manifest", signed by "tambri.manifest.sig"): the
// lines "version M.m.p" and "arch <machine>", then one line per regular file, "<sha256> <size>
// <mode in octal> <path>", the path relative to the tree. A tree proves when its manifest is signed
// by the release key and its files are exactly those listed, byte for byte, and its folders exactly
// those that hold them; a path is listed once; links, devices and set-id bits are never part of a
// release.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "update/updates.h"

namespace tambri::Updates {

struct ManifestFile {
    QString sha256;
    int64_t size = 0;
    unsigned mode = 0;  // permission bits only
    QString path;
};

struct Manifest {
    Numbers version;
    QString arch;
    std::vector<ManifestFile> files;
};

inline constexpr const char* kManifestName = "tambri.manifest";
inline constexpr qint64 kManifestBytesLimit = 16 << 20;

// The mode an install gives a listed file: its signed mode with no write for group and others. A
// release signs no other (the release tool gives its files these), so that a file is installed
// with the mode it was signed with.
constexpr unsigned installedMode(unsigned signedMode) { return signedMode & 0755u; }

// This build's machine name as manifests write it ("x86_64", "aarch64").
QString buildArch();
// None when a line does not read, a path is listed twice, or a listed file would also be a folder.
std::optional<Manifest> parseManifest(const QByteArray& text);
// The folders a manifest implies, relative to the tree: every parent of a listed file.
std::set<QString> impliedFolders(const Manifest& manifest);
QByteArray manifestText(const Manifest& manifest);
// The manifest of a tree as it is (its own manifest and signature left out); none, with the reason,
// when the tree holds anything but folders and regular files without set-id bits.
std::optional<Manifest> describeTree(const QString& tree, const Numbers& version, const QString& arch,
                                     QString* reason = nullptr);
// The tree's signed manifest, read and proved; none when absent, unsigned or unreadable.
std::optional<Manifest> signedManifest(const QString& tree, const QByteArray& publicKey);
// Whether the tree holds exactly the manifest's files and the folders they imply; otherwise the
// first difference in `reason`.
bool treeMatches(const QString& tree, const Manifest& manifest, QString* reason);

}  // namespace tambri::Updates
