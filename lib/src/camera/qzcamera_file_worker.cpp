// The file-import worker: one thread, started by the first job, that runs scans, imports,
// thumbnail jobs and forgets one at a time in queue order. Closing drops the queued jobs, makes
// the running one stop at its next check and joins the thread; nothing is queued while closing.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "camera/qzcamera_import_files.h"
#include "camera/qzcamera_import_marks.h"
#include "camera/qzcamera_import_jobs.h"
#include "camera/qzimage_codecs.h"
#include "db/qzdb_context.h"
#include "db/qzdm_imports.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

struct FilesContext {
    std::mutex importLock;  // guards every field below
    std::condition_variable importSignal;
    std::deque<std::function<void()>> jobs;
    std::thread worker;
    bool started = false;
    bool closed = false;  // closing in progress
    std::set<String, std::less<>> stopRequests;
};

FilesContext files;

void workerMain() {
    bool ranJob = false;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(files.importLock);
            files.importSignal.wait(lock, [] { return files.closed || !files.jobs.empty(); });
            if (files.closed || files.jobs.empty())
                break;
            job = std::move(files.jobs.front());
            files.jobs.pop_front();
        }
        job();
        ranJob = true;
    }
    if (ranJob) {
        dbCloseConnection();
        imageReleaseThread();
    }
}

// Called with the import lock held.
void enqueueLocked(std::function<void()> job) {
    if (files.closed)
        return;
    files.jobs.push_back(std::move(job));
    if (!files.started) {
        files.started = true;
        files.worker = std::thread(workerMain);
    }
    files.importSignal.notify_one();
}

void enqueue(std::function<void()> job) {
    std::lock_guard lock(files.importLock);
    enqueueLocked(std::move(job));
}

// A scan or an import clears the source's stop request in the same step as it is queued.
void enqueueResuming(const String& source, std::function<void()> job) {
    std::lock_guard lock(files.importLock);
    files.stopRequests.erase(source);
    enqueueLocked(std::move(job));
}

// Completes the job's request with the job's outcome, naming the folder that kept it from being
// done; a job without a request completes nothing.
void finish(const std::shared_ptr<RouterPending>& done, Status status) {
    if (done)
        folderFinishRequest(*done, status);
}

}  // namespace

bool stopRequested(const String& source) {
    std::lock_guard lock(files.importLock);
    return files.closed || files.stopRequests.count(source) != 0;
}

bool filesClosing() {
    std::lock_guard lock(files.importLock);
    return files.closed;
}

void cameraScanFiles(const String& source, bool card, std::shared_ptr<RouterPending> done) {
    enqueueResuming(source, [source, card, done = std::move(done)] {
        folderTakeCause();
        finish(done, scanSource(source, card));
    });
}

void cameraImportFiles(const String& source, std::vector<String> keys, bool restoreDeleted, const String& sessionUuid,
                       bool reference, std::shared_ptr<RouterPending> done) {
    enqueueResuming(source, [source, keys = std::move(keys), restoreDeleted, sessionUuid, reference,
                             done = std::move(done)] {
        folderTakeCause();
        finish(done, importFromSource(source, keys, restoreDeleted, sessionUuid, reference));
    });
}

void cameraRequestFileThumbnails(const String& source, std::vector<String> keys) {
    enqueue([source, keys = std::move(keys)] { renderSourceThumbnails(source, keys); });
}

void cameraStopFileImport(const String& source) {
    std::lock_guard lock(files.importLock);
    files.stopRequests.insert(source);
}

void cameraForgetFileSource(const String& source, std::shared_ptr<RouterPending> done) {
    cameraStopFileImport(source);
    enqueue([source, done = std::move(done)] {
        folderTakeCause();
        finish(done, dmForgetImportSource(source) ? Status::Ok : Status::Failed);
    });
}

void cameraWriteImportStatesOnceThereIsRoom() {
    enqueue([] { cameraWriteNotedImportStates(); });
}

void cameraFilesClose() {
    std::thread worker;
    {
        std::lock_guard lock(files.importLock);
        files.closed = true;
        files.jobs.clear();
        worker = std::move(files.worker);
    }
    files.importSignal.notify_all();
    if (worker.joinable())
        worker.join();
    std::lock_guard lock(files.importLock);
    files.started = false;
    files.closed = false;
    files.stopRequests.clear();
    cameraDropNotedImportStates();
}

}  // namespace qz
