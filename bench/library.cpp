// The library data model at 100,000 and 500,000 photos, each measurement next to the sqlite3 shell
// (the same SQLite) on our own schema in the same run, with the ratio ours / shell printed. Filling:
// each photo with a rating, a tag and a session link through the data-model operations, each in its
// own transaction as the core runs them, against the same rows in one transaction of the shell, in a
// transaction per operation, and against the shell's one-row commits on a bare table (the ceiling).
// Listings: each data-model listing over the filled file against the same SQL run by the shell on it.
// After the table, each comparison beside its goal: a fill of 10,000 photos/s, and at 100,000 photos
// every listing within 1.2x of the shell's time; the shell's other figures are printed with none.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/qzcore_format.h"
#include "core/qzcore_time.h"
#include "core/qzcore_uuid.h"
#include "db/qzdb_connection.h"
#include "db/qzdb_context.h"
#include "db/qzdb_migrate.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_ratings.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_tags.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "goal_reporter.h"
#include "run_benchmarks.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kPhotosPerSession = 500;
constexpr int kTagWords = 40;
// A photo of the fill is four data-model operations: the photo, its rating, its tag, its session.
constexpr int kOperationsPerPhoto = 4;
// The shell's fill with a transaction per operation is a script of 2 KB a photo: this many photos.
constexpr int kShellEachPhotos = 20'000;
// The fill with and without the library's bookkeeping: two fills of a quarter of these each.
constexpr int kBookkeepingPhotos = 20'000;
constexpr int64_t kFirstCaptureMicros = 1'700'000'000'000'000;
constexpr const char* kMake = "Canon";
constexpr const char* kModel = "EOS R5";
constexpr const char* kSerial = "1";

int64_t captureTime(int photo) { return kFirstCaptureMicros + int64_t{photo} * 1'000'000; }
qz::String sessionName(int photo) { return qz::format("Shoot {}", photo); }
qz::String fileName(int photo) { return qz::format("IMG_{:05}.CR3", photo); }
qz::String tagWord(int photo) { return qz::format("tag {}", photo % kTagWords); }

// Runs the sqlite3 shell on a file with a script as its input (its output thrown away) and answers
// the wall time in seconds; empty when the shell is missing or the script failed (.bail on).
std::optional<double> shellSeconds(const fs::path& database, const fs::path& script) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string path = database.string();
    char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-bail"), const_cast<char*>(path.c_str()),
                    nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const bool spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (!spawned || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool writeFile(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file.flush());
}

