// Folder import end to end through qzlib.h: scanning a folder of 10,000 JPEG files (files per
// second), first listing and unchanged re-listing; then, side by side in one run, importing by copy
// against `cp -r` of the same files on the same disk, both in the page cache and both followed by
// `sync`, with the ratios printed (cp's time over the import's: 1.0 is as fast as cp) and the CPU
// time of each beside its wall time: (1) 200 distinct camera JPEGs of a 24-megapixel
// photograph-like picture (about 7 MB each, half with an Exif thumbnail and half without, so that
// the rendition worker both takes thumbnails from files and decodes pictures), (2) the same 200
// without any Exif thumbnail (every thumbnail decoded from its picture), then (3) 1,000 distinct
// small JPEGs with Exif but no thumbnail (each a 160 x 120 picture, about 6 KB). Each ratio is
// printed beside its goal and whether it met it.
// The comparison needs about 4 GB free under the temp folder, checks it first and removes its files
// at the end. `--rounds=N` (default 3) sets how often each of the four is timed; the best time of
// each counts, since other work on the machine only ever slows a run down. `--only-compare` skips
// the scans, `--set=N` (repeatable) compares only those sets, `--small-only` is `--set=3`. For the small JPEGs, the photo and
// original rows alone are timed too (the least the import's record-keeping costs).
//
// Before each timed run the bench touches and frees as much memory as the run will fill with new
// file pages. On a virtual machine whose host takes back the guest's free memory (a balloon with
// free page reporting), writing into memory the host has not backed again runs at about 1 GB/s,
// and which side of the comparison meets such memory would otherwise decide the outcome.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "camera/qzimage_scale.h"
#include "core/qzcore_format.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_imports.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_word_index.h"
#include "goal_line.h"
#include "photo_pixels.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "run_benchmarks.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kScanFolders = 100;
constexpr int kScanFilesPerFolder = 100;
// The two folders compared with cp: files of width x height pixels.
struct ImportSet {
    const char* name;
    int files;
    uint32_t width;
    uint32_t height;
    bool large;           // a camera's full picture rather than a small file
    bool someThumbnails;  // every other large file has an Exif thumbnail
};
constexpr ImportSet kImportSets[] = {
    {"200 camera JPEGs, half with a thumbnail", 200, 6000, 4000, true, true},
    {"200 camera JPEGs without a thumbnail", 200, 6000, 4000, true, false},
    {"1,000 small JPEGs", 1000, 160, 120, false, false}};
// Room for one large file as its JPEG codes (about 7 MB), for the free-space check.
constexpr double kLargeFileBytes = 8e6;
constexpr auto kWaitLimit = std::chrono::minutes(10);

fs::path sampleJpeg() { return fs::path(QZ_BENCH_DATA_DIR) / "exif.jpg"; }

template <typename OpT>
bool sendRequest(OpT op) {
    qz::RequestT request;
    request.op.Set(std::move(op));
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(qz::Request::Pack(builder, &request));
    return qzSendRequest(builder.GetBufferPointer(), builder.GetSize()) != 0;
}

// The picture every file of a folder is cut or shifted from, made once.
const std::vector<uint8_t>& basePicture() {
    static const std::vector<uint8_t> made = qz::bench::photographLikePixels(6000, 4000);
    return made;
}

