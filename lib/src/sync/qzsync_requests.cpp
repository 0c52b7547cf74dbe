// Sync's requests from intake. Server sync itself (its workers, uploads and pulls) is not part of
// the core yet, so it never runs and every request takes its not-running answer. The running
// forms join at the marked places together with sync's open and close.
#include "sync/qzsync_requests.h"

#include "core/qzcore_log.h"

namespace qz {

namespace {

// True between a successful open of server sync and its close; never, until sync is built.
bool syncIsRunning() { return false; }

}  // namespace

bool syncResyncAll() {
    if (!syncIsRunning()) {
        logPrint(QZ_LOG_WARNING, "qzsync: resync requested but sync is not running");
        return false;
    }
    // Running: clear the sync stamps of renditions, photos, sessions, tags and photo-session links,
    // log the resync and queue every unsynced record.
    return false;
}

bool syncRequestDisplay(const String& photoUuid, uint32_t /*patienceSeconds*/) {
    if (photoUuid.empty() || !syncIsRunning())
        return false;
    // Running: record the ask with its deadline (at most 8 asks kept) and wake the sync worker.
    return false;
}

bool syncCheckHolders(const String& photoUuid) {
    if (photoUuid.empty() || !syncIsRunning())
        return false;
    // Running: refuse while unauthorised or without a token, record the question with
    // dmAskHolders as of now and wake the sync worker.
    return false;
}

}  // namespace qz