// Single quotes doubled: a text as an SQL literal.
std::string literal(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// A library of `photos` photos in its own temp folder: ours, filled through the data model, is
// the file the listings read; the shell fills a second file of the same schema for comparison.
// At most one library is open at a time (the database component is process-wide).
class Library {
public:
    explicit Library(int photos, std::string_view name = "library")
        : m_photos(photos), m_dir(fs::temp_directory_path() / qz::format("qzbench_{}_{}", name, photos).str()) {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    ~Library() {
        close();
        fs::remove_all(m_dir);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    int photos() const { return m_photos; }
    bool filled() const { return m_filled; }
    fs::path file() const { return m_dir / "tambri_db.sqlite"; }
    fs::path folder() const { return m_dir; }

    bool open() {
        if (!m_open)
            m_open = qz::dbOpen(qz::String(file().string()), qz::dmMigrations(), qz::dmTableIdLookup);
        return m_open;
    }
    void close() {
        if (m_open)
            qz::dbClose();
        m_open = false;
    }

    // False when an operation failed.
    bool fill() {
        const std::optional<qz::String> camera = qz::dmRegisterCamera(
            qz::CameraModelT{qz::String(), qz::String(kMake), qz::String(kModel)}, qz::String(kSerial));
        if (!camera)
            return false;
        qz::String session;
        for (int i = 0; i < m_photos; ++i) {
            const int64_t time = captureTime(i);
            if (i % kPhotosPerSession == 0) {
                const std::optional<qz::String> opened = qz::dmInsertSession(
                    qz::CaptureSessionT{qz::String(), 0, sessionName(i), qz::String("Ana"), time, 0});
                if (!opened)
                    return false;
                session = *opened;
            }
            qz::PhotoT photo;
            photo.camera_uuid = *camera;
            photo.camera_filename = fileName(i);
            photo.captured_at = time;
            photo.recorded_at = time;
            photo.origin = qz::PhotoOrigin::Capture;
            const std::optional<qz::String> uuid = qz::dmInsertPhoto(photo);
            if (!uuid || !qz::dmSetRating(qz::RatingT{*uuid, static_cast<int8_t>(i % 6), time}) ||
                !qz::dmAddTag(qz::TagTarget::Photo, *uuid, tagWord(i), time) ||
                !qz::dmSetPhotoSession(qz::PhotoSessionT{*uuid, session, time}))
                return false;
        }
        m_filled = true;
        return true;
    }

    // The same rows as fill() by the shell on a new file of our schema, in seconds; empty when the
    // shell failed. `photos` photos, in one transaction or each operation in its own, as ours do. The
    // script is written before the clock starts.
    std::optional<double> fillWithShell(int photos, bool eachInItsOwn) const {
        const fs::path peer = m_dir / "shell.sqlite";
        const fs::path script = m_dir / "fill.sql";
        fs::remove(peer);
        {
            qz::DbConnection connection;
            if (!connection.openFile(qz::String(peer.string())) || !qz::dbMigrate(connection, qz::dmMigrations()))
                return std::nullopt;
        }
        if (!writeFile(script, fillScript(photos, eachInItsOwn)))
            return std::nullopt;
        const std::optional<double> seconds = shellSeconds(peer, script);
        fs::remove(script);
        fs::remove(peer);
        fs::remove(m_dir / "shell.sqlite-wal");
        fs::remove(m_dir / "shell.sqlite-shm");
        return seconds;
    }

    // The shell's one-row commits on a table with no index, trigger or full-text table, with the
    // journal and synchronous settings of ours, in commits per second: what a commit costs on this
    // machine whatever it writes. Empty when the shell failed.
    std::optional<double> bareCommitsWithShell(int commits) const {
        const fs::path peer = m_dir / "bare.sqlite";
        const fs::path script = m_dir / "bare.sql";
        std::string text = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n"
                           "CREATE TABLE bare (id INTEGER PRIMARY KEY, value TEXT NOT NULL);\n";
        for (int i = 0; i < commits; ++i)
            text += fmt::format("INSERT INTO bare (value) VALUES ('{}');\n", fileName(i).view());
        if (!writeFile(script, text))
            return std::nullopt;
        const std::optional<double> seconds = shellSeconds(peer, script);
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(peer.string() + suffix);
        fs::remove(script);
        if (!seconds)
            return std::nullopt;
        return commits / *seconds;
    }

private:
    // The same rows as fill() written the shell's way: one statement per table over a range of
    // photos (generate_series), with the data model's SQL and merge clauses; a photo's uuid is made of
    // its number, in the 36-character form of ours. All photos in one transaction, or photo by photo
    // with each operation in its own transaction.
    std::string fillScript(int photos, bool eachInItsOwn) const {
        const std::string photo = "printf('01900000-0000-7000-8000-%012x', value)";
        const std::string session =
            fmt::format("printf('01800000-0000-7000-8000-%012x', value / {})", kPhotosPerSession);
        const std::string time = fmt::format("{} + value * 1000000", kFirstCaptureMicros);
        const auto args = [&](int from, int to) {
            return fmt::make_format_args(
                fmt::arg("photo", photo), fmt::arg("session", session), fmt::arg("time", time),
                fmt::arg("from", from), fmt::arg("to", to), fmt::arg("photos", photos),
                fmt::arg("words", kTagWords), fmt::arg("perSession", kPhotosPerSession));
        };
        const std::string camera =
            qz::uuidV5(qz::UUID_NAMESPACE_QZ, qz::format("{}|{}|{}", kMake, kModel, kSerial)).str();
        // synchronous as the core's connections set it.
        std::string text = fmt::format(
            R"sql(
            PRAGMA synchronous=NORMAL;
            BEGIN IMMEDIATE;
            INSERT INTO camera_models (uuid, make, model) VALUES ('{model}', '{make}', '{name}');
            INSERT INTO cameras (uuid, model_id, serial) VALUES ('{camera}', 1, '{serial}');
            INSERT INTO camera_seqnums (camera_uuid, next_seqnum, updated_at)
                VALUES ('{camera}', {photos} + 1, {first} + ({photos} - 1) * 1000000);
            INSERT INTO capture_sessions (uuid, number, name, photographer, started_at)
                SELECT printf('01800000-0000-7000-8000-%012x', value / {perSession}), value / {perSession} + 1,
                       'Shoot ' || value, 'Ana', {first} + value * 1000000
                FROM generate_series(0, {photos} - 1, {perSession});
            INSERT INTO device_settings (id, sync_level, session_uuid)
                SELECT 1, '', printf('01800000-0000-7000-8000-%012x', value / {perSession})
                FROM generate_series({photos} - 1, {photos} - 1);
            )sql",
            fmt::arg("model", qz::uuidV5(qz::UUID_NAMESPACE_QZ, qz::format("{}|{}", kMake, kModel))),
            fmt::arg("camera", camera), fmt::arg("make", kMake), fmt::arg("name", kModel),
            fmt::arg("serial", kSerial), fmt::arg("photos", photos), fmt::arg("perSession", kPhotosPerSession),
            fmt::arg("first", kFirstCaptureMicros));
        const std::string insertPhoto = fmt::format(R"sql(
            INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, source,
                                format, capture_mode, capture_group, recorded_at, origin, synced_at)
                SELECT {{photo}}, (SELECT id FROM cameras WHERE uuid = '{camera}'), value + 1,
                       printf('IMG_%05d.CR3', value), {{time}}, 0, 0, 0, 0, 0, 0, {{time}}, 1, 0
                FROM generate_series({{from}}, {{to}}) WHERE true ON CONFLICT(uuid) DO NOTHING;)sql",
                                                    fmt::arg("camera", camera));
        const std::string operations[] = {insertPhoto, R"sql(
            INSERT INTO ratings (photo_uuid, rating, updated_at)
                SELECT {photo}, value % 6, {time} FROM generate_series({from}, {to}) WHERE true
                ON CONFLICT(photo_uuid) DO UPDATE SET rating = excluded.rating, updated_at = excluded.updated_at,
                    synced_at = 0 WHERE excluded.updated_at >= ratings.updated_at;)sql",
                                          R"sql(
            INSERT INTO tags (target, target_uuid, tag, tag_key, created_at)
                SELECT 0, {photo}, COALESCE((SELECT tag FROM tags WHERE tag_key = 'tag ' || (value % {words})
                       LIMIT 1), 'tag ' || (value % {words})), 'tag ' || (value % {words}), {time}
                FROM generate_series({from}, {to}) WHERE true
                ON CONFLICT(target, target_uuid, tag_key) DO UPDATE SET created_at = excluded.created_at,
                    synced_at = 0 WHERE tags.deleted_at != 0 AND excluded.created_at > tags.deleted_at;)sql",
                                          R"sql(
            INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at)
                SELECT {photo}, {session}, {time} FROM generate_series({from}, {to}) WHERE true
                ON CONFLICT(photo_uuid) DO UPDATE SET session_uuid = excluded.session_uuid,
                    updated_at = excluded.updated_at, synced_at = 0
                    WHERE excluded.updated_at >= photo_sessions.updated_at;)sql"};
        if (!eachInItsOwn) {
            for (const std::string& operation : operations)
                text += fmt::vformat(operation, args(0, photos - 1));
            return text + "\nCOMMIT;\n";
        }
        text += "\nCOMMIT;\n";
        for (int i = 0; i < photos; ++i)
            for (const std::string& operation : operations)
                text += "BEGIN IMMEDIATE;" + fmt::vformat(operation, args(i, i)) + "\nCOMMIT;\n";
        return text;
    }

    int m_photos;
    fs::path m_dir;
    bool m_open = false;
    bool m_filled = false;
};

