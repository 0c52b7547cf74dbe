// Staging a release archive: a fresh "staging-XXXXXX" folder in the updates folder (the install
// folder's file system), the archive and its signature copied in and proved, then unpacked: read
// with libarchive, which only the regular files and folders of the "Tambri" top folder pass, and
// written by us relative to the staging folder's descriptor, one path piece at a time and never
// through a link, so that no member lands outside it whatever links lie above it. The signed
// manifest comes first in the archive and bounds what is written; the tree is then proved against
// it byte for byte. Any failure leaves no staging folder behind.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int value = -1) : m_value(value) {}
    Descriptor(Descriptor&& other) noexcept : m_value(std::exchange(other.m_value, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_value >= 0)
            ::close(m_value);
    }
    int get() const { return m_value; }
    bool valid() const { return m_value >= 0; }

private:
    int m_value = -1;
};

// The folder `name` directly inside `parent`, made with the folder mode when it is not there yet;
// never a link, never anything but a folder. Invalid when it cannot be.
Descriptor folderIn(int parent, const QString& name) {
    const QByteArray piece = QFile::encodeName(name);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor folder(::openat(parent, piece.constData(), kFlags));
    if (folder.valid() || errno != ENOENT)
        return folder;
    if (::mkdirat(parent, piece.constData(), kFolderMode) != 0)
        return Descriptor();
    folder = Descriptor(::openat(parent, piece.constData(), kFlags));
    // mkdirat's mode passed through the umask.
    if (folder.valid() && ::fchmod(folder.get(), kFolderMode) != 0)
        return Descriptor();
    return folder;
}

// The folder at `pieces` under `root` (the first `count` of them), walked one piece at a time.
Descriptor walkTo(int root, const QStringList& pieces, qsizetype count) {
    Descriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; i < count && folder.valid(); ++i)
        folder = folderIn(folder.get(), pieces[i]);
    return folder;
}

// A new regular file at `pieces` under `root`, its folders made as needed; invalid when anything is
// in its place already.
Descriptor newFile(int root, const QStringList& pieces) {
    const Descriptor folder = walkTo(root, pieces, pieces.size() - 1);
    if (!folder.valid())
        return Descriptor();
    return Descriptor(::openat(folder.get(), QFile::encodeName(pieces.last()).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool writeAt(int file, const char* bytes, size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t written = ::pwrite(file, bytes, length, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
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

// Writes the data blocks of the member the reader stands on into `file`; a block beyond `size`
// fails it. A hole at the end leaves the file short, which the proof of the tree then refuses.
bool writeBlocks(archive* reader, const Descriptor& file, int64_t size) {
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int read = archive_read_data_block(reader, &block, &length, &offset);
        if (read == ARCHIVE_EOF)
            return true;
        // A sparse member could place its blocks beyond its size; none may.
        if (read != ARCHIVE_OK || offset < 0 || offset + static_cast<la_int64_t>(length) > size ||
            !writeAt(file.get(), static_cast<const char*>(block), length, static_cast<off_t>(offset)))
            return false;
    }
}

// Unpacks a release whose signed manifest comes first ("Tambri/tambri.manifest", then its ".sig")
// into the folder `into`: every later file must be listed there, of the listed size, once, and every
// later folder must hold a listed file, once, so that the archive can never write more than the
// manifest implies. Only the top folder may come before the manifest.
bool unpack(const Setup& setup, const QString& archivePath, const QString& into) {
    ArchivePointer reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    const Descriptor root(::open(QFile::encodeName(into).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid() ||
        archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 65536) != ARCHIVE_OK)
        return false;
    const QString top = QLatin1String(kTopFolder) + QLatin1Char('/');
    const QString manifestName = top + QLatin1String(Updates::kManifestName);
    std::optional<QByteArray> manifestText;
    std::optional<QByteArray> signature;
    std::map<QString, int64_t> unwritten;  // listed files not yet written, with their sizes
    std::map<QString, mode_t> modes;       // listed files, with the modes they are given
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
        const QStringList pieces = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (type == AE_IFDIR) {
            const QString folder = QDir::cleanPath(name);
            const bool isTop = folder == QLatin1String(kTopFolder) && !topMade;
            if (!isTop && !(signature && unmade.erase(folder.mid(top.size())) == 1))
                return false;
            topMade = topMade || isTop;
            if (!walkTo(root.get(), pieces, pieces.size()).valid())
                return false;
        } else if (!signature) {  // the manifest, then its signature, read into memory first
            const bool first = !manifestText;
            std::optional<QByteArray>& bytes = first ? manifestText : signature;
            const QString expected = first ? manifestName : manifestName + QStringLiteral(".sig");
            if (QDir::cleanPath(name) != expected ||
                !(bytes = memberBytes(reader.get(), entry,
                                      first ? Updates::kManifestBytesLimit : Updates::kSignatureBytesLimit)))
                return false;
            if (!first) {
                if (!Updates::signatureFits(*manifestText, *signature, setup.trust.publicKey))
                    return false;
                const std::optional<Updates::Manifest> manifest = Updates::parseManifest(*manifestText);
                if (!manifest)
                    return false;
                for (const Updates::ManifestFile& file : manifest->files) {
                    unwritten[file.path] = file.size;
                    modes[file.path] = static_cast<mode_t>(Updates::installedMode(file.mode));
                    left += file.size;
                }
                unmade = Updates::impliedFolders(*manifest);
            }
            const Descriptor file = newFile(root.get(), pieces);
            if (!file.valid() || !writeAt(file.get(), bytes->constData(), static_cast<size_t>(bytes->size()), 0) ||
                ::fchmod(file.get(), kFileMode) != 0)
                return false;
        } else {
            const auto listed = unwritten.find(QDir::cleanPath(name).mid(top.size()));
            const int64_t size = archive_entry_size(entry);
            if (listed == unwritten.end() || !archive_entry_size_is_set(entry) || size != listed->second || size > left)
                return false;
            const mode_t mode = modes[listed->first];
            unwritten.erase(listed);
            left -= size;
            const Descriptor file = newFile(root.get(), pieces);
            if (!file.valid() || !writeBlocks(reader.get(), file, size) || ::fchmod(file.get(), mode) != 0)
                return false;
        }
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
    if (!QFile::copy(archivePath, copy) ||
        !QFile::copy(archivePath + QStringLiteral(".sig"), copy + QStringLiteral(".sig"))) {
        say(setup, QStringLiteral("the image would not copy to ") + staging);
        return cleanUp(staging);
    }
    QFile signature(copy + QStringLiteral(".sig"));
    if (!signature.open(QIODevice::ReadOnly) ||
        !Updates::fileSignatureFits(copy, signature.read(Updates::kSignatureBytesLimit), setup.trust.publicKey)) {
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
