// Import reconciliation in three passes, each in list order: unsupported files and copies, raw
// files and their companions, then library matches. Only objects whose state is still empty take
// part in the later passes, so a copy is never paired and never matched. What a match means is
// the library's one answer for a frame (qzcamera_held_frame).
#include "camera/qzcamera_reconcile.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "camera/qzcamera_held_frame.h"
#include "camera/qzimage_kind.h"
#include "core/qzcore_text.h"

namespace qz {

namespace {

constexpr int64_t kPairWindowMicros = 2'000'000;

std::string upperCased(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The text before the last "."; the whole name when it has none.
std::string_view stemOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool isUnclassified(const ImportObjectT& object) { return object.state.empty(); }

void markUnsupportedAndCopies(std::vector<ImportObjectT>& objects) {
    using CopyKey = std::tuple<std::string, std::string, uint64_t, int64_t>;
    std::map<CopyKey, std::pair<std::string, std::string>> firstPlace;
    for (ImportObjectT& object : objects) {
        object.state = String();
        object.pair_key = String();
        object.photo_uuid = String();
        if (object.format == static_cast<uint8_t>(ImageFileKind::Unknown)) {
            object.state = "unsupported";
            continue;
        }
        const CopyKey key{object.camera_uuid.str(), upperCased(object.filename), object.byte_size,
                          object.captured_at};
        const std::pair<std::string, std::string> place{object.volume.str(), object.folder.str()};
        const auto [found, inserted] = firstPlace.emplace(key, place);
        if (!inserted && found->second != place)
            object.state = "copy";
    }
}

void pairCompanions(std::vector<ImportObjectT>& objects) {
    using GroupKey = std::tuple<std::string, std::string, std::string>;
    std::map<GroupKey, std::vector<ImportObjectT*>> groups;
    for (ImportObjectT& object : objects) {
        if (isUnclassified(object))
            groups[{object.volume.str(), object.folder.str(), upperCased(stemOf(object.filename))}].push_back(&object);
    }
    for (auto& [group, members] : groups) {
        ImportObjectT* lead = nullptr;
        for (ImportObjectT* member : members) {
            if (member->format == static_cast<uint8_t>(ImageFileKind::Raw)) {
                lead = member;
                break;
            }
        }
        if (!lead)
            continue;
        for (ImportObjectT* member : members) {
            const bool picture = member->format == static_cast<uint8_t>(ImageFileKind::Jpeg) ||
                                 member->format == static_cast<uint8_t>(ImageFileKind::Heif);
            if (picture && std::llabs(member->captured_at - lead->captured_at) <= kPairWindowMicros) {
                member->pair_key = lead->key;
                break;
            }
        }
    }
}

// Each match costs a look at the library and at the disk: once `stopped` answers true, the objects
// not yet matched stay "listed", which no import takes.
bool matchLibrary(std::vector<ImportObjectT>& objects, const std::function<bool()>& stopped) {
    bool stop = false;
    for (ImportObjectT& object : objects) {
        if (!isUnclassified(object))
            continue;
        if (stop || (stop = stopped && stopped())) {
            object.state = "listed";
            continue;
        }
        const HeldFrame frame = cameraHeldFrame(object);
        object.state = String(cameraHeldFrameState(frame.held));
        object.photo_uuid = frame.photoUuid;
    }
    return !stop;
}

}  // namespace

bool cameraReconcileImport(std::vector<ImportObjectT>& objects, const std::function<bool()>& stopped) {
    markUnsupportedAndCopies(objects);
    pairCompanions(objects);
    return matchLibrary(objects, stopped);
}

bool cameraImportTakes(const ImportObjectT& object, bool restoreDeleted) {
    // "importing" only outside a run of its own: one an earlier run ended without marking.
    return object.state == "new" || object.state == "failed" || object.state == "importing" ||
           (restoreDeleted && object.state == "deleted");
}

}  // namespace qz
