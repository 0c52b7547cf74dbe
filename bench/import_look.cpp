// One look at the import page over a folder source of 20,000 objects through a started
// application model: the full load that a new reading asks for, next to the patch of 50 changed
// objects that a listing change asks for, in one run. Each look is timed whole (the source list,
// the session card and the object list); the queries it ran are counted to show which kind it was.
#include <QCoreApplication>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "model/app_model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Objects are numbered 0 to 19,999, which the key patterns in `fillSql` hold at fixed width: five
// digits for the file, three for the folder (100 to 119). Raising this past 100,000 would break
// the match between key order and number order.
constexpr int kObjects = 20'000;
constexpr int kChanged = 50;
// Odd, so the median is one measured look: of 15 sorted values, index 7.
constexpr int kRounds = 15;
constexpr const char* kFolder = "/bench/Folder";

// The bench only reads: nothing it would send (a reading of the folder) reaches the core.
uint64_t refuseEverything(const void*, size_t) { return 0; }

// Runs one or more statements separated by semicolons and stops at the first that fails. SQLite
// allocates the error text, so it is freed here with `sqlite3_free`.
bool run(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "%s\n", error ? error : "sqlite3_exec failed");
    sqlite3_free(error);
    return false;
}

// Builds the source row and its objects as one transaction, so another connection sees the whole
// folder or none of it. The recursive query counts v up from 0; v = 12345 gives the key
// DCIM/112/IMG_12345.JPG. Each object's `changed` starts at 1, equal to the source's `listing`, so
// a later listing number stands out as newer.
std::string fillSql() {
    return "BEGIN;"
           "INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects, kept, listing) "
           "VALUES ('" + std::string(kFolder) + "', 'folder', '', '" + kFolder + "', 'done', 1, " +
           std::to_string(kObjects) + ", 1, 1);"
           "WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < " + std::to_string(kObjects - 1) +
           ") INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, byte_size, "
           "captured_at, width, height, state, changed) "
           "SELECT '" + kFolder + "', printf('DCIM/%03d/IMG_%05d.JPG', 100 + v / 1000, v), '', '', "
           "printf('DCIM/%03d', 100 + v / 1000), printf('IMG_%05d.JPG', v), 14337, 8000000 + v, "
           "1700000000000000 + v * 1000000, 6000, 4000, 'new', 1 FROM k;"
           "COMMIT;";
}

