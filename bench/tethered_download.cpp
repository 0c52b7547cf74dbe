// Tethered downloads through qzlib.h over the tests' fake USB bus: a 50 MB picture from the moment
// a simulated body announces it to the RenditionAdded of its kept file (milliseconds per picture
// and MB per second). Each download path is one row of the table below, with the body that serves
// it and how that body announces a picture; the standard driver's GetObject is the first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core_events.h"
#include "qzlib.h"
#include "run_benchmarks.h"
#include "support/canon_body.h"
#include "support/nikon_body.h"
#include "support/sigma_body.h"
#include "support/sony_body.h"
#include "support/temp_dir.h"
#include "support/usb_bus_rig.h"
#include "support/vendor_body.h"
#include "transport/qztransport_context.h"

namespace {

using qz::test::CanonBody;
using qz::test::NikonBody;
using qz::test::SigmaBody;
using qz::test::SonyBody;
using qz::test::VendorBody;

constexpr size_t kPictureBytes = 50'000'000;
constexpr auto kWait = std::chrono::seconds(120);
constexpr uint16_t kObjectAdded = 0x4002;

// One way a picture reaches the computer: the body that serves it, and how that body announces a
// picture of these bytes (the handle it can be dropped by once it is kept).
struct DownloadRow {
    const char* name;
    std::function<std::unique_ptr<VendorBody>()> makeBody;
    std::function<uint32_t(VendorBody&, const std::vector<uint8_t>& picture, int shot)> announce;
};

qz::test::FakeCameraSetup benchSetup(const char* manufacturer, uint16_t vendorId) {
    qz::test::FakeCameraSetup setup;
    setup.manufacturer = manufacturer;
    setup.vendorId = vendorId;
    setup.model = "Bench Body";
    return setup;
}

// The shipped profiles name no Sony wire values, so a Sony body runs on the tests' model layer,
// found through $QZ_PTP_DATA from then on (its row comes last).
std::unique_ptr<VendorBody> sonyBodyOnItsTestProfile() {
    static qz::test::TempDir profiles;
    const std::filesystem::path shipped = QZ_SHIPPED_PROFILE_DIR;
    qz::test::writeFile(profiles / "standard.toml", qz::test::readFile(shipped / "standard.toml"));
    const std::vector<std::string> layers = qz::test::sonyProfileLayers();
    for (size_t i = 0; i < layers.size(); ++i)
        qz::test::writeFile(profiles / ("layer" + std::to_string(i) + ".toml"), layers[i]);
    setenv("QZ_PTP_DATA", profiles.str().c_str(), 1);
    return std::make_unique<SonyBody>(qz::test::SonyBodyOptions{.format = qz::test::kSonyFormatJpeg});
}

const std::vector<DownloadRow>& downloadRows() {
    static const std::vector<DownloadRow> rows = {
        {"standard/GetObject", [] { return std::make_unique<VendorBody>(benchSetup("Test Maker", 0x1234)); },
         [](VendorBody& body, const std::vector<uint8_t>& picture, int shot) {
             const uint32_t handle = body.addObject({.name = "BENCH_" + std::to_string(shot) + ".DAT", .bytes = picture});
             body.queueEvent(kObjectAdded, {handle});
             return handle;
         }},
        // A Nikon body set to the computer: each picture waits in its SDRAM, is announced through
        // the Nikon event queue and read in 256 KiB GetPartialObject chunks.
        {"nikon/SDRAM GetPartialObject",
         [] { return std::make_unique<NikonBody>(qz::test::NikonBodyOptions{.media = qz::test::kNikonMediaSdram}); },
         [](VendorBody& body, const std::vector<uint8_t>& picture, int shot) {
             return static_cast<NikonBody&>(body).putInSdram(
                 {.name = "BENCH_" + std::to_string(shot) + ".DAT", .bytes = picture, .objectFormat = 0x3000});
         }},
        // A Canon body shooting to the computer: each picture waits in its memory, is announced by a
        // transfer request in the GetEvent queue and read in phased 256 KiB GetBufferedObject chunks.
        {"canon/GetBufferedObject",
         [] {
             auto body = std::make_unique<CanonBody>();
             body->setDestination(qz::test::kCanonBodyHost);
             return body;
         },
         [](VendorBody& body, const std::vector<uint8_t>& picture, int) {
             return static_cast<CanonBody&>(body).addTransfer({.name = "", .bytes = picture, .objectFormat = 0x3801});
         }},
        // A Sony body saving to the computer (the engine sets it so at attach): each picture waits
        // in the host-transfer slot, counted in 0xD215, and is read whole by GetObject of 0xFFFFC001.
        {"sony/host-transfer slot GetObject", sonyBodyOnItsTestProfile,
         [](VendorBody& body, const std::vector<uint8_t>& picture, int shot) {
             return static_cast<SonyBody&>(body).putInSlot(
                 {.name = "BENCH_" + std::to_string(shot) + ".JPG", .bytes = picture, .objectFormat = 0x3801});
         }},
        // A Sigma body in Camera Control with the body in control: each shot is staged for the PC,
        // reported as a changed ImageID, listed by PictFileInfo2 and read in 8 MiB chunks; the
        // driver clears the ImageID itself once the file is fetched, so nothing is left to drop.
        {"sigma/GetBigPartialPictFile",
         [] {
             auto body = std::make_unique<SigmaBody>();
             body->setOpPermission(1);
             return body;
         },
         [](VendorBody& body, const std::vector<uint8_t>& picture, int shot) {
             const std::string name = "BENCH_" + std::to_string(shot) + ".JPG";
             static_cast<SigmaBody&>(body).shootOnBody(
                 {{{.address = uint32_t(0x1000 + shot), .extension = "JPG", .name = name}, picture}});
             return uint32_t(0);
         }},
    };
    return rows;
}

void onLog(void*, QzLogLevel, int64_t, int32_t, const char*) {}

// The core opened on a fresh data folder with the body on the fake bus as its only camera; closed
// and removed at the end.
class BusCore {
public:
    explicit BusCore(std::unique_ptr<VendorBody> body) : m_body(std::move(body)) {
        m_body->plug(m_rig.bus);
        char pattern[] = "/tmp/tambri-bench-XXXXXX";
        m_dir = mkdtemp(pattern);
        const std::string photos = m_dir + "/Photos";
        qz::transportUseBackend(&m_rig.backend);
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = m_dir.c_str();
        options.photoDir = photos.c_str();
        options.eventCallback = benchCountEvent;
        options.eventContext = &counts;
        options.logCallback = onLog;
        options.transportFlags = 1;
        m_open = qzOpen(&options) && waitUntil([&] { return counts.attached; });
    }
    ~BusCore() {
        qzClose();
        qz::transportUseBackend(nullptr);
        std::filesystem::remove_all(m_dir);
    }

