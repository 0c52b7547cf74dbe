// Import marks the library refused, kept by source until it takes them. One lock guards the list;
// the library is written outside it.
#include "camera/qzcamera_import_marks.h"

#include <map>
#include <mutex>
#include <utility>

namespace qz {

namespace {

std::mutex marksLock;  // guards waiting
std::map<String, std::vector<ImportObjectState>, std::less<>> waiting;

// Keeps the states behind any that wait for the source already: a later mark of a key wins.
void keep(const String& source, std::vector<ImportObjectState> states) {
    std::lock_guard lock(marksLock);
    std::vector<ImportObjectState>& kept = waiting[source];
    kept.insert(kept.end(), std::make_move_iterator(states.begin()), std::make_move_iterator(states.end()));
}

}  // namespace

void cameraNoteImportStates(const String& source, std::vector<ImportObjectState> states) {
    if (!states.empty() && !dmFailImportObjects(source, states))
        keep(source, std::move(states));
}

std::string_view cameraImportFailureOf(const std::optional<FolderCause>& cause) {
    return cause ? dmImportFailureOf(cause->problem, cause->folder == WatchedFolder::Data) : kImportFailureOther;
}

void cameraWriteNotedImportStates() {
    std::map<String, std::vector<ImportObjectState>, std::less<>> taken;
    {
        std::lock_guard lock(marksLock);
        taken.swap(waiting);
    }
    for (auto& [source, states] : taken)
        cameraNoteImportStates(source, std::move(states));
}

void cameraDropNotedImportStates() {
    std::lock_guard lock(marksLock);
    waiting.clear();
}

}  // namespace qz
