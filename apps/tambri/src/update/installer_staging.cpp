// Staging a release archive: a fresh "staging-XXXXXX" folder in the updates folder (the install
// folder's file system), the archive and its signature copied in and proved, then unpacked with
// libarchive, which refuses absolute paths, "..", links, devices and set-id bits. The signed
// manifest comes first in the archive and bounds what is written; the tree is then proved against
// it byte for byte. Any failure leaves no staging folder behind.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <map>
#include <set>
#include <memory>

#include <sys/stat.h>

#include "update/installer_parts.h"
#include "update/manifest.h"
#include "update/update_signature.h"

namespace tambri::UpdateInstaller {

namespace {

constexpr const char* kTopFolder = "Tambri";

using ArchivePointer = std::unique_ptr<archive, int (*)(archive*)>;

// The modes the installer gives what it unpacks, whatever the archive says: folders and the
// manifest's own files as here; a listed file its signed mode, never writable by others.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kNotOthersWritable = 0755;

// Writes a member already read into memory.
bool writeWhole(archive* writer, archive_entry* entry, const QString& path, const QByteArray& bytes) {
    archive_entry_set_pathname(entry, QFile::encodeName(path).constData());
    archive_entry_set_perm(entry, kFileMode);
    return archive_write_header(writer, entry) == ARCHIVE_OK &&
           archive_write_data(writer, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size() &&
           archive_write_finish_entry(writer) == ARCHIVE_OK;
}

// A member name that stays inside the top folder: relative, no "..", under "Tambri".
bool safeName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    const QStringList pieces = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.first() != QLatin1String(kTopFolder))
        return false;
    for (const QString& piece : pieces)
        if (piece == QStringLiteral("..") || piece == QStringLiteral("."))
            return false;
    return true;
}

// The bytes of the member the reader stands on, when there are at most `limit`.
std::optional<QByteArray> memberBytes(archive* reader, archive_entry* entry, qint64 limit) {
    const la_int64_t size = archive_entry_size(entry);
    if (!archive_entry_size_is_set(entry) || size < 0 || size > limit)
        return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (archive_read_data(reader, bytes.data(), static_cast<size_t>(size)) != size)
        return std::nullopt;
    return bytes;
}

// Unpacks a release whose signed manifest comes first ("Tambri/tambri.manifest", then its ".sig"):
// every later file must be listed there, of the listed size, once, and every later folder must hold
// a listed file, once, so that the archive can never write more than the manifest implies. Only the
// top folder may come before the manifest.
bool unpack(const Setup& setup, const QString& archivePath, const QString& into) {
    ArchivePointer reader(archive_read_new(), archive_read_free);
    ArchivePointer writer(archive_write_disk_new(), archive_write_free);
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 65536) != ARCHIVE_OK)
        return false;
    const QString top = QLatin1String(kTopFolder) + QLatin1Char('/');
    const QString manifestName = top + QLatin1String(Updates::kManifestName);
    std::optional<QByteArray> manifestText;
    std::optional<QByteArray> signature;
    std::map<QString, int64_t> unwritten;  // listed files not yet written, with their sizes
    std::map<QString, mode_t> modes;       // listed files, with their signed modes
    std::set<QString> unmade;              // folders of listed files not yet made
    bool topMade = false;
    int64_t left = 0;                      // of the manifest's total
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return signature.has_value();
        if (status != ARCHIVE_OK)
            return false;
        const QString name = QString::fromUtf8(archive_entry_pathname(entry));
        const mode_t type = archive_entry_filetype(entry);
        if (!safeName(name) || (type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) ||
            archive_entry_symlink(entry) || (archive_entry_perm(entry) & (S_ISUID | S_ISGID | S_ISVTX)) != 0)
            return false;
        int64_t size = 0;
        if (type == AE_IFDIR) {
            const QString folder = QDir::cleanPath(name);
            const bool isTop = folder == QLatin1String(kTopFolder) && !topMade;
            if (!isTop && !(signature && unmade.erase(folder.mid(top.size())) == 1))
                return false;
            topMade = topMade || isTop;
            archive_entry_set_perm(entry, kFolderMode);
        } else if (!signature) {  // the manifest, then its signature, read into memory first
            const bool first = !manifestText;
            std::optional<QByteArray>& bytes = first ? manifestText : signature;
            const QString expected = first ? manifestName : manifestName + QStringLiteral(".sig");
            if (QDir::cleanPath(name) != expected ||
                !(bytes = memberBytes(reader.get(), entry, first ? Updates::kManifestBytesLimit : 1024)))
                return false;
            if (!first) {
                if (!Updates::signatureFits(*manifestText, *signature, setup.trust.publicKey))
                    return false;
                const std::optional<Updates::Manifest> manifest = Updates::parseManifest(*manifestText);
                if (!manifest)
                    return false;
                for (const Updates::ManifestFile& file : manifest->files) {
                    unwritten[file.path] = file.size;
                    modes[file.path] = static_cast<mode_t>(file.mode) & kNotOthersWritable;
                    left += file.size;
                }
                unmade = Updates::impliedFolders(*manifest);
            }
            if (!writeWhole(writer.get(), entry, into + QLatin1Char('/') + name, *bytes))
                return false;
            continue;
        } else {
            const auto listed = unwritten.find(QDir::cleanPath(name).mid(top.size()));
            size = archive_entry_size(entry);
            if (listed == unwritten.end() || !archive_entry_size_is_set(entry) || size != listed->second || size > left)
                return false;
            archive_entry_set_perm(entry, modes[listed->first]);
            unwritten.erase(listed);
            left -= size;
        }
        archive_entry_set_pathname(entry, QFile::encodeName(into + QLatin1Char('/') + name).constData());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return false;
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int read = archive_read_data_block(reader.get(), &block, &length, &offset);
            if (read == ARCHIVE_EOF)
                break;
            // A sparse member could place its blocks beyond its size; none may.
            if (read != ARCHIVE_OK || offset < 0 || offset + static_cast<la_int64_t>(length) > size ||
                archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK)
                return false;
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return false;
    }
}

