// What self-update knows of releases: the records of the signed release list, version numbers and
// their order, and the places of the updates folder and the install folder. Pure functions over
// values, plus the few that look at the file system (always under the trust's data folder).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace tambri::Updates {

// The change notes of one minor version: "major.minor" and its lines, none empty.
struct Change {
    QString version;
    QStringList notes;
    bool operator==(const Change&) const = default;
};

struct Release {
    int major = 0;
    int minor = 0;
    int patch = 0;
    QString name;
    QString url;
    int64_t size = 0;
    QString sha256;  // 64 lower-case hex digits
    std::vector<Change> changes;
    bool operator==(const Release&) const = default;
};

// A failure the user sees: one ready sentence.
struct Failure {
    QString message;
};

using Numbers = std::vector<int64_t>;

// What a build trusts and where it keeps things. The product's comes from the build settings
// (`builtTrust`); tests hand their own key, list address, CA and folders.
struct Trust {
    QByteArray publicKey;     // the 32-byte Ed25519 key releases are signed with; empty: none
    QString listAddress;      // the release list; its signature is at the same address + ".sig"
    QList<QSslCertificate> authorities;  // empty: the system's certificate authorities
    QString dataFolder;       // $XDG_DATA_HOME/Tambri: "updates" and the install folder "app" are in it
    QString applicationsFolder;  // $XDG_DATA_HOME/applications, for the desktop entry; empty: beside the data folder
    QString runningTree;      // the folder of the running copy (the one holding bin/tambri)
    QString versionName;      // the version name shown; "-g" in it reads the beta channel too
    Numbers ownNumbers;       // the build's version, always three numbers
    QString platform;         // the list's key of this build's record, "linux-x86_64" or "linux-aarch64"
};

// The product's trust: the key and list address set at build time (TAMBRI_RELEASES_URL counts in
// development builds only), the user's data folder, the tree of /proc/self/exe. Its folders are
// canonical, links followed (the running tree is, being /proc/self/exe's), so that every path built
// on them compares equal to the running tree's and no later step meets a link above them. A relative
// XDG_DATA_HOME is ignored, as the XDG rules say: the data home is then $HOME/.local/share.
Trust builtTrust();
// The path with every link on it followed: the canonical path of its nearest existing ancestor, then
// the rest as written (cleaned). A relative path is taken against the current folder.
QString resolvedPath(const QString& path);
// The XDG data home: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (a relative
// value is ignored, as the XDG rules say). The library's folder and the install share it.
QString dataHome();

// "1..4.x.2" gives [1, 4, 2]: pieces split at ".", the empty ones and those that are no decimal
// integer within 64 bits skipped.
Numbers versionNumbers(const QString& text);
// Whether `a` comes before `b`: the first differing number is smaller, or `a` is a proper prefix.
bool precedes(const Numbers& a, const Numbers& b);
// The version text's three numbers, else [0, 0, 0] (so that every release counts as newer).
Numbers ownNumbersOf(const QString& versionText);

// The channel's record for this platform, or none when it is unusable.
std::optional<Release> record(const QJsonObject& list, const QString& channel, const Trust& trust);
// One change entry of a record, kept only when it is of a minor version after the running one.
std::optional<Change> newer(const QJsonValue& entry, const Numbers& ownNumbers);
// The newest record strictly newer than the running version: "stable", then "beta" when the
// version name carries "-g"; on a tie "stable" wins.
std::optional<Release> choose(const QJsonObject& list, const Trust& trust);

QString updatesFolder(const Trust& trust);
QString installFolder(const Trust& trust);
// The archive of a release: "tambri_M_m_p.tar.xz" in the updates folder.
QString installerPath(const Trust& trust, const Release& release);
// Deletes the archives (and their ".sig") in the updates folder that are not newer than the
// running version; other names stay. Errors are ignored.
void discardPassed(const Trust& trust);
// Whether the running copy is the one at the install folder: the running tree (canonical) is the
// install folder's path, so an install folder that is a link never is. The start keeps the user's
// way to start it only then, and the window offers an update only then.
bool runsInstalled(const Trust& trust);
// None when the install folder can be replaced in place; otherwise the sentence saying why not.
std::optional<QString> whyNotReplaceable(const Trust& trust);

}  // namespace tambri::Updates
