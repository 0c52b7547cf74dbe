// One import run and the question before it: what was asked for, how far the run has come, when it
// began and ended and the requests that carry it; and which session its photos join, whether
// deleted photos come back and whether a folder's files stay where they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/library_rows.h"
#include "model/import_rows.h"

namespace tambri {

struct ImportAsk {
    std::string source;
    std::vector<std::string> keys;  // empty: every new object
    int64_t photos = 0;             // what the run would take
    int64_t deleted = 0;            // without keys, what restoring would add
    bool choseDeleted = false;      // a chosen object is deleted from the library
    bool folder = false;
    std::vector<SessionRow> sessions;
    std::string inProgress;  // the current session's uuid; "" for none
    std::string offered;     // the session offered first

    // The question over the source's objects, the library's sessions and the current one.
    static ImportAsk make(const ImportSource& source, std::vector<std::string> keys,
                          const std::vector<ImportObject>& objects, std::vector<SessionRow> sessions,
                          std::string inProgress);
    bool operator==(const ImportAsk&) const = default;
};

struct ImportPlan {
    using Time = std::chrono::system_clock::time_point;
    // Stands for "never": before the first run, and as the end of a run under way.
    static constexpr Time distantPast() { return Time::min(); }

    bool active = false;
    bool shown = false;
    std::string source;
    std::vector<std::string> keys;
    std::map<std::string, int64_t> targets;  // key to bytes, every object the run takes
    int64_t total = 0;
    int64_t done = 0;      // targets no longer waiting, imported or not
    int64_t imported = 0;  // targets in the library
    int64_t bytes = 0;
    int64_t bytesIn = 0;  // bytes of the targets in the library: a failed one copied nothing
    Time began = distantPast();
    Time ended = distantPast();
    bool restore = false;
    bool reference = false;  // a folder's files stay where they are
    uint64_t opening = 0;    // the session to open before the import is sent
    uint64_t request = 0;
    std::string listing;  // the marker of the source last counted
    std::string why;      // what stopped the ended run short: "the data folder is full"; "" unsaid
    std::string whyThen;  // the same once that folder takes files again: "the data folder was full"
    FailedFolder whyFolder = FailedFolder::none;  // the folder it names, when it is the photo or data folder
    PhotoFolderState::Problem whyCause = PhotoFolderState::Problem::none;  // that folder's trouble then
    std::set<std::string> retried;  // targets that had failed before the run
    bool settling = false;          // stopped: counted once more when the core lets go of the request
    // A run into a new session: the session current before it ("" none), and the new one once open.
    bool intoNewSession = false;
    std::string sessionBefore;
    std::string opened;

    // A new run from the answer: restore as answered (as chosen when nothing deleted was offered),
    // keeping files in place only for a folder.
    static ImportPlan answered(const ImportAsk& ask, bool reference, bool restore,
                               const std::vector<ImportObject>& objects, Time now);
    // Counts the finished targets and the imported ones with their bytes from the source's
    // objects: a target is pending while new or importing, or deleted while restoring. One that
    // had failed before the run is pending until the run is over: until then its failure may be
    // the earlier run's. Objects holding no target (a forgotten source's are gone with it) leave
    // the counts as they were.
    void count(const std::vector<ImportObject>& objects, bool over);
    // "scannedAt|state|listing": a source whose marker did not move need not be counted again.
    static std::string marker(const ImportSourceRow& row);
    bool operator==(const ImportPlan&) const = default;
};

// A camera's object keys as its object handles (unsigned 32-bit decimal), in order; keys that are
// empty or not such a number are left out.
std::vector<uint32_t> objectHandles(const std::vector<std::string>& keys);

}  // namespace tambri
