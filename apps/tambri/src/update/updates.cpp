// Release records, version numbers and the folders of self-update. Nothing here touches the
// network; the folder functions never follow a link out of the data folder.
#include "update/updates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QStorageInfo>

#include <unistd.h>

#include "update/install_lock.h"

namespace tambri::Updates {

namespace {

// installerPath() builds archive names from this pair and discardPassed() recognises them by it,
// so the two must keep agreeing.
constexpr const char* kArchivePrefix = "tambri_";
constexpr const char* kArchiveSuffix = ".tar.xz";

// The whole piece must be a base-10 number within 64 bits: "007" gives 7, while "2-rc" and "0x10"
// give none.
std::optional<int64_t> decimal(const QString& piece) {
    bool ok = false;
    const qlonglong value = piece.toLongLong(&ok, 10);
    // toLongLong also takes surrounding blanks; a version piece may not hold any.
    if (!ok || piece.trimmed() != piece)
        return std::nullopt;
    return value;
}

// Gives the 32 raw bytes, or an empty key, which UpdatesModel::start() takes as having no key at
// all.
QByteArray keyFromHex(const char* hex) {
    const QByteArray text(hex);
    const QByteArray key = QByteArray::fromHex(text);
    // fromHex skips characters that are no hex digits and pads an odd count, so 63 digits and one
    // stray character still make 32 bytes. Turning the key back into text and comparing catches
    // that.
    return text.size() == 64 && key.size() == 32 && key.toHex() == text.toLower() ? key : QByteArray();
}

QString runningTreeOfExecutable() {
    // bin/tambri sits in the tree: the tree is the folder above the executable's folder.
    const QFileInfo executable(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    return QDir::cleanPath(executable.absolutePath() + QStringLiteral("/.."));
}

QString platformKey() {
#if defined(__aarch64__)
    return QStringLiteral("linux-aarch64");
#else
    return QStringLiteral("linux-x86_64");
#endif
}

// access() judges by the real user and also refuses a read-only mount.
bool writable(const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

}  // namespace

Trust builtTrust() {
    Trust trust;
    trust.publicKey = keyFromHex(TAMBRI_UPDATE_KEY);
    trust.listAddress = QStringLiteral(TAMBRI_RELEASES_ADDRESS);
#ifdef TAMBRI_DEV_BUILD
    if (const QString named = qEnvironmentVariable("TAMBRI_RELEASES_URL"); !named.isEmpty())
        trust.listAddress = named;
    // A test's release key, in a development build only.
    if (const QString key = qEnvironmentVariable("TAMBRI_UPDATE_KEY"); !key.isEmpty())
        trust.publicKey = keyFromHex(key.toLatin1().constData());
#endif
    // Made canonical once, so that every path built on it (and compared with another built on it,
    // or with the running tree) is: a trailing "/", a ".." or a link on the way changes nothing.
    const QString home = resolvedPath(dataHome());
    // Resolved again because "Tambri" may itself be a link, which resolving the data home alone
    // does not follow.
    trust.dataFolder = resolvedPath(home + QStringLiteral("/Tambri"));
    // The desktop looks for entries here, even when the data folder is a link to elsewhere.
    trust.applicationsFolder = home + QStringLiteral("/applications");
    trust.runningTree = runningTreeOfExecutable();
    trust.versionName = QStringLiteral(TAMBRI_VERSION_NAME);
    trust.ownNumbers = ownNumbersOf(QStringLiteral(TAMBRI_VERSION_NUMBERS));
    trust.platform = platformKey();
    return trust;
}

// Climbs towards "/" until something exists, moving each missing piece to the front of `rest`.
// With /home/u/share a link to /data and no Tambri in it, "/home/u/share/Tambri" takes one step
// up: `rest` becomes "/Tambri" and the result is /data/Tambri.
QString resolvedPath(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QString existing = clean;
    QString rest;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        // canonicalFilePath() is empty for a path that does not exist, a dangling link included.
        // The cleaning removes the double slash left when the ancestor is "/" itself.
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + rest);
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || existing == QStringLiteral("/"))
            return clean;
        rest = existing.mid(slash) + rest;
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

// A relative value would put the data folder wherever the program happened to start.
QString dataHome() {
    const QString named = qEnvironmentVariable("XDG_DATA_HOME");
    return QDir::isAbsolutePath(named) ? named : QDir::homePath() + QStringLiteral("/.local/share");
}

Numbers versionNumbers(const QString& text) {
    Numbers numbers;
    for (const QString& piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        if (const std::optional<int64_t> number = decimal(piece))
            numbers.push_back(*number);
    return numbers;
}

// Compares numbers, not text, so 1.9 comes before 1.10, and [1, 4] before [1, 4, 2]. Equal lists
// give false, which makes choose() pass over the running version and discardPassed() delete its
// archive.
bool precedes(const Numbers& a, const Numbers& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return a[i] < b[i];
    return a.size() < b.size();
}

Numbers ownNumbersOf(const QString& versionText) {
    const Numbers numbers = versionNumbers(versionText);
    // "1.4" and "1.4.2-rc" both have only two readable numbers and give the zeros. The result
    // always has three, which newer() needs to take the first two.
    return numbers.size() == 3 ? numbers : Numbers{0, 0, 0};
}

std::optional<Change> newer(const QJsonValue& entry, const Numbers& ownNumbers) {
    const QJsonValue version = entry.toObject().value(QStringLiteral("version"));
    if (!version.isString())
        return std::nullopt;
    const Numbers numbers = versionNumbers(version.toString());
    // From 1.4.2 the entry "1.4" is dropped, as [1, 4] does not precede itself; "1.5" is kept, and
    // "1.5.0" is refused for having three numbers.
    if (numbers.size() != 2 || !precedes(Numbers(ownNumbers.begin(), ownNumbers.begin() + 2), numbers))
        return std::nullopt;
    Change change{version.toString(), {}};
    for (const QJsonValue& note : entry.toObject().value(QStringLiteral("notes")).toArray())
        if (note.isString() && !note.toString().isEmpty())
            change.notes.append(note.toString());
    if (change.notes.isEmpty())
        return std::nullopt;
    return change;
}

std::optional<Release> record(const QJsonObject& list, const QString& channel, const Trust& trust) {
    const QJsonValue channelValue = list.value(channel);
    // toObject() on a value of another kind gives an empty object, so the lookups can be chained
    // and both levels checked afterwards.
    const QJsonValue platformValue = channelValue.toObject().value(trust.platform);
    if (!channelValue.isObject() || !platformValue.isObject())
        return std::nullopt;
    const QJsonObject fields = platformValue.toObject();
    const QJsonValue version = fields.value(QStringLiteral("version"));
    const Numbers numbers = version.isString() ? versionNumbers(version.toString()) : Numbers{};
    if (numbers.size() != 3)
        return std::nullopt;
    Release release;
    release.major = static_cast<int>(numbers[0]);
    release.minor = static_cast<int>(numbers[1]);
    release.patch = static_cast<int>(numbers[2]);
    const QJsonValue name = fields.value(QStringLiteral("name"));
    release.name = name.isString() ? name.toString() : version.toString();
    release.url = fields.value(QStringLiteral("url")).toString();
    // A number that is no 64-bit integer reads as 0, as an absent one does.
    release.size = fields.value(QStringLiteral("size")).toInteger(0);
    release.sha256 = fields.value(QStringLiteral("sha256")).toString().toLower();
    for (const QJsonValue& entry : fields.value(QStringLiteral("changes")).toArray())
        if (std::optional<Change> change = newer(entry, trust.ownNumbers))
            release.changes.push_back(std::move(*change));
    // Only HTTPS serves a release: any other address makes the record unusable.
    if (!release.url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive) || release.sha256.size() != 64)
        return std::nullopt;
    return release;
}

std::optional<Release> choose(const QJsonObject& list, const Trust& trust) {
    // Starting from the running version means a record has to beat it. From 1.4.2, with stable at
    // 1.5.0, a beta of 1.5.0 changes nothing and one of 1.6.0 replaces the choice.
    Numbers best = trust.ownNumbers;
    std::optional<Release> choice;
    QStringList channels{QStringLiteral("stable")};
    if (trust.versionName.contains(QStringLiteral("-g")))
        channels.append(QStringLiteral("beta"));
    for (const QString& channel : channels) {
        std::optional<Release> found = record(list, channel, trust);
        if (!found)
            continue;
        const Numbers numbers{found->major, found->minor, found->patch};
        if (precedes(best, numbers)) {
            best = numbers;
            choice = std::move(found);
        }
    }
    return choice;
}

QString updatesFolder(const Trust& trust) { return trust.dataFolder + QStringLiteral("/updates"); }

QString installFolder(const Trust& trust) { return trust.dataFolder + QStringLiteral("/app"); }

QString installerPath(const Trust& trust, const Release& release) {
    return updatesFolder(trust) + QStringLiteral("/%1%2_%3_%4%5")
                                      .arg(QLatin1String(kArchivePrefix))
                                      .arg(release.major)
                                      .arg(release.minor)
                                      .arg(release.patch)
                                      .arg(QLatin1String(kArchiveSuffix));
}

void discardPassed(const Trust& trust) {
    const QDir folder(updatesFolder(trust));
    const QString prefix = QLatin1String(kArchivePrefix);
    const QString suffix = QLatin1String(kArchiveSuffix);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(prefix) || !name.endsWith(suffix))
            continue;
        Numbers numbers;
        for (const QString& piece : name.mid(prefix.size(), name.size() - prefix.size() - suffix.size())
                                        .split(QLatin1Char('_'), Qt::SkipEmptyParts))
            if (const std::optional<int64_t> number = decimal(piece))
                numbers.push_back(*number);
        // Running 1.4.2, this lets tambri_1_4_1.tar.xz and tambri_1_4_2.tar.xz be deleted and
        // keeps tambri_1_5_0.tar.xz, which may still be waiting to be installed.
        if (numbers.size() != 3 || precedes(trust.ownNumbers, numbers))
            continue;
        QFile::remove(folder.filePath(name));
        QFile::remove(folder.filePath(name + QStringLiteral(".sig")));
    }
}

