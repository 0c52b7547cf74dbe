// Folder and card-reader import: the entry points that request intake calls and the close of the
// file-import worker. Every entry point only queues work (or a stop) and returns at once; the
// work's progress reaches the application as row events of the import tables, and a listing, an
// import or a forgetting completes its request when it ends: Ok when done, Cancelled when stopped
// or dropped, and Failed (naming the folder when a full or read-only one was the cause) otherwise.
#pragma once

#include <memory>
#include <vector>

#include "core/qzcore_string.h"
#include "router/qzrouter_context.h"

namespace qz {

// Lists the folder (or the card mounted at it) into the import tables; clears a standing stop.
void cameraScanFiles(const String& source, bool card, std::shared_ptr<RouterPending> done = nullptr);
// Imports the chosen objects (every object when keys is empty); clears a standing stop.
void cameraImportFiles(const String& source, std::vector<String> keys, bool restoreDeleted, const String& sessionUuid,
                       bool reference, std::shared_ptr<RouterPending> done = nullptr);
// Renders and stores thumbnails of listed objects; a standing stop makes the job end at once.
void cameraRequestFileThumbnails(const String& source, std::vector<String> keys);
// Asks the running and queued work of the source to stop before its next file.
void cameraStopFileImport(const String& source);
// Stops the source's work, then deletes the source and its objects; completes when they are gone
// (Failed, naming the data folder that refused it, when they are not).
void cameraForgetFileSource(const String& source, std::shared_ptr<RouterPending> done = nullptr);

// The data folder takes files again: the import marks it refused are written on the worker.
void cameraWriteImportStatesOnceThereIsRoom();

// Drops the queued jobs, stops the running one at its next check and joins the worker. The next
// job afterwards starts a new worker. Main thread.
void cameraFilesClose();

}  // namespace qz
