// "Show in Folder": a file manager window on the file's folder with the file selected, asked of the
// desktop's org.freedesktop.FileManager1 over the bus; when none answers (or there is no bus), the
// folder itself is opened through the desktop services. Never blocks: the answer is awaited.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace tambri {

// Main thread. The wait for the file manager's answer lives as long as `owner`.
void showInFolder(const QString& path, const QDBusConnection& bus, QObject* owner);

}  // namespace tambri