bool runsInstalled(const Trust& trust) {
    // Compared as text, so both sides must be canonical, as builtTrust() makes them; a Trust put
    // together elsewhere needs the same.
    return !trust.runningTree.isEmpty() && trust.runningTree == installFolder(trust);
}

// The first obstacle found decides the sentence, so a copy that is not the installed one is told
// so before permissions are looked at.
std::optional<QString> whyNotReplaceable(const Trust& trust) {
    const QString install = installFolder(trust);
    const QStorageInfo volume(trust.runningTree);
    // The same test as the start's: an update is offered only where it can also be finished.
    if (!runsInstalled(trust) || !QFileInfo(install).isDir() || (volume.isValid() && volume.isReadOnly()))
        return QStringLiteral("Tambri is running from where it was downloaded. Install it into %1 to update it.").arg(install);
    // Both folders count: the install folder is an entry of the data folder, and swapping an entry
    // needs write permission on the folder that holds it.
    if (!writable(install) || !writable(trust.dataFolder))
        return QStringLiteral("Tambri is installed where only an administrator can change it. Whoever manages this "
                              "computer can install the update.");
    // The problem is set inside a sentence, so its text has to be a clause without a full stop.
    if (const std::optional<QString> lock = installLockProblem(trust))
        return QStringLiteral("Updates cannot install: %1.").arg(*lock);
    return std::nullopt;
}

}  // namespace tambri::Updates
