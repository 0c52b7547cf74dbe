#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tambri {

namespace {

constexpr int kHandOverMs = 5000;
constexpr qint64 kLongestMessage = 1 << 20;

QString placeFor(const QString& dataFolder) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = !runtime.isEmpty() && QDir(runtime).exists() ? runtime : dataFolder;
    const QByteArray key = QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(dataFolder)),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    return QDir::cleanPath(folder) + QStringLiteral("/tambri-") + QString::fromLatin1(key);
}

}  // namespace

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent), m_lockPath(placeFor(dataFolder) + QStringLiteral(".lock")),
      m_socketPath(placeFor(dataFolder) + QStringLiteral(".socket")) {
    QDir().mkpath(dataFolder);
}

SingleInstance::~SingleInstance() {
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(m_socketPath);
    }
    if (m_lock >= 0)
        ::close(m_lock);
}

bool SingleInstance::claim() {
    m_lock = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0)
        return true;  // no lock can be made here: run, as before there was one
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lock);
        m_lock = -1;
        return false;
    }
    // Whatever socket is there was left by a program that ended without removing it.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(m_socketPath))
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::takeConnection);
    return true;
}

void SingleInstance::takeConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLongestMessage)
                    socket->abort();
                return;
            }
            const QJsonObject message = QJsonDocument::fromJson(socket->readLine(kLongestMessage)).object();
            QStringList arguments;
            for (const QJsonValue& argument : message.value(QStringLiteral("arguments")).toArray())
                arguments.append(argument.toString());
            socket->write("ok\n");
            socket->flush();
            emit startedAgain(arguments, message.value(QStringLiteral("cwd")).toString());
        });
    }
}

bool SingleInstance::handOver(const QStringList& arguments, const QString& cwd) {
    const QByteArray message =
        QJsonDocument(QJsonObject{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
                                  {QStringLiteral("cwd"), cwd}})
            .toJson(QJsonDocument::Compact) +
        '\n';
    const QDeadlineTimer deadline(kHandOverMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (!socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
            QThread::msleep(50);  // the running program may still be starting to listen
            continue;
        }
        socket.write(message);
        if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
            return false;
        while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
            ;
        return socket.readLine().trimmed() == "ok";
    }
    return false;
}

}  // namespace tambri
