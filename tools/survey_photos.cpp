// survey_photos FOLDER [FOLDER...] [--keep]: imports each folder by copy into a throwaway library
// through qzlib.h alone and prints, per file, what the core made of it (import state, format, size,
// capture time, renditions), then a summary with the core's warnings and errors. It only reads the
// folders; the library lives in a temp folder that is removed at the end unless --keep is given.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <fmt/core.h>

#include "qz_generated.h"
#include "qzlib.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int32_t kPollMilliseconds = 50;
// A wait gives up when what it watches has not moved for the stall time, or at its limit.
constexpr seconds kScanStallSeconds{60};
constexpr seconds kImportStallSeconds{60};
constexpr seconds kRenditionStallSeconds{10};
constexpr seconds kScanLimitSeconds{1800};
constexpr seconds kImportLimitSeconds{3600};
constexpr seconds kRenditionLimitSeconds{60};
constexpr size_t kMaxLogLines = 30;

// What the core's callbacks hand over: warning and error lines (each once, in order of first
// appearance) and the statuses of completed requests. Both callbacks run on core threads.
struct CoreListener {
    std::mutex listenerLock;  // guards every field below
    std::vector<std::string> logLines;
    std::set<std::string> seenLogLines;
    std::map<uint64_t, qz::Status> completions;
    std::set<std::string> unmakeable;  // "<photo uuid> <kind>" of copies the core said it cannot make

    static void onLog(void* context, QzLogLevel level, int64_t, int32_t, const char* text) {
        auto* self = static_cast<CoreListener*>(context);
        if (level == QZ_LOG_INFO && text) {
            // "thumbnailer: no <kind> can be made from the original of <uuid>": that copy will not come.
            const std::string_view line = text;
            constexpr std::string_view kNone = "thumbnailer: no ", kFrom = " can be made from the original of ";
            if (const size_t from = line.find(kFrom); line.starts_with(kNone) && from != line.npos) {
                std::lock_guard lock(self->listenerLock);
                self->unmakeable.insert(std::string(line.substr(from + kFrom.size())) + " " +
                                        std::string(line.substr(kNone.size(), from - kNone.size())));
            }
            return;
        }
        if (level != QZ_LOG_WARNING && level != QZ_LOG_ERROR)
            return;
        std::string line = std::string(level == QZ_LOG_ERROR ? "ERROR " : "WARNING ") + (text ? text : "");
        std::lock_guard lock(self->listenerLock);
        if (self->seenLogLines.insert(line).second)
            self->logLines.push_back(std::move(line));
    }

    static void onEvent(void* context, const uint8_t* data, size_t size) {
        flatbuffers::Verifier verifier(data, size);
        if (!data || !verifier.VerifyBuffer<qz::Event>(nullptr))
            return;
        const qz::Event* event = flatbuffers::GetRoot<qz::Event>(data);
        if (event->kind() != qz::EventKind::CompletedRequest)
            return;
        auto* self = static_cast<CoreListener*>(context);
        std::lock_guard lock(self->listenerLock);
        self->completions[event->request()] = event->status();
    }

    bool saidUnmakeable(const std::string& uuid, std::string_view kind) {
        std::lock_guard lock(listenerLock);
        return unmakeable.count(uuid + " " + std::string(kind)) != 0;
    }

    std::optional<qz::Status> completionOf(uint64_t request) {
        std::lock_guard lock(listenerLock);
        const auto found = completions.find(request);
        return found == completions.end() ? std::nullopt : std::optional(found->second);
    }
};

// Sends one request; its id, 0 when the core refused it.
template <typename OpT>
uint64_t sendRequest(OpT op) {
    qz::RequestT request;
    request.op.Set(std::move(op));
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(qz::Request::Pack(builder, &request));
    return qzSendRequest(builder.GetBufferPointer(), builder.GetSize());
}

// Pumps the core until done() holds. False when progress() kept the same value for `stall`, or at
// `limit`; either way the caller reports what exists by then.
bool waitUntil(const std::function<bool()>& done, const std::function<std::string()>& progress, seconds stall,
               seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    auto lastMove = start;
    std::string last = progress();
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastMove > stall || now - start > limit)
            return false;
        qzUpdate(kPollMilliseconds);
        if (std::string current = progress(); current != last) {
            last = std::move(current);
            lastMove = std::chrono::steady_clock::now();
        }
    }
    return true;
}

