// The way the user starts an installed Tambri, kept outside the install folder so that it finds a
// program whatever step an install was cut at: "<data>/tambri", a launcher that runs the installed
// copy or, when an install was cut between its two moves, the copy kept beside it (whose start
// finishes or undoes that install) when its program is the one the installed copy's signed manifest
// lists; and the desktop entry that runs the launcher.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <utility>

#include <sys/stat.h>

#include "update/installer_parts.h"
#include "update/manifest.h"

namespace tambri::UpdateInstaller {

namespace {

// The launcher. Beside the install folder it runs a copy only when its program is the one `signed`
// names (its SHA-256, from the installed copy's signed manifest when the launcher was written): the
// installed copy, which an install cut between its two moves left there, and no other.
QByteArray launcherScript(const QByteArray& signedDigest) {
    return "#!/bin/sh\n"
           "# Starts Tambri: the installed copy or, when an install was cut short between its two moves, the\n"
           "# copy it kept beside it (only with the signed program), which finishes or undoes that install.\n"
           "data=$(dirname \"$(readlink -f \"$0\")\")\n"
           "if [ -x \"$data/app/bin/tambri\" ]; then\n"
           "    exec \"$data/app/bin/tambri\" \"$@\"\n"
           "fi\n"
           "kept=\"$data/app.previous/bin/tambri\"\n"
           "if [ -x \"$kept\" ] && [ \"$(sha256sum < \"$kept\" 2>/dev/null | cut -d ' ' -f 1)\" = \"" +
           signedDigest +
           "\" ]; then\n"
           "    exec \"$kept\" \"$@\"\n"
           "fi\n"
           "echo \"Tambri: no installed copy in $data\" >&2\n"
           "exit 127\n";
}

// The SHA-256 of the installed copy's program as its signed manifest lists it; "none" when there is
// no signed copy there.
QByteArray signedProgramDigest(const Setup& setup) {
    if (const std::optional<Updates::Manifest> manifest =
            Updates::signedManifest(Updates::installFolder(setup.trust), setup.trust.publicKey))
        for (const Updates::ManifestFile& file : manifest->files)
            if (file.path == QStringLiteral("bin/tambri"))
                return file.sha256.toLatin1().toLower();
    return "none";
}

// The mode bits of owner, group and others in `permissions` (the *User flags, which stand for
// whoever runs the process, left out).
mode_t modeBits(QFileDevice::Permissions permissions) {
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH}};
    mode_t mode = 0;
    for (const auto& [permission, bit] : bits)
        if (permissions.testFlag(permission))
            mode |= bit;
    return mode;
}

// Writes the file (its mode as given) unless it is already a regular file of exactly these bytes and
// this mode, so that a start leaves it untouched; false when it could not be written. A link is
// followed, as the write would follow it.
bool keep(const QString& path, const QByteArray& bytes, QFileDevice::Permissions mode) {
    struct stat facts {};
    QFile current(path);
    if (::stat(QFile::encodeName(path).constData(), &facts) == 0 && S_ISREG(facts.st_mode) &&
        (facts.st_mode & 07777) == modeBits(mode) && current.open(QIODevice::ReadOnly) &&
        current.read(bytes.size() + 1) == bytes)
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.setPermissions(mode) &&
           file.commit();
}

// A path as a desktop entry's Exec key quotes it.
QByteArray quoted(const QString& path) {
    QByteArray text = QFile::encodeName(path);
    for (const char special : {'\\', '"', '`', '$'})
        text.replace(QByteArray(1, special), QByteArray("\\") + special);
    return '"' + text + '"';
}

}  // namespace

QString launcherPath(const Setup& setup) { return setup.trust.dataFolder + QStringLiteral("/tambri"); }

QString desktopEntryPath(const Setup& setup) {
    if (!setup.trust.applicationsFolder.isEmpty())
        return setup.trust.applicationsFolder + QStringLiteral("/tambri.desktop");
    return QDir::cleanPath(setup.trust.dataFolder + QStringLiteral("/../applications/tambri.desktop"));
}

bool keepStartPath(const Setup& setup) {
    const QFileDevice::Permissions runnable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther;
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Tambri\nComment=Shoot tethered, import and "
                             "keep your photos\nExec=" +
                             quoted(launcherPath(setup)) + " %F\nTerminal=false\nCategories=Graphics;Photography;\n";
    const bool launcher =
        keep(launcherPath(setup), launcherScript(signedProgramDigest(setup)), runnable);
    const bool desktop = keep(desktopEntryPath(setup), entry, readable);
    if (!launcher || !desktop)
        say(setup, QStringLiteral("the way to start Tambri could not be written to ") +
                       (launcher ? desktopEntryPath(setup) : launcherPath(setup)));
    return launcher && desktop;
}

}  // namespace tambri::UpdateInstaller