// One library per size, made on first use and removed at the end of the run.
std::map<int, std::unique_ptr<Library>>& libraries() {
    static std::map<int, std::unique_ptr<Library>> all;
    return all;
}

// The library of this size, open; opening one closes the one open before.
Library& library(int photos) {
    std::unique_ptr<Library>& entry = libraries()[photos];
    if (!entry)
        entry = std::make_unique<Library>(photos);
    for (auto& [size, other] : libraries())
        if (size != photos)
            other->close();
    entry->open();
    return *entry;
}

// Reports our time against the shell's, each in seconds, as the counters of the run.
void reportRatio(benchmark::State& state, double oursSeconds, double shellSeconds) {
    state.counters["shell_ms"] = shellSeconds * 1e3;
    state.counters["ours_per_shell"] = shellSeconds > 0 ? oursSeconds / shellSeconds : 0;
}

void Fill(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    double oursSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (lib.filled() || !lib.fill()) {
            state.SkipWithError("the library could not be filled");
            return;
        }
        oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const std::optional<double> shell = lib.fillWithShell(lib.photos(), false);
    const int eachPhotos = std::min(lib.photos(), kShellEachPhotos);
    const std::optional<double> shellEach = lib.fillWithShell(eachPhotos, true);
    const std::optional<double> bareCommits = lib.bareCommitsWithShell(eachPhotos * kOperationsPerPhoto);
    if (!shell || !shellEach || !bareCommits) {
        state.SkipWithError("the sqlite3 shell did not fill its file (scripts/install-deps bench installs it)");
        return;
    }
    state.counters["photos_per_second"] = benchmark::Counter(lib.photos(), benchmark::Counter::kIsRate);
    state.counters["shell_photos_per_second"] = lib.photos() / *shell;
    reportRatio(state, oursSeconds, *shell);
    // What SQLite allows on the schema with a transaction per operation, as ours are.
    const double eachRate = eachPhotos / *shellEach;
    state.counters["shell_each_photos_per_second"] = eachRate;
    state.counters["ours_per_shell_each"] = eachRate / (lib.photos() / oursSeconds);
    // The most any fill with a transaction per operation gets here: four of the cheapest commits.
    state.counters["shell_bare_commits_per_second"] = *bareCommits;
    state.counters["shell_bare_photos_per_second"] = *bareCommits / kOperationsPerPhoto;
}