// The library file, read-only, beside the core that writes it.
class Library {
public:
    explicit Library(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            fmt::print(stderr, "cannot read {}: {}\n", file.string(), sqlite3_errmsg(m_db));
        sqlite3_busy_timeout(m_db, 2000);
    }
    ~Library() { sqlite3_close(m_db); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Runs the query with text parameters and hands over each row. An error is printed once and
    // ends the rows early; callers then see fewer rows, which the waits treat as not done yet.
    void query(const char* sql, std::initializer_list<std::string_view> params,
               const std::function<void(sqlite3_stmt*)>& row) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            reportError();
            return;
        }
        int index = 0;
        for (std::string_view param : params)
            sqlite3_bind_text(statement, ++index, param.data(), static_cast<int>(param.size()), SQLITE_TRANSIENT);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW)
            row(statement);
        if (step != SQLITE_DONE)
            reportError();
        sqlite3_finalize(statement);
    }

private:
    void reportError() const {
        const std::string message = sqlite3_errmsg(m_db);
        if (message != m_lastError)
            fmt::print(stderr, "library read: {}\n", message);
        m_lastError = message;
    }
    sqlite3* m_db = nullptr;
    mutable std::string m_lastError;
};

std::string textAt(sqlite3_stmt* row, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    return text ? text : "";
}

struct ObjectRow {
    std::string state;
    std::string photoUuid;
};

struct RenditionRow {
    std::string kind;
    std::string size;  // "WxH", "?" where the row has no size
};

struct PhotoRow {
    int format = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t capturedAtMicros = 0;
    std::vector<RenditionRow> renditions;
    bool has(std::string_view kind) const {
        for (const RenditionRow& rendition : renditions)
            if (rendition.kind == kind)
                return true;
        return false;
    }
};

// The source's state; empty until the core has written the source row.
std::string sourceState(const Library& library, const std::string& source) {
    std::string state;
    library.query("SELECT state FROM import_sources WHERE source = ?;", {source},
                  [&](sqlite3_stmt* row) { state = textAt(row, 0); });
    return state;
}

// The source's objects by key.
std::map<std::string, ObjectRow> listObjects(const Library& library, const std::string& source) {
    std::map<std::string, ObjectRow> objects;
    library.query("SELECT key, state, photo_uuid FROM import_objects WHERE source = ?;", {source},
                  [&](sqlite3_stmt* row) { objects[textAt(row, 0)] = {textAt(row, 1), textAt(row, 2)}; });
    return objects;
}

std::optional<PhotoRow> readPhoto(const Library& library, const std::string& uuid) {
    std::optional<PhotoRow> photo;
    library.query("SELECT format, width, height, captured_at FROM photos WHERE uuid = ?;", {uuid},
                  [&](sqlite3_stmt* row) {
                      photo = PhotoRow{sqlite3_column_int(row, 0), sqlite3_column_int64(row, 1),
                                       sqlite3_column_int64(row, 2), sqlite3_column_int64(row, 3), {}};
                  });
    if (photo) {
        library.query("SELECT kind, width, height FROM renditions WHERE photo_uuid = ? ORDER BY id;", {uuid},
                      [&](sqlite3_stmt* row) {
                          const bool sized = sqlite3_column_type(row, 1) != SQLITE_NULL &&
                                             sqlite3_column_type(row, 2) != SQLITE_NULL;
                          photo->renditions.push_back(
                              {textAt(row, 0), sized ? fmt::format("{}x{}", sqlite3_column_int64(row, 1),
                                                                   sqlite3_column_int64(row, 2))
                                                     : "?"});
                      });
    }
    return photo;
}

std::string_view formatName(int format) {
    static constexpr std::string_view kNames[] = {"other", "JPEG", "raw", "HEIF"};
    return format >= 0 && format < 4 ? kNames[format] : "unknown";
}

// The rendition kinds as a reader says them.
std::string_view kindName(std::string_view kind) {
    if (kind == "original-thumbnail")
        return "thumb";
    if (kind == "original-display")
        return "display";
    if (kind == "original-preview")
        return "preview";
    return kind;
}

// Microseconds since the epoch as UTC ISO text, with the fraction only when there is one.
std::string isoTime(int64_t micros) {
    if (micros == 0)
        return "no time";
    const std::time_t secondsPart = static_cast<std::time_t>(micros / 1'000'000 - (micros % 1'000'000 < 0));
    const int64_t fraction = micros - static_cast<int64_t>(secondsPart) * 1'000'000;
    std::tm utc{};
    gmtime_r(&secondsPart, &utc);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                                   utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (fraction != 0)
        text += fmt::format(".{:06}", fraction);
    return text + "Z";
}

