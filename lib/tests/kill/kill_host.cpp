// A host of the core over qzlib.h alone, for the kill tests: it runs one piece of work to its end
// and exits 0, or is killed on the way by the test.
//   kill_host import DATA PHOTOS SOURCE   lists SOURCE and imports every new file by copy
//   kill_host shoot DATA PHOTOS FILE N    shoots N photos of FILE with the virtual camera
//   kill_host open DATA PHOTOS            opens and closes the core
//   kill_host pull DATA PHOTOS SERVER TOKEN NODE N
//                                         syncs at the originals level until N originals are here
//                                         with their display copies
// Every mode waits, before closing, until every photo with a kept original has its thumbnail.
// Exits 1 with a line on standard error when a step did not come to its end in time.
// With KILL_HOST_AT=POINT:N in the environment, the host kills itself with SIGKILL the N-th time
// the core's work reaches the test point POINT, and writes every point reached, a line each, to
// DATA/points.txt (so a test knows what the core had done by then).

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/qzcore_test_points.h"
#include "qzlib.h"
#include "support/event_recorder.h"
#include "support/library_text.h"
#include "support/requests.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using qz::test::EventRecorder;
using qz::test::firstText;
using qz::test::RecordedEvent;
using qz::test::requestMessage;

constexpr auto kLimit = std::chrono::seconds(60);
constexpr uint32_t kReadDelayMilliseconds = 25;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "kill_host: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);  // the core's threads are still running: no destructors
}

class Host {
public:
    // sync: the server's address, the device's token and node uuid; empty: no sync.
    Host(const fs::path& data, const fs::path& photos, uint32_t transportFlags, const std::vector<std::string>& sync = {})
        : m_library(data / "tambri_db.sqlite") {
        const std::string dataText = data.string();
        const std::string photoText = photos.string();
        QzOpenOptions options{};
        if (sync.size() == 3) {
            options.serverUrl = sync[0].c_str();
            options.token = sync[1].c_str();
            options.nodeUuid = sync[2].c_str();
            options.deviceName = "Killed";
            options.syncLevel = 4;  // originals
        }
        options.appName = "Tambri";
        options.dataDir = dataText.c_str();
        options.photoDir = photoText.c_str();
        options.eventCallback = EventRecorder::cCallback;
        options.eventContext = &m_recorder;
        options.transportFlags = transportFlags;
        if (!qzOpen(&options))
            fail("the core did not open");
    }
    ~Host() { qzClose(); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Pumps the main thread until done() holds; fails at the limit.
    void waitUntil(const std::function<bool()>& done, const char* what) const {
        const auto deadline = std::chrono::steady_clock::now() + qz::test::waitGuard(kLimit);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                fail(std::string("gave up waiting for ") + what);
            qzUpdate(5);
        }
    }

    qz::Status complete(const std::vector<uint8_t>& message) const {
        const uint64_t id = qzSendRequest(message.data(), message.size());
        if (id == 0)
            fail("a request was refused");
        waitUntil([&] { return !m_recorder.completionsOf(id).empty(); }, "a completion");
        return m_recorder.completionsOf(id)[0].status;
    }

    std::string text(const std::string& sql) const { return firstText(m_library, sql); }

    // Lists the folder and waits for the listing's end.
    void scan(const fs::path& folder) const {
        qz::ScanFilesT scanFiles;
        scanFiles.source = folder.string();
        const std::string where = " FROM import_sources WHERE source = '" + folder.string() + "'";
        const std::string before = text("SELECT scanned_at" + where);
        if (complete(requestMessage(scanFiles)) != qz::Status::Ok)
            fail("the scan was refused");
        waitUntil([&] { return text("SELECT scanned_at" + where) != before && text("SELECT state" + where) != "scanning"; },
                  "the scan");
    }

    void waitForThumbnails() const {
        waitUntil(
            [&] {
                return text("SELECT COUNT(*) FROM renditions o WHERE o.kind = 'original' AND NOT EXISTS (SELECT 1 FROM "
                            "renditions t WHERE t.photo_uuid = o.photo_uuid AND t.kind = 'original-thumbnail')") == "0";
            },
            "the thumbnails");
    }

