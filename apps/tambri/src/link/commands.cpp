// The senders over the encoders. A list of texts reaches an encoder as an array of pointers to
// copies of its texts that live exactly as long as the call.
#include "link/commands.h"

#include <algorithm>

#include "link/event_bridge.h"

namespace tambri::Commands {
namespace {

// Runs body with NUL-terminated copies of the texts and their count; the copies are freed when it
// returns, whatever it answered.
template <typename Body>
auto withCStrings(const std::vector<std::string>& texts, Body body) {
    // The copies are complete before any pointer is taken, since a vector that grew later could
    // move its strings and leave the pointers dangling.
    const std::vector<std::string> copies(texts);
    std::vector<const char*> pointers;
    pointers.reserve(copies.size());
    for (const std::string& copy : copies)
        pointers.push_back(copy.c_str());
    // An empty list goes out as null with a count of 0. The result is computed before the copies
    // are destroyed, so body must not keep the pointers or return one of them.
    return body(pointers.empty() ? nullptr : pointers.data(), pointers.size());
}

}  // namespace

uint64_t setRating(const std::string& photoUuid, int64_t stars) {
    // Clamping comes before the narrowing, which would otherwise wrap: 256 would become 0 stars
    // and -1 would become 255. As it is, 300 goes out as 255, which the core refuses, and -1 as 0.
    return tambriSetRating(photoUuid.c_str(), static_cast<uint8_t>(std::clamp<int64_t>(stars, 0, 255)));
}

uint64_t setCulled(const std::string& photoUuid, bool culled) {
    return tambriSetPhotoCulled(photoUuid.c_str(), culled);
}

std::vector<std::function<uint64_t()>> deleteWithFiles(const std::string& photoUuid) {
    // Each step holds its own copy of the uuid, so the list may be kept and run after the caller's
    // string is gone. Building the list sends nothing.
    return {[photoUuid] { return tambriDeletePhotoFiles(photoUuid.c_str()); },
            [photoUuid] { return tambriDeletePhotoFilesEverywhere(photoUuid.c_str()); },
            [photoUuid] { return tambriDeletePhoto(photoUuid.c_str()); }};
}

// The same request as the last step of deleteWithFiles, sent without the two file requests before
// it.
uint64_t removeFromLibrary(const std::string& photoUuid) { return tambriDeletePhoto(photoUuid.c_str()); }
// The same request as the first step of deleteWithFiles, sent alone: the request that deletes the
// photo itself does not follow.
uint64_t freeSpace(const std::string& photoUuid) { return tambriDeletePhotoFiles(photoUuid.c_str()); }
// The encoder's request id is dropped here, so a caller can neither match a completion to this
// request nor see that it was not sent.
void checkHolders(const std::string& photoUuid) { tambriCheckHolders(photoUuid.c_str()); }
uint64_t requestOriginal(const std::string& photoUuid) { return tambriRequestOriginal(photoUuid.c_str()); }

void requestDisplay(const std::string& photoUuid, int64_t patienceSeconds) {
    // Without the lower bound a patience of -1 would wrap to 4,294,967,295 seconds instead of
    // becoming 0.
    tambriRequestDisplay(photoUuid.c_str(), static_cast<uint32_t>(std::clamp<int64_t>(patienceSeconds, 0, UINT32_MAX)));
}

uint64_t stopTransfer(const std::string& photoUuid) { return tambriStopTransfer(photoUuid.c_str()); }

void setCameraProperty(uint32_t device, const std::string& property, const std::string& value) {
    tambriSetCameraProperty(device, property.c_str(), value.c_str());
}

uint64_t openSession(const std::string& name, const std::vector<std::string>& tags) {
    // Capturing by reference is enough because withCStrings runs the body before it returns.
    return withCStrings(tags, [&](const char* const* texts, size_t count) {
        return tambriOpenSession(name.c_str(), texts, count);
    });
}

uint64_t setCurrentSession(const std::string& sessionUuid) { return tambriSetCurrentSession(sessionUuid.c_str()); }
uint64_t deleteSession(const std::string& sessionUuid) { return tambriDeleteSession(sessionUuid.c_str()); }
uint64_t addPhotoTag(const std::string& photoUuid, const std::string& tag) {
    return tambriAddPhotoTag(photoUuid.c_str(), tag.c_str());
}
uint64_t removePhotoTag(const std::string& photoUuid, const std::string& tag) {
    return tambriRemovePhotoTag(photoUuid.c_str(), tag.c_str());
}
uint64_t addSessionTag(const std::string& sessionUuid, const std::string& tag) {
    return tambriAddSessionTag(sessionUuid.c_str(), tag.c_str());
}
uint64_t removeSessionTag(const std::string& sessionUuid, const std::string& tag) {
    return tambriRemoveSessionTag(sessionUuid.c_str(), tag.c_str());
}

uint64_t importCardObjects(uint32_t device, const std::vector<uint32_t>& handles, bool restoreDeleted,
                           const std::string& sessionUuid) {
    // Handles are plain numbers, so the vector's own storage is passed without copies; it has to
    // stay unchanged until the call returns.
    return tambriImportCardObjects(device, handles.data(), handles.size(), restoreDeleted, sessionUuid.c_str());
}

uint64_t scanFiles(const std::string& source, bool card) { return tambriScanFiles(source.c_str(), card); }

uint64_t importFiles(const std::string& source, const std::vector<std::string>& keys, bool restoreDeleted,
                     const std::string& sessionUuid, bool reference) {
    return withCStrings(keys, [&](const char* const* texts, size_t count) {
        // Only the keys need the pointer array; source and sessionUuid are single texts, lent
        // straight from the caller's strings for the length of the call.
        return tambriImportFiles(source.c_str(), texts, count, restoreDeleted, sessionUuid.c_str(), reference);
    });
}

void requestFileThumbnails(const std::string& source, const std::vector<std::string>& keys) {
    // The id that withCStrings passes back is discarded, so thumbnail requests go out untracked.
    withCStrings(keys, [&](const char* const* texts, size_t count) {
        return tambriRequestFileThumbnails(source.c_str(), texts, count);
    });
}

void stopFileImport(const std::string& source) { tambriStopFileImport(source.c_str()); }
void forgetFileSource(const std::string& source) { tambriForgetFileSource(source.c_str()); }

}  // namespace tambri::Commands