// The fill with the library's bookkeeping (the look at the file at the library's path before each
// write, the generation stamped once a run) against the same fill without it, which is what a write
// cost at the last wave's head. Each fill on a fresh file of its own, in the order with, without,
// without, with, so that a machine growing busier or quieter favours neither; every cost of a fill
// (its checkpoints included) falls on that fill. The file layer, which notes every commit, is under
// both.
void FillBookkeeping(benchmark::State& state) {
    const int photos = static_cast<int>(state.range(0)) / 4;
    double seconds[2] = {0, 0};  // without, with
    for (auto _ : state) {
        for (const bool keeping : {true, false, false, true}) {
            Library lib(photos, keeping ? "kept" : "unkept");
            if (!lib.open()) {
                state.SkipWithError("the library could not be opened");
                return;
            }
            qz::dbGetConnection().keepGeneration(keeping);
            const auto start = std::chrono::steady_clock::now();
            const bool filled = lib.fill();
            seconds[keeping] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            qz::dbGetConnection().keepGeneration(true);
            if (!filled) {
                state.SkipWithError("the library could not be filled");
                return;
            }
        }
    }
    state.counters["with_photos_per_second"] = 2 * photos / seconds[1];
    state.counters["without_photos_per_second"] = 2 * photos / seconds[0];
    state.counters["with_per_without"] = seconds[0] / seconds[1];
}

// A listing: the data-model call, and the same SQL with its values in place for the shell. Both
// get the library's size and the newest session's uuid.
struct Listing {
    const char* name;
    std::function<size_t(int photos, const qz::String& session)> ours;
    std::function<std::string(int photos, const qz::String& session)> sql;
};

const std::vector<Listing>& listings() {
    static const std::vector<Listing> all = {
        {"PhotosMissingThumbnail",
         [](int photos, const qz::String&) {
             return qz::dmGetPhotosMissingRendition(qz::String("original-thumbnail"), photos, qz::nowMicros()).size();
         },
         [](int photos, const qz::String&) {
             return "SELECT p.uuid FROM photos p LEFT JOIN renditions r ON r.photo_uuid = p.uuid AND r.kind = "
                    "'original-thumbnail' WHERE r.id IS NULL AND p.deleted_at = 0 AND p.files_deleted_at = 0 "
                    "ORDER BY p.captured_at ASC, p.uuid ASC LIMIT " +
                    std::to_string(photos) + ";";
         }},
        {"UnsyncedPhotoUuids", [](int, const qz::String&) { return qz::dmGetUnsyncedPhotoUuids().size(); },
         [](int, const qz::String&) { return std::string("SELECT uuid FROM photos WHERE synced_at = 0 ORDER BY id;"); }},
        {"UnsyncedRatingPhotoUuids",
         [](int, const qz::String&) { return qz::dmGetUnsyncedRatingPhotoUuids().size(); },
         [](int, const qz::String&) {
             return std::string("SELECT photo_uuid FROM ratings WHERE synced_at = 0 ORDER BY updated_at;");
         }},
        {"UnsyncedTags", [](int, const qz::String&) { return qz::dmGetUnsyncedTags().size(); },
         [](int, const qz::String&) {
             return std::string(
                 "SELECT target, target_uuid, tag, created_at, deleted_at FROM tags WHERE synced_at = 0 "
                 "ORDER BY rowid;");
         }},
        {"UnsyncedPhotoSessions", [](int, const qz::String&) { return qz::dmGetUnsyncedPhotoSessions().size(); },
         [](int, const qz::String&) {
             return std::string(
                 "SELECT photo_uuid, session_uuid, updated_at FROM photo_sessions WHERE synced_at = 0 "
                 "ORDER BY rowid;");
         }},
        {"SessionPhotoUuids",
         [](int, const qz::String& session) { return qz::dmGetSessionPhotoUuids(session).size(); },
         [](int, const qz::String& session) {
             return "SELECT photo_uuid FROM photo_sessions WHERE session_uuid = " + literal(session.view()) +
                    " ORDER BY photo_uuid;";
         }},
    };
    return all;
}