std::string describePhoto(const PhotoRow& photo) {
    std::string text = fmt::format("{:<5} {:>11}  {:<27} ", formatName(photo.format),
                                   fmt::format("{}x{}", photo.width, photo.height), isoTime(photo.capturedAtMicros));
    std::string renditions;
    for (const RenditionRow& rendition : photo.renditions)
        renditions += fmt::format("{}{} {}", renditions.empty() ? "" : ", ", kindName(rendition.kind), rendition.size);
    for (std::string_view missing : {"original-thumbnail", "original-display"})
        if (!photo.has(missing))
            renditions += fmt::format("{}no {}", renditions.empty() ? "" : ", ", kindName(missing));
    return text + renditions;
}

// The folder's regular files by relative path ("/" between names), hidden names left out as the
// scanner leaves them out.
std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename().native().starts_with(".")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(error))
            files.push_back(it->path().lexically_relative(folder).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The core open on a fresh temp data folder with its photo folder inside; closed, and the folder
// removed unless kept, at the end.
struct Core {
    fs::path dataFolder;
    bool opened = false;
    bool keep = false;

    Core(CoreListener& listener, bool keepFolder) : keep(keepFolder) {
        std::string pattern = (fs::temp_directory_path() / "survey_photos-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        dataFolder = pattern;
        const std::string data = dataFolder.string();
        const std::string photos = (dataFolder / "Photos").string();
        fs::create_directories(photos);
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = data.c_str();
        options.photoDir = photos.c_str();
        options.transportFlags = 1;  // no camera backend
        options.logCallback = &CoreListener::onLog;
        options.logContext = &listener;
        options.eventCallback = &CoreListener::onEvent;
        options.eventContext = &listener;
        opened = qzOpen(&options);
    }
    ~Core() {
        if (opened)
            qzClose();
        if (dataFolder.empty())
            return;
        if (keep)
            fmt::print("library kept in {}\n", dataFolder.string());
        else
            fs::remove_all(dataFolder);
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
};

// The objects still waiting for or in the middle of an import.
size_t countUnfinished(const std::map<std::string, ObjectRow>& objects) {
    size_t count = 0;
    for (const auto& [key, object] : objects)
        count += object.state == "new" || object.state == "importing" ? 1 : 0;
    return count;
}

// Lists the folder and waits until the listing ended; the objects listed.
std::map<std::string, ObjectRow> scanFolder(const Library& library, const std::string& source) {
    qz::ScanFilesT scan;
    scan.source = source;
    scan.card = false;
    if (sendRequest(scan) == 0)
        fmt::print("the core refused ScanFiles\n");
    const bool ended = waitUntil(
        [&] {
            const std::string state = sourceState(library, source);
            return !state.empty() && state != "scanning";
        },
        [&] { return std::to_string(listObjects(library, source).size()); }, kScanStallSeconds, kScanLimitSeconds);
    fmt::print("listing {} ({})\n", ended ? "ended" : "did not end in time", sourceState(library, source));
    return listObjects(library, source);
}

// Imports the "new" objects by copy and waits until none of them is still waiting or importing
// and the request completed; the objects by then.
std::map<std::string, ObjectRow> importNew(const Library& library, const std::string& source,
                                           const std::map<std::string, ObjectRow>& listed, CoreListener& listener) {
    qz::ImportFilesT import;
    import.source = source;
    import.reference = false;
    for (const auto& [key, object] : listed)
        if (object.state == "new")
            import.keys.push_back(key);
    if (import.keys.empty())
        return listed;
    const uint64_t request = sendRequest(import);
    if (request == 0)
        fmt::print("the core refused ImportFiles\n");
    const bool ended = waitUntil(
        [&] {
            return listener.completionOf(request) && countUnfinished(listObjects(library, source)) == 0;
        },
        [&] { return std::to_string(countUnfinished(listObjects(library, source))); }, kImportStallSeconds,
        kImportLimitSeconds);
    if (!ended)
        fmt::print("the import did not end in time\n");
    return listObjects(library, source);
}

// Asks for every photo's display copy and waits until nothing is pending: each photo has its
// thumbnail and display copy, or the core has said it cannot make the one missing (a display ask
// it failed says so too). A stall or the limit ends the wait all the same.
void awaitRenditions(const Library& library, const std::map<std::string, ObjectRow>& objects,
                     CoreListener& listener) {
    std::map<std::string, uint64_t> photos;  // uuid, its display request
    for (const auto& [key, object] : objects)
        if (!object.photoUuid.empty())
            photos.emplace(object.photoUuid, 0);
    for (auto& [uuid, request] : photos) {
        qz::RequestDisplayT display;
        display.uuid = uuid;
        display.patience = 0;
        request = sendRequest(display);
    }
    const auto renditionCount = [&] {
        size_t count = 0;
        for (const auto& [uuid, request] : photos)
            count += readPhoto(library, uuid).value_or(PhotoRow{}).renditions.size();
        return std::to_string(count);
    };
    const auto nothingPending = [&] {
        for (const auto& [uuid, request] : photos) {
            const PhotoRow photo = readPhoto(library, uuid).value_or(PhotoRow{});
            const std::optional<qz::Status> asked = listener.completionOf(request);
            const bool displayDone = photo.has("original-display") ||
                                     listener.saidUnmakeable(uuid, "original-display") ||
                                     (asked && *asked != qz::Status::Ok);
            const bool thumbnailDone =
                photo.has("original-thumbnail") || listener.saidUnmakeable(uuid, "original-thumbnail");
            if (!displayDone || !thumbnailDone)
                return false;
        }
        return true;
    };
    if (!waitUntil(nothingPending, renditionCount, kRenditionStallSeconds, kRenditionLimitSeconds))
        fmt::print("renditions stopped appearing before every photo had both\n");
}

void printReport(const Library& library, const fs::path& folder, const std::map<std::string, ObjectRow>& objects,
                 CoreListener& listener) {
    std::vector<std::string> files = filesUnder(folder);
    std::vector<std::string> repaired;  // listed under a name repaired to UTF-8
    for (const auto& [key, object] : objects)
        if (!std::binary_search(files.begin(), files.end(), key))
            repaired.push_back(key);
    files.insert(files.end(), repaired.begin(), repaired.end());
    size_t width = 0;
    for (const std::string& file : files)
        width = std::max(width, file.size());
    std::map<std::string, int> states;
    int withoutThumbnail = 0;
    int withoutDisplay = 0;
    for (const std::string& file : files) {
        const auto found = objects.find(file);
        const std::string state = found == objects.end() ? "not listed" : found->second.state;
        ++states[state];
        std::string line = fmt::format("{:<{}}  {}", file, width, state);
        if (found != objects.end() && !found->second.photoUuid.empty()) {
            line.resize(width + 2 + 12, ' ');
            if (const std::optional<PhotoRow> photo = readPhoto(library, found->second.photoUuid)) {
                line += describePhoto(*photo);
                withoutThumbnail += photo->has("original-thumbnail") ? 0 : 1;
                withoutDisplay += photo->has("original-display") ? 0 : 1;
            } else {
                line += "photo row missing";
            }
        }
        fmt::print("{}\n", line);
    }
    std::string counts;
    for (const auto& [state, count] : states)
        counts += fmt::format("{}{} {}", counts.empty() ? "" : ", ", state, count);
    fmt::print("\n{} files: {}\n", files.size(), counts.empty() ? "none" : counts);
    fmt::print("photos without thumbnail: {}, without display copy: {}\n", withoutThumbnail, withoutDisplay);
    std::lock_guard lock(listener.listenerLock);
    fmt::print("warnings and errors: {}{}\n", listener.logLines.size(),
               listener.logLines.size() > kMaxLogLines ? fmt::format(" (first {} shown)", kMaxLogLines) : "");
    for (size_t i = 0; i < listener.logLines.size() && i < kMaxLogLines; ++i)
        fmt::print("  {}\n", listener.logLines[i]);
}

// Surveys one folder in a library of its own; false when the core could not be opened.
bool surveyFolder(const fs::path& folder, bool keep) {
    const std::string source = fs::absolute(folder).lexically_normal().string();
    const std::string sourceText = source.size() > 1 && source.ends_with('/') ? source.substr(0, source.size() - 1)
                                                                              : source;
    fmt::print("== {}\n", sourceText);
    CoreListener listener;
    Core core(listener, keep);
    if (!core.opened) {
        fmt::print("the core did not open\n");
        return false;
    }
    const Library library(core.dataFolder / "tambri_db.sqlite");
    const std::map<std::string, ObjectRow> listed = scanFolder(library, sourceText);
    const std::map<std::string, ObjectRow> objects = importNew(library, sourceText, listed, listener);
    awaitRenditions(library, objects, listener);
    printReport(library, sourceText, objects, listener);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool keep = false;
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--keep")
            keep = true;
        else
            folders.emplace_back(arg);
    }
    if (folders.empty()) {
        fmt::print(stderr, "usage: survey_photos [--keep] FOLDER [FOLDER...]\n");
        return 2;
    }
    bool allOpened = true;
    for (const fs::path& folder : folders)
        allOpened = surveyFolder(folder, keep) && allOpened;
    return allOpened ? 0 : 1;
}
