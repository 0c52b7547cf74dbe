/*
 * Turns a wish to import into a question, its answer into a run, and later readings of the source
 * into the run's progress. ImportAsk::make() sums up what would be taken, and
 * ImportPlan::answered() then fixes the targets with their sizes. ImportPlan::count() measures the
 * objects against that fixed set, so total and bytes hold still while done and imported move. An
 * empty key list means every new object in both the question and the run.
 */
#include "model/import_plan.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace tambri {

ImportAsk ImportAsk::make(const ImportSource& source, std::vector<std::string> keys,
                          const std::vector<ImportObject>& objects, std::vector<SessionRow> sessions,
                          std::string inProgress) {
    ImportAsk ask;
    ask.source = source.id;
    ask.folder = source.kind == ImportSource::Kind::folder;
    // With keys, only the chosen objects count and deleted stays 0; without them, new objects
    // count as photos and deleted ones are tallied apart, as an offer to restore.
    const std::set<std::string> chosen(keys.begin(), keys.end());
    for (const ImportObject& object : objects) {
        if (!chosen.empty()) {
            if (!chosen.count(object.key))
                continue;
            ++ask.photos;
            ask.choseDeleted = ask.choseDeleted || object.state == ImportState::deleted;
        } else if (object.state == ImportState::newObject) {
            ++ask.photos;
        } else if (object.state == ImportState::deleted) {
            ++ask.deleted;
        }
    }
    ask.keys = std::move(keys);
    const bool listed = std::any_of(sessions.begin(), sessions.end(),
                                    [&](const SessionRow& session) { return session.uuid == inProgress; });
    // The current session is offered first when it is in the list, else the first one listed, else
    // "". This has to be settled before sessions and inProgress are moved away below.
    ask.offered = listed && !inProgress.empty() ? inProgress : sessions.empty() ? "" : sessions.front().uuid;
    ask.sessions = std::move(sessions);
    ask.inProgress = std::move(inProgress);
    return ask;
}

ImportPlan ImportPlan::answered(const ImportAsk& ask, bool reference, bool restore,
                                const std::vector<ImportObject>& objects, Time now) {
    ImportPlan plan;
    plan.active = true;
    plan.shown = true;
    plan.source = ask.source;
    plan.keys = ask.keys;
    // The answer on restoring counts only when deleted objects were offered. For chosen keys
    // ask.deleted is 0, so choosing a deleted object is itself the wish to restore it.
    plan.restore = ask.deleted > 0 ? restore : ask.choseDeleted;
    plan.reference = reference && ask.folder;
    plan.began = now;
    const std::set<std::string> chosen(ask.keys.begin(), ask.keys.end());
    for (const ImportObject& object : objects) {
        const bool taken = !chosen.empty() ? chosen.count(object.key) != 0
                                           : object.state == ImportState::newObject ||
                                                 (plan.restore && object.state == ImportState::deleted);
        // The emplace fails for a key already taken, so a repeated object adds its bytes only
        // once.
        if (taken && plan.targets.emplace(object.key, object.bytes).second) {
            plan.bytes += object.bytes;
            if (object.state == ImportState::failed)
                plan.retried.insert(object.key);
        }
    }
    plan.total = static_cast<int64_t>(plan.targets.size());
    return plan;
}

void ImportPlan::count(const std::vector<ImportObject>& objects, bool over) {
    int64_t pending = 0;
    int64_t in = 0;
    int64_t inBytes = 0;
    bool held = false;
    for (const ImportObject& object : objects) {
        const auto target = targets.find(object.key);
        if (target == targets.end())
            continue;
        held = true;
        // Whatever is not pending counts as done, so a target that failed in this run is done at
        // once, while a retried one waits for over to be true.
        if (object.state == ImportState::newObject || object.state == ImportState::importing ||
            (restore && object.state == ImportState::deleted) ||
            (!over && object.state == ImportState::failed && retried.count(object.key))) {
            ++pending;
        } else if (object.state == ImportState::imported) {
            ++in;
            // The size fixed at the start is used, so bytesIn stays comparable with bytes even if
            // the object now reports another size.
            inBytes += target->second;
        }
    }
    if (!held)
        return;
    // With 10 targets and 3 pending, done is 7. The minimum keeps done from falling below zero
    // should objects repeat a key.
    done = total - std::min(total, pending);
    imported = std::min(total, in);
    bytesIn = std::min(bytes, inBytes);
}

std::vector<uint32_t> objectHandles(const std::vector<std::string>& keys) {
    std::vector<uint32_t> handles;
    for (const std::string& key : keys) {
        uint32_t handle = 0;
        // The parse must consume the whole key: "12a" stops early, "-1" has a sign an unsigned
        // number does not take, and "4294967296" is out of range, so all three are left out.
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), handle);
        if (!key.empty() && error == std::errc() && end == key.data() + key.size())
            handles.push_back(handle);
    }
    return handles;
}

std::string ImportPlan::marker(const ImportSourceRow& row) {
    return std::to_string(row.scannedAt) + "|" + row.state + "|" + row.listing;
}

}  // namespace tambri