// The shell's time for one run of `sql` on the file once warm: a first run, then `runs` more, less
// the script with the first run only, over `runs`.
std::optional<double> shellListingSeconds(const Library& lib, const std::string& sql, int64_t runs) {
    const fs::path script = lib.folder() / "listing.sql";
    std::string text = ".output /dev/null\n" + sql + "\n";
    const std::optional<double> warm = writeFile(script, text) ? shellSeconds(lib.file(), script) : std::nullopt;
    for (int64_t i = 0; i < runs; ++i)
        text += sql + "\n";
    const std::optional<double> full = writeFile(script, text) ? shellSeconds(lib.file(), script) : std::nullopt;
    fs::remove(script);
    if (!warm || !full)
        return std::nullopt;
    return std::max(0.0, *full - *warm) / static_cast<double>(runs);
}

void List(benchmark::State& state, const Listing& listing) {
    Library& lib = library(static_cast<int>(state.range(0)));
    if (!lib.filled() && !lib.fill()) {
        state.SkipWithError("the library could not be filled");
        return;
    }
    const qz::String session = qz::dmGetSessions().front().uuid;
    size_t rows = listing.ours(lib.photos(), session);  // warms the map and the caches, as the shell's first run
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        rows = listing.ours(lib.photos(), session);
    const double oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                               static_cast<double>(state.iterations());
    const std::optional<double> shell = shellListingSeconds(lib, listing.sql(lib.photos(), session), state.iterations());
    if (!shell) {
        state.SkipWithError("the sqlite3 shell did not run the listing (scripts/install-deps bench installs it)");
        return;
    }
    state.counters["rows"] = static_cast<double>(rows);
    reportRatio(state, oursSeconds, *shell);
}

// The event queue delivers as in the running core, for the row events of every write.
struct EventQueue {
    EventQueue() {
        qz::eventOpen([](const uint8_t*, size_t) {},
                      qz::buildEvent(qz::EventKind::Resync, 0, 0, 0, qz::Status::Ok, qz::TableId::None));
    }
    ~EventQueue() { qz::eventClose(); }
};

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
            const std::string what = run.run_name.function_name + " at " + run.run_name.args + " photos";
            const auto counter = [&](const char* name) { return qz::bench::runCounter(run, name); };
            if (run.run_name.function_name == "FillBookkeeping") {
                addLine(goalLine("Fill at " + run.run_name.args +
                                     " photos in four fresh files, with the library's bookkeeping over without it "
                                     "as the last wave's head wrote",
                                 counter("with_per_without"), "x", 0.95, Goal::AtLeast));
            } else if (run.run_name.function_name == "Fill") {
                const double ours = counter("photos_per_second");
                addLine(goalLine(what + ", transaction per operation", ours, " photos/s", 10'000, Goal::AtLeast));
                addLine(goalLine(what + ", our speed over the shell's in one transaction",
                                 ours / counter("shell_photos_per_second"), "x", 0, Goal::AtLeast));
                addLine(goalLine(what + ", our speed over the shell's with a transaction per operation",
                                 ours / counter("shell_each_photos_per_second"), "x", 0, Goal::AtLeast));
            } else {
                const double goal = run.run_name.args == "100000" ? 1.2 : 0;
                addLine(goalLine(what + ", our time over the shell's (lower is better)", counter("ours_per_shell"), "x",
                                 goal, Goal::AtMost));
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const EventQueue events;
    benchmark::RegisterBenchmark("FillBookkeeping", FillBookkeeping)
        ->Arg(kBookkeepingPhotos)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    for (const int photos : {100'000, 500'000}) {
        benchmark::RegisterBenchmark("Fill", Fill)
            ->Arg(photos)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
        for (const Listing& listing : listings())
            benchmark::RegisterBenchmark(listing.name, List, listing)
                ->Arg(photos)
                ->MinTime(2.0)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    }
    GoalReporter reporter;
    const int status = qz::bench::runBenchmarks(&reporter);
    libraries().clear();
    benchmark::Shutdown();
    return status;
}
