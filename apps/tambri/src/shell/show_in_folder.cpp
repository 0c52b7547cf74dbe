/*
 * Asks the file manager over D-Bus without waiting for it, and falls back to opening the folder at
 * once without a bus, or later when the reply is an error.
 */
#include "shell/show_in_folder.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace tambri {

namespace {

void openFolder(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())); }

}  // namespace

void showInFolder(const QString& path, const QDBusConnection& bus, QObject* owner) {
    if (path.isEmpty())
        return;
    if (!bus.isConnected()) {
        openFolder(path);
        return;
    }
    QDBusMessage show = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    show << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(show), owner);
    // The path is captured by value because the reply comes after this function has returned; with
    // the owner as context, nothing runs once it is gone.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [path](QDBusPendingCallWatcher* call) {
        if (call->isError())
            openFolder(path);
        call->deleteLater();
    });
}

}  // namespace tambri
