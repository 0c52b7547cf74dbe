// The application's read model on libraries of 100,000 and 500,000 photos with as many finished
// transfers in the history window, each measurement next to the same SQL run through plain sqlite3
// on the same file without making rows (the ratio read model / plain is printed) and through the
// sqlite3 shell: the photos page refresh (the page newest first unfiltered, the count and the
// marked photos, parsed into PhotoRow), the same right after a rating written through the core,
// every order key and filter of the page and the filter re-read per word, the live feed, the
// Transfers, Camera and Pair pages' refreshes (whole, then query by query) and one step through the
// photo page.
// The library gets the core's schema by opening it once through qzlib.h, then plain SQL fills it
// in one transaction: cameras, sessions, ratings (some culled), tags, thumbnails, display copies,
// then transfers and wanted originals.
// After the table, each comparison beside its goal: the read model within 1.25x of plain sqlite3;
// at 100,000 photos the photos page refresh under 50 ms, every other refresh and re-read at most
// 100 ms and a photo-page step at most 30 ms; at 500,000 photos at most 6x the time at 100,000.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "goal_reporter.h"
#include "library_fill.h"
#include "link/event_bridge.h"
#include "link/library_rows.h"
#include "link/read_model.h"
#include "link/transfer_rows.h"
#include "qzlib.h"
#include "run_benchmarks.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotosPerSession = 500;

struct Library {
    explicit Library(int size) : photos(size) {}
    const int photos;
    fs::path folder = fs::temp_directory_path() / "tambri_bench_read_model";
    fs::path database() const { return folder / "tambri_db.sqlite"; }
    tambri::ReadModel read;
    sqlite3* plain = nullptr;
    std::string firstPhoto;
    bool coreOpen = false;

    bool make() {
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (!openCore())
            return false;
        qzClose();
        coreOpen = false;
        sqlite3* db = nullptr;
        if (sqlite3_open(database().c_str(), &db) != SQLITE_OK)
            return false;
        const std::string fill = libraryFillSql(photos, kPhotosPerSession) + transferFillSql(photos);
        char* error = nullptr;
        const bool filled = sqlite3_exec(db, fill.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
        if (!filled)
            std::fprintf(stderr, "fill failed: %s\n", error ? error : "");
        sqlite3_free(error);
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return filled && read.open(database().string(), std::string(TAMBRI_QUERIES)) &&
               sqlite3_open_v2(database().c_str(), &plain, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    }

    bool openCore() {
        const std::string data = folder.string();
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = data.c_str();
        options.photoDir = data.c_str();
        options.transportFlags = 1;
        coreOpen = qzOpen(&options);
        return coreOpen;
    }

    ~Library() {
        read.close();
        sqlite3_close(plain);
        if (coreOpen)
            qzClose();
        fs::remove_all(folder);
    }

};

// The one library of the run, closed by main before it returns: the core's database connection
// of this thread ends with the thread's own objects, before static ones.
std::unique_ptr<Library>& heldLibrary() {
    static std::unique_ptr<Library> lib;
    return lib;
}

// The library of the benchmark's size; the one of another size goes first (one core at a time).
Library* library(int photos) {
    std::unique_ptr<Library>& lib = heldLibrary();
    static bool made = false;
    if (!lib || lib->photos != photos) {
        lib.reset();
        lib = std::make_unique<Library>(photos);
        made = lib->make();
        if (!made)
            std::fprintf(stderr, "the library could not be made\n");
    }
    return made ? lib.get() : nullptr;
}

// A text as an SQL literal.
std::string literal(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Seconds the sqlite3 shell takes to run `script` on the file, its output thrown away; none when
// it failed (scripts/install-deps bench installs the shell).
std::optional<double> shellRun(const fs::path& database, const std::string& script) {
    const fs::path file = database.parent_path() / "queries.sql";
    std::ofstream(file) << script;
    const std::string command = "sqlite3 -readonly " + database.string() + " < " + file.string() + " > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const bool ran = std::system(command.c_str()) == 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(file);
    return ran ? std::optional(seconds) : std::nullopt;
}

// The same SQL as a named query through plain sqlite3: prepared, bound, stepped, every column's
// text touched, no rows made. False when it failed.
bool runPlain(sqlite3* db, const std::string& sql, const std::vector<std::string>& arguments) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        return false;
    for (size_t i = 0; i < arguments.size(); ++i)
        sqlite3_bind_text(statement, static_cast<int>(i + 1), arguments[i].c_str(), -1, SQLITE_TRANSIENT);
    size_t bytes = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW)
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            sqlite3_column_text(statement, column);
            bytes += static_cast<size_t>(sqlite3_column_bytes(statement, column));
        }
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(statement);
    return step == SQLITE_DONE;
}

