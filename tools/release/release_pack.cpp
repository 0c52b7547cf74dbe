// Manifests and release archives, signed.
#include "release_pack.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "update/manifest.h"
#include "update/update_signature.h"

namespace tambri::Release {

namespace {

// Signs files by writing a .sig next to each, and packs a signed tree into an xz-compressed tar.
// Signing works on a file's path, so each caller finishes the file on disk before asking for its
// signature. A tree goes through signTree first and packTree second, with the same key and no
// change between, because packTree checks the tree against its signed manifest and refuses any
// difference. Failures come back as false or an empty optional; packTree can also give a reason.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as failure, and the flush brings out errors that buffered bytes would
    // otherwise meet only when the file closes, where nobody could report them.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

// Gives every regular file of the tree the mode an install gives it, so that the manifest signs the
// modes the files are installed with (an installer refuses a file whose mode differs from the
// signed one); false when one could not be changed.
bool giveInstalledModes(const QString& tree) {
    QDirIterator walk(tree, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QByteArray path = QFile::encodeName(walk.next());
        struct stat facts {};
        if (::lstat(path.constData(), &facts) != 0)
            return false;
        const mode_t mode = facts.st_mode & 07777u;
        // A file with a setuid, setgid or sticky bit is left as it is: 04755 masked with 0777
        // gives 0755, which is not equal. Files that already have their installed mode are not
        // touched either.
        if (S_ISREG(facts.st_mode) && mode == (mode & 0777u) && Updates::installedMode(mode) != mode &&
            ::chmod(path.constData(), Updates::installedMode(mode)) != 0)
            return false;
    }
    return true;
}

bool signFileBeside(const QString& path, const QByteArray& secretKey) {
    const std::optional<QByteArray> signature = Updates::signFile(path, secretKey);
    return signature && !signature->isEmpty() && writeFile(path + QStringLiteral(".sig"), *signature);
}

}  // namespace

std::optional<QByteArray> readKeyFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The limit leaves room for 128 hex digits and a line end, and the trim drops the newline that
    // makeKeyFile writes.
    const QByteArray hex = file.read(200).trimmed();
    const QByteArray key = QByteArray::fromHex(hex);
    return hex.size() == 128 && key.size() == 64 ? std::optional(key) : std::nullopt;
}

std::optional<QString> makeKeyFile(const QString& path) {
    const Updates::KeyPair keys = Updates::makeKeyPair();
    QFile file(path);
    // NewOnly makes the open fail when the file exists, so an earlier key is never overwritten.
    // The permissions are narrowed to the owner before the secret is written, not after. The 129
    // bytes are 64 key bytes as 128 hex digits plus the newline.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(keys.secretKey.toHex() + '\n') != 129)
        return std::nullopt;
    return QString::fromLatin1(keys.publicKey.toHex());
}

bool signTree(const QString& tree, const QString& version, const QByteArray& secretKey) {
    const Updates::Numbers numbers = Updates::versionNumbers(version);
    // "1.2.3" gives the three numbers needed; a version that yields more or fewer is refused
    // before the tree is touched.
    if (numbers.size() != 3)
        return false;
    // Has to come before describeTree, which would otherwise record the modes from before the
    // change.
    if (!giveInstalledModes(tree))
        return false;
    const std::optional<Updates::Manifest> manifest = Updates::describeTree(tree, numbers, Updates::buildArch());
    const QString path = tree + QLatin1Char('/') + QLatin1String(Updates::kManifestName);
    // The order matters: the manifest must be on disk before it is signed, since the signature is
    // made from the file at that path.
    return manifest && writeFile(path, Updates::manifestText(*manifest)) && signFileBeside(path, secretKey);
}

