// The application's senders: one per thing it asks of the core, over its own values (texts,
// numbers, lists), each a call of one request encoder. They keep nothing and track nothing; a
// caller that needs the outcome keeps the request id that those answering one return (0: not sent).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tambri::Commands {

uint64_t setRating(const std::string& photoUuid, int64_t stars);  // clamped to 0-255; the core refuses above 5
uint64_t setCulled(const std::string& photoUuid, bool culled);
// The steps of deleting a photo with its files: this computer's files, then every device's files,
// then the photo. Each sends its request when called; the caller sends a step only once the one
// before it was done, so that a photo whose files stay (their folder away) is kept.
std::vector<std::function<uint64_t()>> deleteWithFiles(const std::string& photoUuid);
uint64_t removeFromLibrary(const std::string& photoUuid);
uint64_t freeSpace(const std::string& photoUuid);
void checkHolders(const std::string& photoUuid);
uint64_t requestOriginal(const std::string& photoUuid);
void requestDisplay(const std::string& photoUuid, int64_t patienceSeconds);  // 0 to 4,294,967,295
uint64_t stopTransfer(const std::string& photoUuid);  // "": every outstanding transfer
void setCameraProperty(uint32_t device, const std::string& property, const std::string& value);
uint64_t openSession(const std::string& name, const std::vector<std::string>& tags);
uint64_t setCurrentSession(const std::string& sessionUuid);  // "": none
uint64_t deleteSession(const std::string& sessionUuid);
uint64_t addPhotoTag(const std::string& photoUuid, const std::string& tag);
uint64_t removePhotoTag(const std::string& photoUuid, const std::string& tag);
uint64_t addSessionTag(const std::string& sessionUuid, const std::string& tag);
uint64_t removeSessionTag(const std::string& sessionUuid, const std::string& tag);
uint64_t importCardObjects(uint32_t device, const std::vector<uint32_t>& handles, bool restoreDeleted,
                           const std::string& sessionUuid);
uint64_t scanFiles(const std::string& source, bool card);
uint64_t importFiles(const std::string& source, const std::vector<std::string>& keys, bool restoreDeleted,
                     const std::string& sessionUuid, bool reference);
void requestFileThumbnails(const std::string& source, const std::vector<std::string>& keys);
void stopFileImport(const std::string& source);
void forgetFileSource(const std::string& source);

}  // namespace tambri::Commands