using Query = std::pair<std::string, std::vector<std::string>>;

// The shell's time for one run of the queries, warm: a script running them once, then one running
// them `runs` more times; the difference over `runs`. Arguments are bound as the shell's parameters.
std::optional<double> shellSeconds(Library& lib, const std::vector<Query>& queries, int64_t runs) {
    std::string once;
    for (const auto& [name, arguments] : queries) {
        once += ".parameter clear\n.parameter init\n";
        for (size_t i = 0; i < arguments.size(); ++i)
            once += "INSERT INTO temp.sqlite_parameters VALUES ('?" + std::to_string(i + 1) + "', " +
                    literal(arguments[i]) + ");\n";
        once += lib.read.queries().at(name) + "\n";
    }
    std::string again = once;
    for (int64_t i = 0; i < runs; ++i)
        again += once;
    const std::optional<double> warm = shellRun(lib.database(), once);
    const std::optional<double> full = shellRun(lib.database(), again);
    if (!warm || !full)
        return std::nullopt;
    return std::max(0.0, *full - *warm) / static_cast<double>(runs);
}

// Times the read model's runs of the queries (each parsed by `parse`) against plain runs of their
// SQL, alternating, and reports both and the ratio.
using Parse = std::function<void(const std::string&, const std::vector<tambri::Row>&)>;

