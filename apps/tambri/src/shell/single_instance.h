// One running program per library: the first start for a data folder holds a lock in that folder
// and listens on a local socket beside it; a later start hands its command line to that program,
// which brings its window forward, and ends; a program that is ending takes no start, which waits
// for it to let the library go and then runs itself. Both are found from the folder's real path
// alone, so starts with different environments (a runtime folder or none, a linked folder) always
// meet. No session bus is needed, under X or Wayland alike.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

namespace tambri {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // How a hand-over ended: the running program took the command line; it took it but its core
    // did not start; it ended (before answering, or after saying it was ending), and this process
    // holds the lock now (and listens, as after claim()); it held the lock without answering for as
    // long as a start may take; or it said it was ending and held the lock as long as an end may take.
    enum class HandOver { taken, coreNotOpen, claimed, unanswered, stillEnding };

    // The lock beside the data folder's contents, made with the folder if need be. The socket lies
    // beside it when that path fits in a socket address, else in this user's own folder under /tmp
    // under a name made from the folder's real path.
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one running for the library (or no lock can be made there);
    // it then listens, and later starts wait until it answers. False when another holds the lock.
    bool claim();
    // Hands the command line and working folder to the running program and waits for its answer
    // for as long as it holds the lock and is starting, up to kStartingSeconds; a wait longer than
    // kSayWaitingMs is said on standard error, once. A program that answers that it is ending is
    // not handed anything: the lock is waited for, up to kEndingSeconds, and the wait said at once.
    HandOver handOver(const QStringList& arguments, const QString& cwd);
    // From now on later starts are heard at once, on a thread of this object's, whatever the main
    // thread is doing. Each command line reaches startedAgain on this object's thread, and then
    // the start is answered from there: taken when coreOpen() holds, else told that this program's
    // core is not open (its window still comes forward). Once only.
    void answer(std::function<bool()> coreOpen);
    // The program is ending: from now on every later start, and every one heard but not yet taken,
    // is told so at once and waits for the lock, whatever the main thread is doing.
    void end();
    // Stops answering and listening, the lock still held: later starts wait for it to be let go,
    // then run themselves.
    void stop();

    const QByteArray& lockPath() const { return m_lockPath; }
    const QByteArray& socketPath() const { return m_socketPath; }  // empty when there is no place for one

    static constexpr int kStartingSeconds = 180;
    static constexpr int kEndingSeconds = 120;
    static constexpr int kSayWaitingMs = 3000;

signals:
    // A later start's command line, for the running program.
    void startedAgain(const QStringList& arguments, const QString& cwd);

private:
    void listen();
    void answerStarts();
    // The holder said it is ending: the lock is waited for, the wait said once.
    HandOver waitForTheEnd();
    // Reads a start's command line and queues it, with the answer, for this object's thread.
    void takeStart(int descriptor);
    // The running program's answer line, sent the message; empty when it could not be reached or
    // closed the connection unanswered. Still waiting for the answer at `sayAt`, it calls sayWaiting.
    QByteArray ask(const QByteArray& message, const QDeadlineTimer& deadline, const QDeadlineTimer& sayAt,
                   const std::function<void()>& sayWaiting);

    QByteArray m_lockPath;
    QByteArray m_socketPath;
    int m_lock = -1;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};  // written to end the answering thread
    std::function<bool()> m_coreOpen;
    std::atomic<bool> m_ending = false;
    std::thread m_answering;
};

}  // namespace tambri