std::optional<QString> cleanUp(const QString& staging) {
    QDir(staging).removeRecursively();
    return std::nullopt;
}

}  // namespace

std::optional<QString> prepare(const Setup& setup, const QString& archivePath, const QString& app) {
    const QString updates = Updates::updatesFolder(setup.trust);
    QByteArray pattern = QFile::encodeName(updates + QStringLiteral("/staging-XXXXXX"));
    if (!QDir().mkpath(updates) || !::mkdtemp(pattern.data())) {
        say(setup, QStringLiteral("no folder to stage it in beside ") + app);
        return std::nullopt;
    }
    const QString staging = QFile::decodeName(pattern);
    say(setup, QStringLiteral("checking ") + archivePath);
    const QString copy = staging + QStringLiteral("/update.tar.xz");
    if (!QFile::copy(archivePath, copy) || !QFile::copy(archivePath + QStringLiteral(".sig"), copy + QStringLiteral(".sig"))) {
        say(setup, QStringLiteral("the image would not copy to ") + staging);
        return cleanUp(staging);
    }
    QFile signature(copy + QStringLiteral(".sig"));
    if (!signature.open(QIODevice::ReadOnly) ||
        !Updates::fileSignatureFits(copy, signature.read(1024), setup.trust.publicKey)) {
        say(setup, QStringLiteral("the image is not signed by the team"));
        return cleanUp(staging);
    }
    if (!unpack(setup, copy, staging)) {
        say(setup, QStringLiteral("the image would not unpack"));
        return cleanUp(staging);
    }
    const QString staged = staging + QLatin1Char('/') + QLatin1String(kTopFolder);
    if (!check(setup, staged, app))
        return cleanUp(staging);
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral(".sig"));
    say(setup, QStringLiteral("staging it in ") + staging);
    return staged;
}

}  // namespace tambri::UpdateInstaller