    bool open() const { return m_open; }
    VendorBody& body() { return *m_body; }

    template <typename Predicate>
    bool waitUntil(Predicate done) {
        return benchWaitPumping(counts, kWait, done);
    }

    BenchEventCounts counts;

private:
    qz::test::UsbBusRig m_rig;
    std::unique_ptr<VendorBody> m_body;
    std::string m_dir;
    bool m_open = false;
};

void AnnouncementToKeptFile(benchmark::State& state, const DownloadRow& row) {
    const std::vector<uint8_t> picture = qz::test::fakeObjectBytes(7, kPictureBytes);
    BusCore core(row.makeBody());
    if (!core.open()) {
        state.SkipWithError("the core did not attach the body");
        return;
    }
    int shot = 0;
    for (auto _ : state) {
        size_t before = 0;
        {
            std::lock_guard lock(core.counts.mutex);
            before = core.counts.renditions;
        }
        const uint32_t handle = row.announce(core.body(), picture, shot++);
        if (!core.waitUntil([&] { return core.counts.renditions > before; })) {
            state.SkipWithError("a picture was not kept");
            return;
        }
        state.PauseTiming();
        core.body().removeObject(handle);  // the camera's memory stays at one picture
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPictureBytes));
}

}  // namespace

int main(int argc, char** argv) {
    for (const DownloadRow& row : downloadRows())
        benchmark::RegisterBenchmark((std::string("AnnouncementToKeptFile/") + row.name).c_str(),
                                     AnnouncementToKeptFile, row)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(10);
    benchmark::Initialize(&argc, argv);
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();
    return status;
}