// Reads the whole tree into memory as members, then hands them to writeArchive. The reason is set
// only when the manifest check fails; on other failures it stays as the caller passed it.
bool packTree(const QString& given, const QString& archive, const QByteArray& secretKey, QString* reason) {
    std::vector<Member> members{{QStringLiteral("Tambri"), Member::Kind::folder, 0755, {}, {}}};
    const QString tree = QFileInfo(given).absoluteFilePath();
    // Every install refuses a release without its signed manifest, so none is made. The public key
    // is the secret key's second half.
    const std::optional<Updates::Manifest> manifest = Updates::signedManifest(tree, secretKey.mid(32));
    QString difference;
    if (!manifest || !Updates::treeMatches(tree, *manifest, &difference)) {
        if (reason)
            *reason = !manifest ? given + QStringLiteral(" has no tambri.manifest signed with this key; write one with "
                                                         "\"tambri-release manifest\" first")
                                : given + QStringLiteral(" is not as its tambri.manifest lists: ") + difference;
        return false;
    }
    const QDir root(tree);
    // Hidden and system entries are asked for too, so that odd ones reach the checks below and are
    // not silently left out.
    QDirIterator walk(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info(path);
        const QString name = QStringLiteral("Tambri/") + root.relativeFilePath(path);
        struct stat facts {};
        // One symbolic link anywhere in the tree stops the whole pack; it is neither followed nor
        // skipped.
        if (info.isSymLink() || ::lstat(QFile::encodeName(path).constData(), &facts) != 0)
            return false;
        if (S_ISDIR(facts.st_mode)) {
            members.push_back({name, Member::Kind::folder, facts.st_mode & 0777u, {}, {}});
            continue;
        }
        QFile file(path);
        // Pipes, sockets and devices end the pack here, as does a file that cannot be read.
        if (!S_ISREG(facts.st_mode) || !file.open(QIODevice::ReadOnly))
            return false;
        members.push_back({name, Member::Kind::file, facts.st_mode & 0777u, file.readAll(), {}});
    }
    // The signed manifest leads, so that the installer knows every file's size before it writes one.
    const auto manifestFirst = [](const Member& member) {
        return member.name == QStringLiteral("Tambri/") + QLatin1String(Updates::kManifestName);
    };
    const auto signatureFirst = [](const Member& member) {
        return member.name == QStringLiteral("Tambri/") + QLatin1String(Updates::kManifestName) + QStringLiteral(".sig");
    };
    // The signature is moved up first and the manifest second, so the manifest ends in front:
    // Tambri, tambri.manifest, tambri.manifest.sig, then the rest in the order they were found.
    // Starting at begin() + 1 keeps the top folder ahead of everything inside it.
    std::stable_partition(members.begin() + 1, members.end(), signatureFirst);
    std::stable_partition(members.begin() + 1, members.end(), manifestFirst);
    return writeArchive(archive, members, secretKey);
}

bool signList(const QString& list, const QByteArray& secretKey) {
    QFile file(list);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The app reads the list only when it is a JSON object; a list it would refuse is not signed.
    QJsonParseError error{};
    // Valid JSON is not enough: a list that is an array, such as [], parses but is refused.
    if (!QJsonDocument::fromJson(file.readAll(), &error).isObject() || error.error != QJsonParseError::NoError)
        return false;
    return signFileBeside(list, secretKey);
}

bool writeArchive(const QString& archive, const std::vector<Member>& members, const QByteArray& secretKey) {
    std::unique_ptr<struct archive, int (*)(struct archive*)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_xz(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    if (archive_write_open_filename(writer.get(), QFile::encodeName(archive).constData()) != ARCHIVE_OK)
        return false;
    for (const Member& member : members) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), member.name.toUtf8().constData());
        archive_entry_set_perm(entry.get(), member.mode);
        switch (member.kind) {
        case Member::Kind::folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
        case Member::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The tar header carries the size and is written before the data, so it must be known
            // by now.
            archive_entry_set_size(entry.get(), member.bytes.size());
            break;
        case Member::Kind::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), member.target.toUtf8().constData());
            break;
        case Member::Kind::hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // A hard link carries only its target's name; no data follows its header.
            archive_entry_set_hardlink(entry.get(), member.target.toUtf8().constData());
            break;
        case Member::Kind::device:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        }
        // Even a libarchive warning counts as failure, since anything but ARCHIVE_OK ends the
        // archive.
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return false;
        if (member.kind == Member::Kind::file && !member.bytes.isEmpty() &&
            archive_write_data(writer.get(), member.bytes.constData(), static_cast<size_t>(member.bytes.size())) !=
                member.bytes.size())
            return false;
    }
    // Closing writes out what the xz filter still holds and the end of the archive. It is done by
    // hand because the deleter would drop its result, and because the signature below must cover
    // the finished file.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return false;
    return signFileBeside(archive, secretKey);
}

}  // namespace tambri::Release
