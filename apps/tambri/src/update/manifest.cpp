// Manifests of installed trees: reading, writing, and comparing a tree with one.
#include "update/manifest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>

#include <sys/stat.h>

#include "update/update_signature.h"

namespace tambri::Updates {

namespace {

// Turns manifest text into records and back, and compares a directory tree with such records.
// signedManifest reads the manifest and its signature from disk, checks the one against the other
// and hands the text to parseManifest, which refuses the whole text at the first bad line.
// treeMatches has describeTree hash the tree afresh, compares both file lists by path, then holds
// the folders against impliedFolders. It checks no signature itself, so its manifest must already
// be proved. For writing, describeTree builds the records and manifestText prints them. No state
// is kept between calls.
bool isManifestFile(const QString& relative) {
    return relative == QLatin1String(kManifestName) || relative == QLatin1String(kManifestName) + QStringLiteral(".sig");
}

// The size is compared before anything is read, so an oversized file is never loaded; a file of
// exactly `limit` bytes still passes.
std::optional<QByteArray> readAll(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return std::nullopt;
    return file.readAll();
}

}  // namespace

QString buildArch() {
#if defined(__aarch64__)
    return QStringLiteral("aarch64");
#else
    return QStringLiteral("x86_64");
#endif
}

std::optional<Manifest> parseManifest(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    // The text must end in a newline, which leaves an empty last piece after the split. Three
    // pieces are therefore the least: version, arch and that empty one, a manifest without files.
    if (lines.size() < 3 || !lines.last().isEmpty() || !lines[0].startsWith("version ") || !lines[1].startsWith("arch "))
        return std::nullopt;
    Manifest manifest;
    manifest.version = versionNumbers(QString::fromUtf8(lines[0].mid(8)));
    manifest.arch = QString::fromUtf8(lines[1].mid(5));
    // manifestText reads exactly three version numbers with at(), so other counts stop here.
    if (manifest.version.size() != 3 || manifest.arch.isEmpty())
        return std::nullopt;
    for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        if (fields.size() < 4)
            return std::nullopt;
        ManifestFile file;
        bool sizeOk = false;
        bool modeOk = false;
        file.sha256 = QString::fromLatin1(fields[0]);
        file.size = fields[1].toLongLong(&sizeOk);
        // Read as octal: "644" gives 0644. The check below refuses bits above 0777, so "4755" with
        // its set-id bit ends the parse.
        file.mode = fields[2].toUInt(&modeOk, 8);
        // The path is the rest of the line, blanks and all.
        file.path = QString::fromUtf8(lines[i].mid(fields[0].size() + fields[1].size() + fields[2].size() + 3));
        // A path must already be in its cleaned form, so "a//b", "./a" and "a/../b" are refused.
        // Cleaning leaves ".." only at the front, where the next checks catch it, and no listed
        // path can climb out of the tree.
        const QString clean = QDir::cleanPath(file.path);
        if (file.sha256.size() != 64 || !sizeOk || file.size < 0 || !modeOk || (file.mode & ~0777u) != 0 ||
            file.path.isEmpty() || clean != file.path || clean.startsWith(QLatin1Char('/')) ||
            clean == QStringLiteral("..") || clean.startsWith(QStringLiteral("../")))
            return std::nullopt;
        manifest.files.push_back(std::move(file));
    }
    std::set<QString> paths;
    for (const ManifestFile& file : manifest.files)
        if (!paths.insert(file.path).second)
            return std::nullopt;
    // Listing both "a" and "a/b" would need "a" to be a file and a folder at once.
    for (const QString& folder : impliedFolders(manifest))
        if (paths.count(folder) != 0)
            return std::nullopt;
    return manifest;
}

std::set<QString> impliedFolders(const Manifest& manifest) {
    std::set<QString> folders;
    // Cuts each path at its slashes from the right: "a/b/c.txt" gives "a/b", then "a". The loop
    // needs slash > 0 because a start position of -1 would make lastIndexOf search from the end
    // again.
    for (const ManifestFile& file : manifest.files)
        for (qsizetype slash = file.path.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = file.path.lastIndexOf(QLatin1Char('/'), slash - 1))
            if (!folders.insert(file.path.left(slash)).second)
                break;  // its parents are in already
    return folders;
}

