/*
 * Builds a small release tree on disk and signs it. The folders and files come first, since the
 * manifest describes the tree as it stands; then either Release::signTree finishes it or, when an
 * arch is named, the manifest is made and signed here.
 */
#include "support/release_trees.h"

#include <QDir>
#include <QFile>

#include "release_pack.h"
#include "update/manifest.h"
#include "update/update_signature.h"

namespace tambri::test {

// A file that cannot be opened gives the same empty bytes as an empty file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what was there; the folder must already exist, as QFile does not make it.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool makeReleaseTree(const QString& path, const QString& version, const QByteArray& secretKey,
                     const QByteArray& script, const QString& arch) {
    // Stops at the first step that fails. The permissions add up to 0755, so the script can be
    // run, and the library's text holds the version, so trees of two versions differ in content.
    if (!QDir().mkpath(path + "/bin") || !QDir().mkpath(path + "/lib") ||
        !writeFile(path + "/bin/tambri", "#!/bin/sh\n" + script) ||
        !QFile::setPermissions(path + "/bin/tambri", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                         QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                         QFileDevice::ExeOther) ||
        !writeFile(path + "/lib/libtambri.so", "library of " + version.toUtf8()) ||
        !writeFile(path + "/lib/queries.sql", "-- queries\n"))
        return false;
    if (arch.isEmpty())
        return Release::signTree(path, version, secretKey);
    // A tree for another computer: its manifest says so.
    const std::optional<Updates::Manifest> manifest = Updates::describeTree(path, Updates::versionNumbers(version), arch);
    const QString manifestPath = path + "/" + Updates::kManifestName;
    // The signature covers the same text as the manifest file.
    return manifest && writeFile(manifestPath, Updates::manifestText(*manifest)) &&
           writeFile(manifestPath + ".sig", Updates::signBytes(Updates::manifestText(*manifest), secretKey));
}

}  // namespace tambri::test
