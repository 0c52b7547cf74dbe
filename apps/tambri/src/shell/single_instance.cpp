// The lock, the socket and the two ends of a hand-over. The running program hears later starts on a
// thread of its own once its start task has run, and answers each once its main thread has taken
// the command line (and tried its library again, if it had not opened); the later start waits for
// as long as the lock's holder lives and is starting, says so after a while, and runs itself when
// the holder ends unanswered. An ending holder answers "ending" from its thread, and the start
// waits for the lock alone.
#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "update/updates.h"

namespace tambri {

namespace {

constexpr qint64 kLongestMessage = 1 << 20;
constexpr int kReadingMs = 5000;       // for a connected start to send its command line
constexpr int kRetryMs = 50;           // before reaching a program again that is not listening yet
constexpr int kWaitingStarts = 16;     // connections queued before the running program answers
constexpr const char* kLockName = "/tambri-instance.lock";
constexpr const char* kSocketName = "/tambri-instance.socket";
constexpr const char* kTaken = "ok";
constexpr const char* kCoreNotOpen = "core not open";
constexpr const char* kEnding = "ending";

// Beside the lock when the path fits in a socket address; else in this user's folder under /tmp
// (made if need be, and used only when it is a folder of this user's that no one else may enter),
// named after the real path. Empty when there is no such folder.
QByteArray socketPlace(const QByteArray& folder) {
    const QByteArray beside = folder + kSocketName;
    if (static_cast<size_t>(beside.size()) < sizeof(sockaddr_un::sun_path))
        return beside;
    const QByteArray own = "/tmp/tambri-" + QByteArray::number(::geteuid());
    ::mkdir(own.constData(), 0700);
    struct stat status = {};
    if (::lstat(own.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0) {
        std::fprintf(stderr, "Tambri: %s is not this user's own folder - a later start cannot hand over\n",
                     own.constData());
        return {};
    }
    return own + '/' + QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(32) + ".socket";
}

sockaddr_un addressOf(const QByteArray& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof(address.sun_path) - 1));
    return address;
}

int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
}

