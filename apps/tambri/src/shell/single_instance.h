// One running program per library: the first start for a data folder holds a lock in that folder
// and listens on a local socket beside it; a later start hands its command line to that program,
// which brings its window forward, and ends. Both are found from the folder's real path alone, so
// starts with different environments (a runtime folder or none, a linked folder) always meet. No
// session bus is needed, under X or Wayland alike.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <thread>

namespace tambri {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // How a hand-over ended: the running program took the command line; it took it but its core
    // did not start; it ended before answering, and this process holds the lock now (and listens,
    // as after claim()); or it held the lock without answering for as long as a start may take.
    enum class HandOver { taken, coreNotOpen, claimed, unanswered };

    // The lock beside the data folder's contents, made with the folder if need be. The socket lies
    // beside it when that path fits in a socket address, else in this user's own folder under /tmp
    // under a name made from the folder's real path.
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one running for the library (or no lock can be made there);
    // it then listens, and later starts wait until it answers. False when another holds the lock.
    bool claim();
    // Hands the command line and working folder to the running program and waits for its answer
    // for as long as it holds the lock and is starting, up to kStartingSeconds.
    HandOver handOver(const QStringList& arguments, const QString& cwd);
    // From now on later starts are answered at once, on a thread of this object's, whatever the
    // main thread is doing; each command line reaches startedAgain on this object's thread. With
    // coreOpen false they are told that this program's core did not start (its window still comes
    // forward). Once only.
    void answer(bool coreOpen);
    // Stops answering and listening, the lock still held: later starts wait for it to be let go,
    // then run themselves. For a program that is quitting.
    void stop();

    const QByteArray& lockPath() const { return m_lockPath; }
    const QByteArray& socketPath() const { return m_socketPath; }  // empty when there is no place for one

    static constexpr int kStartingSeconds = 180;

signals:
    // A later start's command line, for the running program.
    void startedAgain(const QStringList& arguments, const QString& cwd);

private:
    void listen();
    void answerStarts();
    void takeStart(int connection);
    // The running program's answer line, sent the message; empty when it could not be reached or
    // closed the connection unanswered.
    QByteArray ask(const QByteArray& message, int waitMs);

    QByteArray m_lockPath;
    QByteArray m_socketPath;
    int m_lock = -1;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};  // written to end the answering thread
    bool m_coreOpen = false;
    std::thread m_answering;
};

}  // namespace tambri