// File i of the set: for a large set the base picture with its rows turned round by a few hundred
// pixels more for each file (so no two files code alike), an Exif thumbnail in every other one
// where the set has some;
// for a small set a 640 x 480 region of the base at its own place shrunk to the file's size, with
// Exif but no thumbnail.
qz::Bytes importFile(const ImportSet& set, int i) {
    const std::vector<uint8_t>& base = basePicture();
    constexpr uint32_t kBaseWidth = 6000, kBaseHeight = 4000;
    if (set.large) {
        const size_t shift = size_t(i) * 307 % kBaseWidth * 3, row = size_t(kBaseWidth) * 3;
        std::vector<uint8_t> pixels(base.size());
        for (size_t y = 0; y < kBaseHeight; ++y) {
            const uint8_t* from = base.data() + y * row;
            std::copy(from + shift, from + row, pixels.data() + y * row);
            std::copy(from, from + shift, pixels.data() + y * row + (row - shift));
        }
        return qz::bench::cameraLikeJpeg(pixels, kBaseWidth, kBaseHeight, 1, set.someThumbnails && i % 2 == 0);
    }
    constexpr uint32_t kRegionWidth = 640, kRegionHeight = 480;
    const uint32_t left = uint32_t(i) * 131 % (kBaseWidth - kRegionWidth);
    const uint32_t top = uint32_t(i) * 71 % (kBaseHeight - kRegionHeight);
    std::vector<uint8_t> region(size_t(kRegionWidth) * kRegionHeight * 3);
    for (uint32_t y = 0; y < kRegionHeight; ++y)
        std::copy_n(base.data() + ((size_t(top) + y) * kBaseWidth + left) * 3, size_t(kRegionWidth) * 3,
                    region.data() + size_t(y) * kRegionWidth * 3);
    const std::vector<uint8_t> small = qz::shrinkRgb(region, kRegionWidth, kRegionHeight, set.width, set.height);
    return qz::bench::cameraLikeJpeg(small, set.width, set.height, 1, false);
}