// Waits for the descriptor to be ready for these events; false at the deadline or on an error.
bool waitReady(int descriptor, short events, const QDeadlineTimer& deadline) {
    while (!deadline.hasExpired()) {
        pollfd waiting = {descriptor, events, 0};
        const int ready = ::poll(&waiting, 1, remainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// The bytes up to the first line end, without it; empty when none came in time or the line is
// longer than any message.
QByteArray readLine(int descriptor, const QDeadlineTimer& deadline) {
    QByteArray bytes;
    while (!bytes.contains('\n')) {
        if (bytes.size() > kLongestMessage || !waitReady(descriptor, POLLIN, deadline))
            return {};
        char buffer[4096];
        const ssize_t count = ::read(descriptor, buffer, sizeof(buffer));
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0)
            return {};
        bytes.append(buffer, count);
    }
    return bytes.left(bytes.indexOf('\n'));
}

bool sendAll(int descriptor, const QByteArray& bytes, const QDeadlineTimer& deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(descriptor, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += count;
        } else if (count < 0 && errno == EAGAIN) {
            if (!waitReady(descriptor, POLLOUT, deadline))
                return false;
        } else if (count == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent) : QObject(parent) {
    QDir().mkpath(dataFolder);
    // Keyed by the folder's real path, so that starts that reached it by different links meet.
    const QByteArray folder = QFile::encodeName(Updates::resolvedPath(dataFolder));
    m_lockPath = folder + kLockName;
    m_socketPath = socketPlace(folder);
}

SingleInstance::~SingleInstance() {
    stop();  // the socket goes before the lock, so that the next holder's is never removed
    if (m_lock >= 0)
        ::close(m_lock);
}

bool SingleInstance::claim() {
    if (m_lock < 0)
        m_lock = ::open(m_lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0)
        return true;  // no lock can be made here: run, as before there was one
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0)
        return false;
    listen();
    return true;
}

void SingleInstance::listen() {
    if (m_listener >= 0 || m_socketPath.isEmpty())
        return;
    // Whatever socket is there was left by a program that ended without removing it.
    struct stat status = {};
    if (::lstat(m_socketPath.constData(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            std::fprintf(stderr, "Tambri: %s is in the way - a later start cannot hand over\n",
                         m_socketPath.constData());
            return;
        }
        ::unlink(m_socketPath.constData());
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(m_socketPath);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(m_socketPath.constData(), 0600) != 0 || ::listen(listener, kWaitingStarts) != 0) {
        std::fprintf(stderr, "Tambri: cannot listen on %s (%s) - a later start cannot hand over\n",
                     m_socketPath.constData(), std::strerror(errno));
        if (listener >= 0)
            ::close(listener);
        return;
    }
    m_listener = listener;
}

void SingleInstance::answer(std::function<bool()> coreOpen) {
    if (m_answering.joinable() || m_listener < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    m_coreOpen = std::move(coreOpen);
    m_answering = std::thread([this] { answerStarts(); });
}

void SingleInstance::end() {
    m_ending = true;
    answer({});  // a program ending before its start task ran answers too
}

void SingleInstance::stop() {
    if (m_answering.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
        m_answering.join();
    }
    for (int& end : m_wake) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    if (m_listener >= 0) {
        ::close(m_listener);  // starts queued unanswered see their connection end, and wait for the lock
        m_listener = -1;
        ::unlink(m_socketPath.constData());
    }
}

// The answering thread: one start at a time, until stop() writes to the wake pipe.
void SingleInstance::answerStarts() {
    for (;;) {
        pollfd waiting[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waiting[1].revents != 0)
            return;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));  // out of descriptors, say
            continue;
        }
        takeStart(connection);
    }
}

void SingleInstance::takeStart(int descriptor) {
    // Closed once answered, or unanswered when the call queued below is dropped with this object:
    // the start then sees the connection end and waits for the lock.
    const std::shared_ptr<int> connection(new int(descriptor), [](const int* open) {
        ::close(*open);
        delete open;
    });
    // Only this user's starts are heard, whatever the socket's mode was for the moment it was made.
    ucred peer = {};
    socklen_t size = sizeof(peer);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
        return;
    const QByteArray line = readLine(descriptor, QDeadlineTimer(kReadingMs));
    const QJsonObject message = QJsonDocument::fromJson(line).object();
    if (message.isEmpty())
        return;
    QStringList arguments;
    for (const QJsonValue& argument : message.value(QStringLiteral("arguments")).toArray())
        arguments.append(argument.toString());
    const QString cwd = message.value(QStringLiteral("cwd")).toString();
    const QByteArray ending = QByteArray(kEnding) + '\n';
    if (m_ending) {
        sendAll(descriptor, ending, QDeadlineTimer(kReadingMs));
        return;
    }
    // Answered once taken, so that an answered start is never lost, and with the core's state after
    // the program has tried its library again; one that began to end meanwhile takes nothing.
    QMetaObject::invokeMethod(
        this,
        [this, arguments, cwd, connection, ending] {
            if (m_ending) {
                sendAll(*connection, ending, QDeadlineTimer(kReadingMs));
                return;
            }
            emit startedAgain(arguments, cwd);
            const bool open = m_coreOpen && m_coreOpen();
            sendAll(*connection, QByteArray(open ? kTaken : kCoreNotOpen) + '\n', QDeadlineTimer(kReadingMs));
        },
        Qt::QueuedConnection);
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& arguments, const QString& cwd) {
    const QByteArray message =
        QJsonDocument(QJsonObject{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
                                  {QStringLiteral("cwd"), cwd}})
            .toJson(QJsonDocument::Compact) +
        '\n';
    const QDeadlineTimer deadline(std::chrono::seconds{kStartingSeconds});
    const QDeadlineTimer sayAt(kSayWaitingMs);
    bool said = false;
    const auto sayWaiting = [&said, &sayAt] {
        if (said || !sayAt.hasExpired())
            return;
        std::fprintf(stderr, "Waiting for Tambri to finish starting…\n");
        said = true;
    };
    while (!deadline.hasExpired()) {
        if (claim())
            return HandOver::claimed;
        const QByteArray answer = ask(message, deadline, sayAt, sayWaiting);
        if (answer == kTaken)
            return HandOver::taken;
        if (answer == kCoreNotOpen)
            return HandOver::coreNotOpen;
        if (answer == kEnding)
            return waitForTheEnd();
        sayWaiting();
        QThread::msleep(kRetryMs);  // not listening yet, or letting the lock go
    }
    return HandOver::unanswered;
}

SingleInstance::HandOver SingleInstance::waitForTheEnd() {
    std::fprintf(stderr, "Waiting for the Tambri that is ending to let go of this library…\n");
    const QDeadlineTimer deadline(std::chrono::seconds{kEndingSeconds});
    while (!deadline.hasExpired()) {
        if (claim())
            return HandOver::claimed;
        QThread::msleep(kRetryMs);
    }
    return HandOver::stillEnding;
}

QByteArray SingleInstance::ask(const QByteArray& message, const QDeadlineTimer& deadline, const QDeadlineTimer& sayAt,
                               const std::function<void()>& sayWaiting) {
    if (m_socketPath.isEmpty())
        return {};
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connection < 0)
        return {};
    const sockaddr_un address = addressOf(m_socketPath);
    // Not yet listening, or its queue full: no connection (never a wait inside connect).
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        !sendAll(connection, message, deadline)) {
        ::close(connection);
        return {};
    }
    // A program still starting hears the start only once its start task has run: the wait is said
    // when it grows long, the connection kept, so that the command line is handed over once.
    if (!waitReady(connection, POLLIN, std::min(sayAt, deadline)))
        sayWaiting();
    // A holder that ends unanswered closes the connection with its listener.
    const QByteArray answer = readLine(connection, deadline);
    ::close(connection);
    return answer;
}

}  // namespace tambri
