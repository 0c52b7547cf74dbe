// The library's checkpointer thread. It checkpoints through a connection of its own, opened as every
// thread's is (never on a file put in the library's place), and only while the file at the
// library's path is the library in use, as this process left it.
#include "db/qzdb_checkpointer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/qzcore_log.h"
#include "db/qzdb_connection.h"
#include "db/qzdb_context.h"

namespace qz {

namespace {

using Clock = std::chrono::steady_clock;

// The rest after a checkpoint is as long as it took, within these: a fast disk is not checkpointed
// at every commit of a stream, and a slow one gives room back again within a second of its syncs.
constexpr auto kLeastRest = std::chrono::milliseconds(50);
constexpr auto kMostRest = std::chrono::milliseconds(1000);

struct Checkpointer {
    std::mutex lock;  // guards every field
    std::condition_variable changed;
    std::thread thread;
    std::string file;  // the library's, as SQLite names it; empty while the thread does not run
    bool due = false;
    bool stopping = false;

    // A library left open to the process's end (a tool that never closes it) still has its thread
    // ended and joined, not destroyed while it runs.
    ~Checkpointer() {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

Checkpointer g_checkpointer;

// Waits until a checkpoint is due or the thread is to end; false once it is to end.
bool waitForDue() {
    std::unique_lock lock(g_checkpointer.lock);
    g_checkpointer.changed.wait(lock, [] { return g_checkpointer.due || g_checkpointer.stopping; });
    g_checkpointer.due = false;
    return !g_checkpointer.stopping;
}

// Rests for `rest`, or less when the thread is to end.
void restFor(Clock::duration rest) {
    std::unique_lock lock(g_checkpointer.lock);
    g_checkpointer.changed.wait_for(lock, rest, [] { return g_checkpointer.stopping; });
}

void checkpointWhenDue() {
    while (waitForDue()) {
        const Clock::time_point began = Clock::now();
        DbConnection& connection = dbGetConnection();
        // A file in the library's place is left as it is; the writers say so.
        if (connection.isOpen() && dbLookAtLibraryFile() == FolderProblem::None)
            connection.checkpointPassively();
        restFor(std::clamp<Clock::duration>(Clock::now() - began, kLeastRest, kMostRest));
    }
    dbCloseConnection();
}

}  // namespace

void dbCheckpointerStart(const std::string& file) {
    std::lock_guard lock(g_checkpointer.lock);
    QZ_ASSERT(!g_checkpointer.thread.joinable());
    g_checkpointer.file = file;
    g_checkpointer.due = false;
    g_checkpointer.stopping = false;
    g_checkpointer.thread = std::thread(checkpointWhenDue);
}

void dbCheckpointerStop() {
    std::thread thread;
    {
        std::lock_guard lock(g_checkpointer.lock);
        g_checkpointer.stopping = true;
        g_checkpointer.file.clear();
        thread = std::move(g_checkpointer.thread);
    }
    g_checkpointer.changed.notify_all();
    if (thread.joinable())
        thread.join();
}

bool dbCheckpointLater(const char* file) {
    {
        std::lock_guard lock(g_checkpointer.lock);
        if (!file || g_checkpointer.file.empty() || g_checkpointer.file != file)
            return false;
        g_checkpointer.due = true;
    }
    g_checkpointer.changed.notify_one();
    return true;
}

}  // namespace qz
