/*
 * Adapts QSettings to the Defaults interface and works out where data, photos and resources lie.
 * The plain readers give "", 0 or false for a missing key, so has() or storedFlag() is needed to
 * tell a missing value from a stored one. places() builds its answer at each call, while
 * defaults() hands out one shared store.
 */
#include "shell/home.h"

#include <QFile>
#include <QStandardPaths>

#include "link/core_opening.h"
#include "update/updates.h"

namespace tambri {

namespace {

QString key(const std::string& name) { return QString::fromStdString(name); }

// Gives nothing when the system names no such folder; joining an empty one would yield a "Tambri"
// relative to the working directory.
std::optional<std::filesystem::path> tambriFolderIn(QStandardPaths::StandardLocation location) {
    const QStringList folders = QStandardPaths::standardLocations(location);
    if (folders.isEmpty() || folders.front().isEmpty())
        return std::nullopt;
    return std::filesystem::path(folders.front().toStdString()) / "Tambri";
}

}  // namespace

SettingsDefaults::SettingsDefaults(const QString& path) : m_settings(path, QSettings::IniFormat) {}

bool SettingsDefaults::has(const std::string& name) const { return m_settings.contains(key(name)); }

std::string SettingsDefaults::text(const std::string& name) const {
    return m_settings.value(key(name)).toString().toStdString();
}

// Text that is no number reads as 0, just as a missing key does.
int64_t SettingsDefaults::integer(const std::string& name) const {
    bool ok = false;
    const qlonglong value = m_settings.value(key(name)).toLongLong(&ok);
    return ok ? value : 0;
}

bool SettingsDefaults::flag(const std::string& name) const { return storedFlag(name).value_or(false); }

// A bool set in this run and the text read back from the INI file both become "true" or "false"
// through toString, so one comparison serves both. The match is exact: "1" or "True" gives
// nullopt, which flag() turns into false.
std::optional<bool> SettingsDefaults::storedFlag(const std::string& name) const {
    if (!m_settings.contains(key(name)))
        return std::nullopt;
    const QString value = m_settings.value(key(name)).toString();
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    return std::nullopt;  // stored, but not a flag
}

void SettingsDefaults::setText(const std::string& name, const std::string& value) {
    m_settings.setValue(key(name), QString::fromStdString(value));
}

void SettingsDefaults::setInteger(const std::string& name, int64_t value) {
    // int64_t may be long, which QVariant's constructors leave ambiguous; the cast picks one.
    m_settings.setValue(key(name), static_cast<qlonglong>(value));
}

void SettingsDefaults::setFlag(const std::string& name, bool value) { m_settings.setValue(key(name), value); }

namespace Home {

Session::Places places() {
    // The data folder by the same rule as the install's, so that the library, its one-program lock
    // and self-update share it whatever the environment says.
    return {std::filesystem::path(QFile::encodeName(Updates::dataHome()).toStdString()) / "Tambri",
            tambriFolderIn(QStandardPaths::PicturesLocation), resourceFolder()};
}

Defaults& defaults() {
    // Created at the first call and kept until the process exits, so the reference stays valid for
    // callers that hold it.
    static SettingsDefaults store(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                  "/Tambri/Tambri.conf");
    return store;
}

}  // namespace Home

}  // namespace tambri
