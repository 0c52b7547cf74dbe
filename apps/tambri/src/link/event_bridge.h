// The application's bridge to the core's messages. The encoders each build one qz.Request and hand
// it to qzSendRequest, returning the request id (0: nothing was sent, refused here or by the core).
// The readers answer one question about one event buffer, and tambriCameraSetting unpacks one
// stored camera property state; each verifies its buffer first and answers false or 0 for one that
// does not verify. Texts in are NUL-terminated UTF-8 needed only for the call; texts handed back
// point into the caller's buffer. Nothing here keeps state; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Requests ------------------------------------------------------------------------------------

uint64_t tambriCapture(uint32_t device);
uint64_t tambriSetCameraProperty(uint32_t device, const char* id, const char* value);
uint64_t tambriResyncAll();
uint64_t tambriInjectPhoto(uint32_t device, const char* path);
uint64_t tambriOpenSession(const char* name, const char* const* tags, size_t tagCount);
uint64_t tambriDeletePhoto(const char* uuid);
uint64_t tambriDeleteSession(const char* uuid);
uint64_t tambriDeletePhotoFiles(const char* uuid);
uint64_t tambriDeletePhotoFilesEverywhere(const char* uuid);
uint64_t tambriRemovePhotoTag(const char* uuid, const char* tag);
uint64_t tambriRemoveSessionTag(const char* uuid, const char* tag);
uint64_t tambriSetRating(const char* uuid, uint8_t rating);
uint64_t tambriSetPhotoCulled(const char* uuid, bool culled);
uint64_t tambriSetSyncLevel(int32_t level);
uint64_t tambriRequestOriginal(const char* uuid);
uint64_t tambriAutofocus(uint32_t device);
uint64_t tambriRequestDisplay(const char* uuid, uint32_t patienceSeconds);
uint64_t tambriStopTransfer(const char* uuid);  // null or "": every outstanding transfer
uint64_t tambriSetTransferHistoryDays(uint32_t days);
uint64_t tambriClearTransferHistory();
uint64_t tambriCheckHolders(const char* uuid);
uint64_t tambriAddPhotoTag(const char* uuid, const char* tag);
uint64_t tambriAddSessionTag(const char* uuid, const char* tag);
uint64_t tambriSetCurrentSession(const char* uuid);  // null or "": no current session
uint64_t tambriScanCard(uint32_t device);
uint64_t tambriImportCardObjects(uint32_t device, const uint32_t* handles, size_t handleCount, bool restoreDeleted,
                                 const char* sessionUuid);
uint64_t tambriRequestCardThumbnails(uint32_t device, const uint32_t* handles, size_t handleCount);
uint64_t tambriStopCardImport(uint32_t device);
uint64_t tambriScanFiles(const char* source, bool card);
uint64_t tambriImportFiles(const char* source, const char* const* keys, size_t keyCount, bool restoreDeleted,
                           const char* sessionUuid, bool reference);
uint64_t tambriRequestFileThumbnails(const char* source, const char* const* keys, size_t keyCount);
uint64_t tambriStopFileImport(const char* source);
uint64_t tambriForgetFileSource(const char* source);
uint64_t tambriSetPhotoFolder(const char* folder);

// --- Events --------------------------------------------------------------------------------------

bool tambriEventIsAttach(const uint8_t* bytes, size_t size);  // also when the kind is absent
bool tambriEventIsDetach(const uint8_t* bytes, size_t size);
bool tambriEventIsConnecting(const uint8_t* bytes, size_t size);
// The core dropped events: whatever they said (completions among them) must be read afresh.
bool tambriEventIsResync(const uint8_t* bytes, size_t size);
uint32_t tambriEventDeviceId(const uint8_t* bytes, size_t size);
// The request id of a completion; 0 for any other kind.
uint64_t tambriEventCompletedRequest(const uint8_t* bytes, size_t size);
// The camera row id of a camera-row event about the cameras table; 0 otherwise.
int64_t tambriEventCameraRowid(const uint8_t* bytes, size_t size);

// A photo folder report: the folder, why it cannot take files (0 it can, 1 read-only, 2 no
// permission, 3 full, 4 missing, 5 another cause), the bytes free in it, and the frames waiting on
// the event's camera (device 0: none, a report of the core itself). False for any other kind.
bool tambriEventPhotoFolder(const uint8_t* bytes, size_t size, const char** folder, uint8_t* problem,
                            uint64_t* freeBytes, uint64_t* waiting);
// Of a photo folder report's waiting frames, how many the camera keeps to offer again at its next
// connection and how many stay on its card; the rest are lost if it closes first. False for any
// other kind.
bool tambriEventWaitingFates(const uint8_t* bytes, size_t size, uint64_t* kept, uint64_t* onCard);
// A completion: how its request ended (0 done, 1 failed, 2 cancelled, 3 unsupported) and the folder
// that kept it from being done, with why (as for the photo folder; "" and 0 when none did). False
// for any other kind.
bool tambriEventCompletion(const uint8_t* bytes, size_t size, uint8_t* status, const char** folder,
                           uint8_t* problem);
// A data folder report (the folder the library is kept in): the folder, why it cannot take files
// (as for the photo folder) and the bytes free in it. False for any other kind.
bool tambriEventDataFolder(const uint8_t* bytes, size_t size, const char** folder, uint8_t* problem,
                           uint64_t* freeBytes);
// Of a data folder report that another file stands in the library's place: the file beside it that
// the library in use was kept in, whole; null when none was, or for any other kind.
const char* tambriEventKeptLibrary(const uint8_t* bytes, size_t size);
// The name (as the camera gave it) of a frame that was lost before it could be kept; null for any
// other kind.
const char* tambriEventLostFrame(const uint8_t* bytes, size_t size);

// --- Stored camera properties ----------------------------------------------------------------------

// Fills slots with id, label (the id when absent), "1" or "" for writable, the current value, then
// value and label (the value when absent) of each option that has a value, writing only the slots
// below slotCount; answers the full count (4 + 2 per such option), or 0 for a blob that does not
// verify or has no id. A caller with too few slots calls again with as many as the count.
uint64_t tambriCameraSetting(const uint8_t* blob, size_t size, const char** slots, size_t slotCount);

namespace tambri {

// Where the encoders hand their messages: qzSendRequest, or a test's stand-in. Answers the one
// it replaces; null puts qzSendRequest back.
using RequestSender = uint64_t (*)(const void* bytes, size_t size);
RequestSender setRequestSender(RequestSender sender);

}  // namespace tambri