    const EventRecorder& recorder() const { return m_recorder; }

private:
    fs::path m_library;
    EventRecorder m_recorder;
};

void importFolder(const Host& host, const fs::path& data, const fs::path& source) {
    host.scan(source);
    qz::ImportFilesT files;
    files.source = source.string();
    if (host.complete(requestMessage(files)) != qz::Status::Ok)
        fail("the import was refused");
    // The worker takes jobs in order: the listing of an empty folder ends after the import.
    fs::create_directories(data / "after-import");
    host.scan(data / "after-import");
}

void shoot(const Host& host, const fs::path& file, int count) {
    if (host.complete(requestMessage(qz::OpenSessionT{})) != qz::Status::Ok)
        fail("no session");
    // Each download takes a moment, as over USB: kills land between a shot's announcement and
    // its file as often as anywhere else.
    qz::VirtualCameraControlT slow;
    slow.action = 2;
    slow.read_delay_ms = kReadDelayMilliseconds;
    if (host.complete(requestMessage(std::move(slow))) != qz::Status::Ok)
        fail("the virtual camera took no read delay");
    uint32_t device = 0;
    host.waitUntil(
        [&] {
            for (const RecordedEvent& event : host.recorder().events())
                if (event.kind == qz::EventKind::CameraRowid)
                    device = event.device;
            return device != 0;
        },
        "the virtual camera");
    const std::string before = host.text("SELECT COUNT(*) FROM renditions WHERE kind = 'original'");
    for (int i = 0; i < count; ++i) {
        qz::InjectPhotoT photo;
        photo.path = file.string();
        if (host.complete(requestMessage(std::move(photo), device)) != qz::Status::Ok)
            fail("an injection was refused");
    }
    const std::string wanted = std::to_string(std::stoi(before) + count);
    host.waitUntil([&] { return host.text("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == wanted; },
                   "the shots' originals");
}

void pullOriginals(const Host& host, int count) {
    const std::string wanted = std::to_string(count);
    host.waitUntil(
        [&] {
            return host.text("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == wanted &&
                   host.text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'") == wanted;
        },
        "the originals and their display copies");
}

// Kills the host at the N-th reach of the point named in KILL_HOST_AT ("POINT:N"), noting each
// point reached in `points` first.
void killAtPointAsked(const fs::path& points) {
    const char* asked = std::getenv("KILL_HOST_AT");
    if (asked == nullptr)
        return;
    const std::string text = asked;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        fail("KILL_HOST_AT is POINT:N");
    struct Kill {
        std::string point;
        int count;
        int reached = 0;
        FILE* noted;
        std::mutex lock;
    };
    static Kill kill{text.substr(0, colon), std::atoi(text.c_str() + colon + 1), 0,
                     std::fopen(points.c_str(), "a"), {}};
    qz::setTestPointHookForTests([](std::string_view point) {
        std::lock_guard lock(kill.lock);
        std::fprintf(kill.noted, "%.*s\n", static_cast<int>(point.size()), point.data());
        std::fflush(kill.noted);
        if (point == kill.point && ++kill.reached == kill.count)
            ::raise(SIGKILL);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 4 || (mode == "import" && argc != 5) || (mode == "shoot" && argc != 6) ||
        (mode == "pull" && argc != 8) || (mode != "import" && mode != "shoot" && mode != "open" && mode != "pull"))
        fail("usage: kill_host import DATA PHOTOS SOURCE | shoot DATA PHOTOS FILE N | open DATA PHOTOS | "
             "pull DATA PHOTOS SERVER TOKEN NODE N");
    const fs::path data = argv[2];
    const fs::path photos = argv[3];
    killAtPointAsked(data / "points.txt");
    {
        const Host host(data, photos, mode == "shoot" ? 2u : 1u,
                        mode == "pull" ? std::vector<std::string>{argv[4], argv[5], argv[6]}
                                       : std::vector<std::string>{});
        if (mode == "import")
            importFolder(host, data, argv[4]);
        else if (mode == "shoot")
            shoot(host, argv[4], std::atoi(argv[5]));
        else if (mode == "pull")
            pullOriginals(host, std::atoi(argv[7]));
        host.waitForThumbnails();
    }
    std::puts("done");
    return 0;
}