// Takes a copy, so the caller's values keep their round order. The list must not be empty; an even
// count would give the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const fs::path root = fs::temp_directory_path() / "tambri_bench_import_look";
    // The path is the same on each run, and an early return below leaves the folder behind.
    // Without this, `copy_file` would throw on the `queries.sql` already there.
    fs::remove_all(root);
    fs::create_directories(root / "resources");
    fs::copy_file(TAMBRI_QUERIES, root / "resources" / "queries.sql");
    const tambri::Session::Places places{root / "data", root / "Pictures", root / "resources"};
    tambri::MemoryDefaults defaults;
    tambri::MemoryCredentialStore credentials;
    tambri::AppModel model(places, defaults, credentials);
    model.setSessionAtStart(tambri::SessionStart::last);
    model.start(false, {});
    if (!model.startupError().empty()) {
        std::fprintf(stderr, "the core did not open: %s\n", model.startupError().c_str());
        return 1;
    }
    // Set before the import page opens, because the folder exists only as database rows and a real
    // reading would find nothing on disk.
    tambri::setRequestSender(refuseEverything);
    std::map<std::string, int> queried;
    std::map<std::string, double> spent;  // milliseconds per query name, over the rounds' looks
    std::map<std::string, int> timed;
    // Stays false through the first load, so `spent` and `timed` cover the rounds alone, while
    // `queried` counts from the start.
    bool timing = false;
    model.importQuery = [&](const std::string& name, const std::vector<std::string>& arguments) {
        ++queried[name];
        const auto start = Clock::now();
        auto rows = model.read().query(name, arguments);
        if (timing) {
            spent[name] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            ++timed[name];
        }
        return rows;
    };
    // A second connection writes beside the model's session; the timeout makes it wait up to 5
    // seconds for a lock instead of failing at once.
    sqlite3* db = nullptr;
    if (sqlite3_open(model.session().databasePath().c_str(), &db) != SQLITE_OK || !run(db, "PRAGMA busy_timeout = 5000;") ||
        !run(db, fillSql())) {
        std::fprintf(stderr, "the library could not be filled\n");
        return 1;
    }
    model.setMode(tambri::Mode::importing);
    model.openImport(kFolder);
    // Proves that the filled rows reached the model before anything is timed.
    if (model.imports().all().size() != static_cast<size_t>(kObjects)) {
        std::fprintf(stderr, "the folder's objects did not load (%zu)\n", model.imports().all().size());
        return 1;
    }

    // Each round: a new reading (full load), then 50 objects changed under a new listing (patch).
    std::vector<double> fullLoads, patches;
    // Matches the `listing` that `fillSql` stored; the first round raises it to 2.
    int listing = 1;
    timing = true;
    for (int round = 0; round < kRounds; ++round) {
        // Only `scanned_at` moves here, which marks a new reading. The write stays outside the
        // timed span.
        if (!run(db, "UPDATE import_sources SET scanned_at = scanned_at + 1 WHERE source = '" + std::string(kFolder) + "'"))
            return 1;
        const int fullBefore = queried["import_objects"];
        auto start = Clock::now();
        model.refresh(false);
        fullLoads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Exactly one more full query must have run, or the time just stored would belong to
        // another kind of look.
        if (queried["import_objects"] != fullBefore + 1) {
            std::fprintf(stderr, "the new reading was not loaded in full\n");
            return 1;
        }
        ++listing;
        const std::string state = round % 2 == 0 ? "imported" : "new";
        // Stamps 50 rows with the new listing number, then raises the source's own to match,
        // leaving `scanned_at` alone so that the look stays a patch. The window moves 97 rows a
        // round: round 3 takes rows 291 to 340 in key order, and the last, round 14, ends at row
        // 1407, well inside the folder.
        if (!run(db, "UPDATE import_objects SET state = '" + state + "', changed = " + std::to_string(listing) +
                         " WHERE source = '" + kFolder + "' AND rowid IN (SELECT rowid FROM import_objects WHERE source = '" +
                         kFolder + "' ORDER BY key LIMIT " + std::to_string(kChanged) + " OFFSET " +
                         std::to_string(round * 97) + ");"
                         "UPDATE import_sources SET listing = " + std::to_string(listing) + " WHERE source = '" +
                         kFolder + "';"))
            return 1;
        // Counted afresh, since the full load above has already raised `import_objects`.
        const int fullAfter = queried["import_objects"], patchBefore = queried["import_objects_since"];
        start = Clock::now();
        model.refresh(false);
        patches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // A patch means no further full query and exactly one `import_objects_since`.
        if (queried["import_objects"] != fullAfter || queried["import_objects_since"] != patchBefore + 1) {
            std::fprintf(stderr, "the listing change was not patched in\n");
            return 1;
        }
    }
    sqlite3_close(db);
    const double full = median(fullLoads), patch = median(patches);
    std::printf("import page look over a folder of %d objects, %d rounds\n", kObjects, kRounds);
    std::printf("full load (a new reading): median %.2f ms, slowest %.2f ms\n", full,
                *std::max_element(fullLoads.begin(), fullLoads.end()));
    std::printf("patch of %d changed objects (a listing change): median %.2f ms, slowest %.2f ms\n", kChanged, patch,
                *std::max_element(patches.begin(), patches.end()));
    // The floor keeps a patch time of zero from dividing by zero.
    std::printf("full load / patch:  %.2fx (no goal set)\n", full / std::max(1e-9, patch));
    // A name enters `spent` and `timed` together, so the divisor is at least 1. The mean is per
    // query run, not per look.
    for (const auto& [name, milliseconds] : spent)
        std::printf("  %s: %.2f ms a run\n", name.c_str(), milliseconds / timed[name]);
    tambri::setRequestSender(nullptr);
    // The session closes before the folder holding its database is removed.
    model.session().close();
    fs::remove_all(root);
    return 0;
}
