// One running program per library: the first start for a data folder holds a lock and listens on a
// local socket beside it; a later start hands its command line to that program, which brings its
// window forward, and ends. No session bus is needed, under X or Wayland alike.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace tambri {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The lock and the socket are named after the data folder, in the runtime folder (or the data
    // folder where the session names none).
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one running for the data folder; it then listens for later
    // starts. False when another program holds it.
    bool claim();
    // Hands the command line and working folder to the running program; true once it took them
    // (within five seconds, waiting for it to listen if it is starting too).
    bool handOver(const QStringList& arguments, const QString& cwd);

signals:
    // A later start's command line, for the running program.
    void startedAgain(const QStringList& arguments, const QString& cwd);

private:
    void takeConnection();

    QString m_lockPath;
    QString m_socketPath;
    int m_lock = -1;
    QLocalServer* m_server = nullptr;
};

}  // namespace tambri