// Writes the set's files into the folder, made on several threads; answers their bytes in all.
uint64_t writeImportFolder(const fs::path& folder, const ImportSet& set) {
    basePicture();
    std::atomic<int> next{0};
    std::atomic<uint64_t> bytes{0};
    std::vector<std::thread> workers(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    for (std::thread& worker : workers)
        worker = std::thread([&] {
            for (int i = next++; i < set.files; i = next++) {
                const qz::Bytes jpeg = importFile(set, i);
                std::ofstream(folder / ("IMG_" + std::to_string(1000 + i) + ".JPG"), std::ios::binary)
                    .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
                bytes += jpeg.size();
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    return bytes;
}

// The core open in a folder with its photo folder there too; closed and removed at the end.
struct Core {
    fs::path dir;
    bool opened = false;
    explicit Core(fs::path folder) : dir(std::move(folder)) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string data = dir.string();
        const std::string photos = (dir / "Photos").string();
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = data.c_str();
        options.photoDir = photos.c_str();
        options.transportFlags = 1;
        opened = qzOpen(&options);
    }
    ~Core() {
        if (opened)
            qzClose();
        fs::remove_all(dir);
    }
    // Waits until the source is no longer "scanning"; false on time-out.
    static bool waitForScan(const qz::String& source) {
        const auto limit = Clock::now() + kWaitLimit;
        while (Clock::now() < limit) {
            const std::optional<qz::String> state = qz::dmGetImportScanState(source);
            if (state && *state != "scanning")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static bool scan(const fs::path& folder) {
        const qz::String source(folder.string());
        qz::dmEndImportScan(source, "scanning");  // so the wait sees this listing end
        qz::ScanFilesT request;
        request.source = folder.string();
        return sendRequest(request) && waitForScan(source);
    }
};

void BM_ScanFolder(benchmark::State& state) {
    Core core(fs::temp_directory_path() / "qzbench_file_scan");
    const fs::path folder = core.dir / "Scan";
    for (int f = 0; f < kScanFolders; ++f) {
        fs::create_directories(folder / std::to_string(f));
        for (int i = 0; i < kScanFilesPerFolder; ++i)
            fs::copy_file(sampleJpeg(), folder / std::to_string(f) / ("IMG_" + std::to_string(i) + ".JPG"));
    }
    const bool rescan = state.range(0) != 0;
    if (!core.opened || (rescan && !Core::scan(folder))) {
        state.SkipWithError("could not prepare the folder");
        return;
    }
    for (auto _ : state) {
        if (!Core::scan(folder)) {
            state.SkipWithError("the scan did not end");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kScanFolders * kScanFilesPerFolder);
    state.SetLabel(rescan ? "unchanged re-listing" : "first listing");
}

BENCHMARK(BM_ScanFolder)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Import by copy against cp -r ---------------------------------------------------------------

// Counts in the library, read through a connection of our own so that polling costs the import
// nothing but a cheap query now and then.
class LibraryCounts {
public:
    LibraryCounts(const fs::path& database, const std::string& source) : m_source(source) {
        sqlite3_open_v2(database.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~LibraryCounts() { sqlite3_close_v2(m_db); }
    int objects(const char* state) const {
        return count("SELECT COUNT(*) FROM import_objects WHERE source = ?1 AND state = ?2", state);
    }
    int thumbnails() const {
        return count("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", nullptr);
    }

private:
    int count(const char* sql, const char* state) const {
        sqlite3_stmt* statement = nullptr;
        int result = -1;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            if (state) {
                sqlite3_bind_text(statement, 1, m_source.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(statement, 2, state, -1, SQLITE_TRANSIENT);
            }
            if (sqlite3_step(statement) == SQLITE_ROW)
                result = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
        return result;
    }
    std::string m_source;
    sqlite3* m_db = nullptr;
};

// The free memory in bytes, from /proc/meminfo; 0 when unknown.
uint64_t freeMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    uint64_t kib = 0;
    std::string unit;
    while (meminfo >> name >> kib >> unit) {
        if (name == "MemFree:")
            return kib * 1024;
    }
    return 0;
}

// Touches and frees up to `bytes` of memory (leaving 1 GiB free), so that the host backs it.
void warmMemory(uint64_t bytes) {
    const uint64_t free = freeMemory();
    const uint64_t margin = uint64_t{1} << 30;
    bytes = std::min(bytes, free > margin ? free - margin : 0);
    if (bytes == 0)
        return;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    const long page = sysconf(_SC_PAGESIZE);
    for (uint64_t at = 0; at < bytes; at += static_cast<uint64_t>(page))
        static_cast<volatile char*>(memory)[at] = 1;
    munmap(memory, bytes);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU seconds (user and system) of this process, of this thread, or of its waited-for children.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Built by appending: GCC 12 warns falsely (-Wrestrict) on chains of + with a literal in front.
std::string shell(std::initializer_list<std::string_view> parts) {
    std::string command;
    for (const std::string_view part : parts)
        command.append(part);
    return command;
}

// Wall and CPU seconds of one timed run; negative wall on failure.
struct Timing {
    double wall = -1;
    double cpu = 0;
};

// The CPU seconds of the core's threads: the process's without this thread, which only polls.
double coreCpuSeconds() { return cpuSeconds(RUSAGE_SELF) - cpuSeconds(RUSAGE_THREAD); }

// One timed import of the whole source folder of `files` files by copy, into a fresh library: from
// the request until every file is "imported" and every photo has its thumbnail, then `sync` when
// asked. The listing before is not timed. CPU time is the core's threads', without the polling
// thread's reads of the library (every 5 ms).
Timing timeImport(const fs::path& work, const fs::path& source, int files, uint64_t warm, bool thenSync,
                  double& keptSeconds) {
    Core core(work / "Library");
    if (!core.opened || !Core::scan(source))
        return {};
    LibraryCounts counts(core.dir / "tambri_db.sqlite", source.string());
    if (counts.objects("new") != files)
        return {};
    ::sync();  // nothing of the listing is left for the timed sync
    warmMemory(warm);
    const double cpuBefore = coreCpuSeconds();
    const auto start = Clock::now();
    qz::ImportFilesT request;
    request.source = source.string();
    if (!sendRequest(request))
        return {};
    keptSeconds = -1;
    const auto limit = start + kWaitLimit;
    while (Clock::now() < limit) {
        if (counts.objects("failed") > 0)
            return {};
        if (keptSeconds < 0 && counts.objects("imported") == files)
            keptSeconds = secondsSince(start);
        if (keptSeconds >= 0 && counts.thumbnails() == files)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (keptSeconds < 0 || counts.thumbnails() != files)
        return {};
    if (thenSync)
        ::sync();
    return {secondsSince(start), coreCpuSeconds() - cpuBefore};
}

// The least the import's record-keeping costs: the photo and original rows of `files` imported
// files written alone, through the library's own calls, in groups and transactions as the import
// writes them, into a fresh library file; no file is read or written, no state or event waited for.
double timeRowsAlone(const fs::path& work, int files) {
    const fs::path folder = work / "RowsAlone";
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (!qz::dbOpen(qz::String((folder / "tambri_db.sqlite").string()), qz::dmMigrations(), qz::dmTableIdLookup))
        return -1;
    const std::optional<qz::String> camera =
        qz::dmRegisterCamera(qz::CameraModelT{qz::String(), qz::String("Bench"), qz::String("Body")}, qz::String("1"));
    constexpr int kGroup = 256;  // as the import groups small files
    bool ok = camera.has_value();
    const auto start = Clock::now();
    for (int first = 0; ok && first < files; first += kGroup) {
        qz::DbTransaction transaction(qz::dbGetConnection());
        qz::dmHoldWordIndexes(transaction);
        for (int i = first; ok && i < std::min(files, first + kGroup); ++i) {
            qz::PhotoT photo;
            photo.camera_uuid = *camera;
            photo.camera_filename = qz::format("IMG_{}.JPG", 1000 + i);
            photo.captured_at = photo.recorded_at = 1'700'000'000'000'000 + i;
            photo.origin = qz::PhotoOrigin::Folder;
            const std::optional<qz::String> uuid = qz::dmInsertPhoto(photo);
            qz::RenditionT original;
            original.photo_uuid = uuid.value_or(qz::String());
            original.kind = "original";
            original.byte_size = 5247;
            original.content_hash = qz::String(std::string(64, 'a'));
            original.path = qz::format("{}/Photos/TB_{}-{}.jpg", folder.string(), i + 1, original.photo_uuid);
            original.camera_filename = photo.camera_filename;
            ok = uuid && qz::dmAddRendition(original);
        }
        ok = ok && qz::dmIndexHeldWords(transaction) && transaction.commit();
    }
    const double seconds = secondsSince(start);
    qz::dbClose();
    fs::remove_all(folder);
    return ok ? seconds : -1;
}

// One timed `cp -r` of the source folder, then `sync` when asked; the copy is removed untimed.
Timing timeCopy(const fs::path& work, const fs::path& source, uint64_t warm, bool thenSync) {
    const fs::path target = work / "cp-copy";
    fs::remove_all(target);
    ::sync();
    warmMemory(warm);
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    if (!run(shell({"cp -r '", source.native(), "' '", target.native(), "'"})))
        return {};
    if (thenSync)
        ::sync();
    const Timing timing{secondsSince(start), cpuSeconds(RUSAGE_CHILDREN) - cpuBefore};
    fs::remove_all(target);
    ::sync();
    return timing;
}

struct Best {
    Timing best;
    void add(const Timing& t) {
        if (t.wall >= 0 && (best.wall < 0 || t.wall < best.wall))
            best = t;
    }
    void add(double wall) { add(Timing{wall, 0}); }
};

// Compares one folder's import with cp; false when a run failed.
bool compareSetWithCp(const fs::path& work, const ImportSet& set, int rounds) {
    fs::remove_all(work);
    const fs::path source = work / "Import";
    fs::create_directories(source);
    const double megabytes = double(writeImportFolder(source, set)) / 1e6;
    // On disk, and in the page cache: both sides read the files from memory.
    ::sync();
    run(shell({"cat '", source.native(), "'/* > /dev/null"}));

    const uint64_t warm = 2 * static_cast<uint64_t>(megabytes * 1e6);
    Best cp, import, cpSync, importSync, kept;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        double keptSeconds = -1;
        const Timing c = timeCopy(work, source, warm, false);
        const Timing i = timeImport(work, source, set.files, warm, false, keptSeconds);
        kept.add(keptSeconds);
        const Timing cs = timeCopy(work, source, warm, true);
        const Timing is = timeImport(work, source, set.files, warm, true, keptSeconds);
        std::printf("  round %d: cp -r %.2f s, import %.2f s; cp -r + sync %.2f s, import + sync %.2f s\n",
                    round + 1, c.wall, i.wall, cs.wall, is.wall);
        failed = c.wall < 0 || i.wall < 0 || cs.wall < 0 || is.wall < 0;
        cp.add(c);
        import.add(i);
        cpSync.add(cs);
        importSync.add(is);
    }
    fs::remove_all(work);
    if (failed) {
        std::printf("import vs cp -r (%s): a run failed\n", set.name);
        return false;
    }
    const auto line = [&](const char* what, const Best& best) {
        std::printf("  %-36s %7.2f s %8.0f MB/s  CPU %6.2f s\n", what, best.best.wall, megabytes / best.best.wall,
                    best.best.cpu);
    };
    std::printf("import vs cp -r, %s: %d distinct files of %ux%u pixels, %.1f MB in all, best of %d:\n", set.name,
                set.files, set.width, set.height, megabytes, rounds);
    line("cp -r (page cache)", cp);
    line("import by copy (page cache)", import);
    std::printf("  %-36s %7.2f s\n", "  of which until all were kept", kept.best.wall);
    line("cp -r + sync", cpSync);
    line("import by copy + sync", importSync);
    using qz::bench::Goal;
    qz::bench::printGoalLine("ratio of cp -r, in the page cache:", cp.best.wall / import.best.wall, "x",
                             set.large ? 0.5 : 0, Goal::AtLeast);
    qz::bench::printGoalLine("ratio of cp -r + sync:", cpSync.best.wall / importSync.best.wall, "x",
                             set.large ? 0.8 : 0.5, Goal::AtLeast);
    if (!set.large) {
        Best rows;
        for (int round = 0; round < rounds; ++round)
            rows.add(timeRowsAlone(work, set.files));
        std::printf("  %-36s %7.2f s = the import at best %.2fx of cp -r + sync\n", "photo and original rows alone",
                    rows.best.wall, cpSync.best.wall / rows.best.wall);
    }
    return true;
}

int compareWithCp(int rounds, const std::vector<int>& sets) {
    const fs::path work = fs::temp_directory_path() / "qzbench_file_import";
    fs::create_directories(fs::temp_directory_path());
    struct statvfs disk {};
    if (statvfs(fs::temp_directory_path().c_str(), &disk) != 0) {
        std::printf("import vs cp -r: cannot tell the free space under %s - skipped\n",
                    fs::temp_directory_path().c_str());
        return 1;
    }
    const double freeGb = double(disk.f_bavail) * double(disk.f_frsize) / 1e9;
    const double neededGb = 2.5 * double(kImportSets[0].files) * kLargeFileBytes / 1e9;
    std::printf("import vs cp -r: %.1f GB free under %s, %.1f GB needed\n", freeGb,
                fs::temp_directory_path().c_str(), neededGb);
    if (freeGb < neededGb) {
        std::printf("import vs cp -r: not enough free space - skipped\n");
        return 1;
    }
    bool ok = true;
    for (size_t i = 0; i < std::size(kImportSets); ++i)
        if (sets.empty() || std::ranges::count(sets, int(i + 1)) > 0)
            ok = compareSetWithCp(work, kImportSets[i], rounds) && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    bool compare = true;
    std::vector<int> sets;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strcmp(argv[i], "--small-only") == 0)
            sets.push_back(3);
        else if (std::strncmp(argv[i], "--set=", 6) == 0)
            sets.push_back(std::atoi(argv[i] + 6));
        else if (std::strcmp(argv[i], "--no-compare") == 0)
            compare = false;
        else if (std::strcmp(argv[i], "--only-compare") == 0)
            rest.push_back(const_cast<char*>("--benchmark_filter=^$"));
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();
    return std::max(status, compare ? compareWithCp(rounds, sets) : 0);
}