QByteArray manifestText(const Manifest& manifest) {
    QByteArray text = "version " + QByteArray::number(manifest.version.at(0)) + '.' +
                      QByteArray::number(manifest.version.at(1)) + '.' + QByteArray::number(manifest.version.at(2)) +
                      "\narch " + manifest.arch.toUtf8() + '\n';
    for (const ManifestFile& file : manifest.files)
        text += file.sha256.toLatin1() + ' ' + QByteArray::number(file.size) + ' ' + QByteArray::number(file.mode, 8) +
                ' ' + file.path.toUtf8() + '\n';
    return text;
}

std::optional<Manifest> describeTree(const QString& given, const Numbers& version, const QString& arch, QString* reason) {
    Manifest manifest{version, arch, {}};
    // Paths are taken against the tree itself: a relative one would come back whole from
    // relativeFilePath.
    const QString tree = QFileInfo(given).absoluteFilePath();
    const QDir root(tree);
    QDirIterator walk(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    auto refuse = [&](const QString& why) {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QString relative = root.relativeFilePath(path);
        // lstat describes a link itself, not its target, so links reach the checks below as links
        // and are refused.
        struct stat facts {};
        if (::lstat(QFile::encodeName(path).constData(), &facts) != 0)
            return refuse(relative + QStringLiteral(" cannot be read"));
        if (S_ISDIR(facts.st_mode))
            continue;
        // This stands before the manifest's own files are skipped, so a link named tambri.manifest
        // refuses the tree too.
        if (!S_ISREG(facts.st_mode) || (facts.st_mode & (S_ISUID | S_ISGID)) != 0)
            return refuse(relative + QStringLiteral(" is not a plain file"));
        if (isManifestFile(relative) || relative.contains(QLatin1Char('\n')))
            continue;
        const std::optional<QString> digest = sha256Of(path);
        if (!digest)
            return refuse(relative + QStringLiteral(" cannot be read"));
        // The mask drops the file type bits: 0100644 is stored as 0644, the form a parsed manifest
        // holds.
        manifest.files.push_back({*digest, static_cast<int64_t>(facts.st_size), facts.st_mode & 0777u, relative});
    }
    // The walk promises no order; sorting by path makes the same tree give the same manifest text.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const ManifestFile& a, const ManifestFile& b) { return a.path < b.path; });
    return manifest;
}

std::optional<Manifest> signedManifest(const QString& tree, const QByteArray& publicKey) {
    const QString path = tree + QLatin1Char('/') + QLatin1String(kManifestName);
    const std::optional<QByteArray> text = readAll(path, kManifestBytesLimit);
    const std::optional<QByteArray> signature = readAll(path + QStringLiteral(".sig"), kSignatureBytesLimit);
    // The signature is checked over the same bytes that are parsed next, so a file changed on disk
    // in between makes no difference.
    if (!text || !signature || !signatureFits(*text, *signature, publicKey))
        return std::nullopt;
    return parseManifest(*text);
}

bool treeMatches(const QString& tree, const Manifest& manifest, QString* reason) {
    // The version and arch are handed over from the manifest itself, so they are not compared
    // here. `reason` must not be null: the differences below are written to it unchecked.
    const std::optional<Manifest> found = describeTree(tree, manifest.version, manifest.arch, reason);
    if (!found)
        return false;
    std::map<QString, const ManifestFile*> listed;
    for (const ManifestFile& file : manifest.files)
        listed[file.path] = &file;
    for (const ManifestFile& file : found->files) {
        const auto entry = listed.find(file.path);
        if (entry == listed.end()) {
            *reason = file.path + QStringLiteral(" is not listed");
            return false;
        }
        const ManifestFile& want = *entry->second;
        if (want.sha256 != file.sha256 || want.size != file.size || want.mode != file.mode) {
            *reason = file.path + QStringLiteral(" is not as listed");
            return false;
        }
        // Each match is struck off, so whatever remains after the loop is listed but not in the
        // tree.
        listed.erase(entry);
    }
    if (!listed.empty()) {
        *reason = listed.begin()->first + QStringLiteral(" is missing");
        return false;
    }
    // describeTree passes over folders without recording them, so an extra empty one shows only in
    // this second walk. The other direction needs no check: every listed file was found, and so
    // its folders exist.
    const std::set<QString> folders = impliedFolders(manifest);
    const QString absolute = QFileInfo(tree).absoluteFilePath();
    const QDir root(absolute);
    QDirIterator walk(absolute, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString folder = root.relativeFilePath(walk.next());
        if (folders.count(folder) == 0) {
            *reason = folder + QStringLiteral(" is not listed");
            return false;
        }
    }
    return true;
}

}  // namespace tambri::Updates