void measure(benchmark::State& state, const std::vector<Query>& queries, const Parse& parse,
             const std::function<void()>& before = nullptr) {
    Library* found = library(static_cast<int>(state.range(0)));
    if (!found) {
        state.SkipWithError("the library could not be made");
        return;
    }
    Library& lib = *found;
    double ours = 0;
    double plain = 0;
    for (auto _ : state) {
        if (before) {
            state.PauseTiming();
            before();
            state.ResumeTiming();
        }
        auto start = std::chrono::steady_clock::now();
        for (const auto& [name, arguments] : queries) {
            const std::optional<std::vector<tambri::Row>> rows = lib.read.query(name, arguments);
            if (!rows) {
                state.SkipWithError(("query failed: " + name + ": " + lib.read.lastError()).c_str());
                return;
            }
            parse(name, *rows);
        }
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        for (const auto& [name, arguments] : queries)
            if (!runPlain(lib.plain, lib.read.queries().at(name), arguments)) {
                state.SkipWithError(("plain run failed: " + name).c_str());
                return;
            }
        plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / runs * 1e3;
    state.counters["plain_ms"] = plain / runs * 1e3;
    state.counters["ours_per_plain"] = plain > 0 ? ours / plain : 0;
    // A quick query's thousands of runs would make a script of megabytes; a thousand are enough.
    const std::optional<double> shell = shellSeconds(lib, queries, std::clamp<int64_t>(state.iterations(), 3, 1000));
    if (!shell) {
        state.SkipWithError("the sqlite3 shell did not run the queries (scripts/install-deps bench installs it)");
        return;
    }
    state.counters["shell_ms"] = *shell * 1e3;
    state.counters["ours_per_shell"] = *shell > 0 ? ours / runs / *shell : 0;
}

void parsePhotos(const std::string& name, const std::vector<tambri::Row>& rows) {
    if (name != "library_page")
        return;
    for (const tambri::Row& row : rows)
        benchmark::DoNotOptimize(tambri::PhotoRow::fromRow(row));
}

std::vector<Query> photosRefresh(const std::string& order, const std::vector<std::string>& filters) {
    std::vector<std::string> page{order};
    page.insert(page.end(), filters.begin(), filters.end());
    return {{"library_page", page}, {"library_count", {}}, {"library_marked", {}}};
}

const std::vector<std::string> kNoFilter = {"[]", "[]", "0", "0", "0", "0"};

void PhotosRefresh(benchmark::State& state) { measure(state, photosRefresh("newest", kNoFilter), parsePhotos); }

// The refresh a row event causes: a rating written through the core just before.
void PhotosRefreshAfterARating(benchmark::State& state) {
    Library* lib = library(static_cast<int>(state.range(0)));
    if (!lib || (!lib->coreOpen && !lib->openCore())) {
        state.SkipWithError("the core did not open");
        return;
    }
    int rating = 0;
    measure(state, photosRefresh("newest", kNoFilter), parsePhotos, [&] {
        tambriSetRating("p00050000", static_cast<uint8_t>(1 + rating++ % 5));
    });
}

void PhotosPage(benchmark::State& state, std::string order, std::vector<std::string> filters) {
    measure(state, photosRefresh(order, filters), parsePhotos);
}

void LiveFrames(benchmark::State& state) {
    measure(state, {{"live_frames", {std::to_string(12LL * 3'600'000'000)}}}, [](const auto&, const auto& rows) {
        benchmark::DoNotOptimize(rows.size());
    });
}

void parseNothing(const std::string&, const std::vector<tambri::Row>& rows) { benchmark::DoNotOptimize(rows.size()); }

// The Camera page's refresh with a camera attached and the newest session current.
std::vector<Query> cameraPage(int photos) {
    char session[16];
    std::snprintf(session, sizeof session, "s%06d", photos / kPhotosPerSession - 1);
    return {{"camera_list", {}},
            {"session_current", {}},
            {"library_sessions", {}},
            {"session_tags_addable", {session}},
            {"camera_stage", {"c1", session, "0"}},
            {"import_sources", {}}};
}

// The Pair page's refresh: the account's devices and what the library holds.
std::vector<Query> pairPage() {
    return {{"account_device_list", {}}, {"transfer_totals", {}}, {"library_holdings", {}}};
}

std::vector<Query> transfersPage() {
    return {{"transfer_page", {"latest", "[]", "[]"}}, {"activity_status", {}}, {"transfer_states", {}}};
}

void parseTransfers(const std::string& name, const std::vector<tambri::Row>& rows) {
    if (name == "transfer_page")
        for (const tambri::Row& row : rows)
            benchmark::DoNotOptimize(tambri::Activity::fromRow(row));
}

// One step through the photo page: the next photo's detail, files and addable tags, its histogram
// and who holds it.
void PhotoStep(benchmark::State& state) {
    const std::string uuid = "p00004242";
    measure(state,
            {{"photo_detail", {uuid}},
             {"photo_files", {uuid}},
             {"photo_tags_addable", {uuid}},
             {"photo_histogram", {uuid}},
             {"photo_holder_check", {uuid}},
             {"photo_holders", {uuid}}},
            parseNothing);
}

// Prints the table as the console does, then each run's comparisons beside their goals.
class GoalReporter : public qz::bench::GoalLinesReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        using qz::bench::Goal;
        using qz::bench::goalLine;
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& name = run.run_name.function_name;
            const std::string what = name + " at " + run.run_name.args + " photos";
            const double ours = qz::bench::runCounter(run, "ours_ms");
            addLine(goalLine(what + ", read model / plain sqlite3 (lower is better)",
                             qz::bench::runCounter(run, "ours_per_plain"), "x", 1.25, Goal::AtMost));
            addLine(goalLine(what + ", read model / sqlite3 shell (lower is better)",
                             qz::bench::runCounter(run, "ours_per_shell"), "x", 0, Goal::AtMost));
            if (run.run_name.args == "100000") {
                m_smallMilliseconds[name] = ours;
                const bool onePart = name.find("Page/") != std::string::npos && name.rfind("Photos", 0) != 0;
                if (name.rfind("PhotosRefresh", 0) == 0)
                    addLine(goalLine(what + ", read model", ours, " ms", 50, Goal::Under));
                else if (name == "PhotoStep")
                    addLine(goalLine(what + ", read model", ours, " ms", 30, Goal::AtMost));
                else if (!onePart)
                    addLine(goalLine(what + ", read model", ours, " ms", 100, Goal::AtMost));
            } else if (m_smallMilliseconds[name] > 0) {
                addLine(goalLine(what + ", read model time over that at 100000 (lower is better)",
                                 ours / m_smallMilliseconds[name], "x", 6, Goal::AtMost));
            }
        }
    }

private:
    std::map<std::string, double> m_smallMilliseconds;  // the read model's time at 100,000 photos, by name
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const int photos : {100'000, 500'000}) {
        const auto add = [photos](const std::string& name, auto function) {
            return benchmark::RegisterBenchmark(name.c_str(), function)
                ->Arg(photos)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        };
        add("PhotosRefresh", PhotosRefresh);
        for (const char* order : {"newest", "oldest", "imported-newest", "imported-oldest", "best", "camera"})
            add(std::string("PhotosPage/") + order,
                [order](benchmark::State& state) { PhotosPage(state, order, kNoFilter); });
        const std::vector<std::pair<const char*, std::vector<std::string>>> filters = {
            {"tag", {R"(["tag 7"])", "[]", "0", "0", "0", "0"}},
            {"marked", {"[]", "[]", "1", "0", "0", "0"}},
            {"not-marked", {"[]", "[]", "0", "1", "0", "0"}},
            {"unrated", {"[]", "[]", "0", "0", "1", "0"}},
            {"stars-4", {"[]", "[]", "0", "0", "0", "4"}},
            {"not-marked-unrated", {"[]", "[]", "0", "1", "1", "0"}},
        };
        for (const auto& [name, filter] : filters)
            add(std::string("PhotosFilter/") + name,
                [filter = filter](benchmark::State& state) { PhotosPage(state, "newest", filter); });
        // The re-read as a word is typed, words found in every file name or path, and words found in a
        // camera model and in every session name.
        for (const char* word : {"i", "im", "img", "img_0420", "_0", "jpg", "nikon", "shoot"})
            add(std::string("PhotosWord/") + word, [word](benchmark::State& state) {
                PhotosPage(state, "newest", {"[]", std::string("[\"") + word + "\"]", "0", "0", "0", "0"});
            });
        add("LiveFrames", LiveFrames);
        // Each page's refresh, then each of its queries alone.
        const std::vector<std::tuple<std::string, std::vector<Query>, Parse>> pages = {
            {"TransfersPage", transfersPage(), parseTransfers},
            {"CameraPage", cameraPage(photos), parseNothing},
            {"PairPage", pairPage(), parseNothing},
        };
        for (const auto& [page, queries, parse] : pages) {
            add(page, [queries = queries, parse = parse](benchmark::State& state) { measure(state, queries, parse); });
            for (const Query& query : queries)
                add(page + "/" + query.first,
                    [query, parse = parse](benchmark::State& state) { measure(state, {query}, parse); });
        }
        add("PhotoStep", PhotoStep);
        add("PhotosRefreshAfterARating", PhotosRefreshAfterARating);
    }
    GoalReporter reporter;
    const int status = qz::bench::runBenchmarks(&reporter);
    heldLibrary().reset();
    benchmark::Shutdown();
    return status;
}
