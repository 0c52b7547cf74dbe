// Every maker's body keeps a frame shot to the computer until its file is on
// disk, through qzlib.h: for the standard driver, Canon, Nikon, Sony and Sigma,
// a frame shot while the photo folder is read-only or full, while a read
// stalls, or while the body answers busy for seconds, lands byte for byte once
// the cause ends; no delete, cancel or clear reaches the body before its file
// is kept; and no photo row stands without its file at any moment a sampler
// looks. Each case runs again in a child with the photo folder on a tmpfs of
// its own (in a user and mount namespace).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/qzcore_sha256.h"
#include "ptp/qzptp_operations.h"
#include "support/canon_body.h"
#include "support/image_builders.h"
#include "support/nikon_body.h"
#include "support/photo_disk.h"
#include "support/ptp_wire.h"
#include "support/requests.h"
#include "support/sigma_body.h"
#include "support/sony_body.h"
#include "support/vendor_camera.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDiskVariable = "QZ_TEST_KEEPING_DISK";
constexpr uint16_t kObjectAdded = 0x4002, kCaptureComplete = 0x400D;
constexpr uint16_t kNikonDeleteSdram = 0x90C3, kNikonGetPartialObject = 0x101B, kSigmaClear = 0x901C,
                   kSigmaPartial = 0x9022;
constexpr auto kBusySpan = 5s;

enum class Maker { Standard, Canon, Nikon, Sony, Sigma };
enum class Cause { ReadOnly, Full, Stall, Busy };
struct Case {
    Maker maker;
    Cause cause;
    bool pair;  // a raw file and its JPEG from one shot
};

const char* makerName(Maker maker) {
    switch (maker) {
    case Maker::Standard: return "Standard";
    case Maker::Canon: return "Canon";
    case Maker::Nikon: return "Nikon";
    case Maker::Sony: return "Sony";
    case Maker::Sigma: return "Sigma";
    }
    return "";
}
const char* causeName(Cause cause) {
    switch (cause) {
    case Cause::ReadOnly: return "ReadOnlyFolder";
    case Cause::Full: return "FullFolder";
    case Cause::Stall: return "StallMidRead";
    case Cause::Busy: return "BusyForSeconds";
    }
    return "";
}

// A body of no vendor extension: InitiateCapture puts a JPEG (and a raw file)
// on the card and announces each.
class PlainBody : public VendorBody {
public:
    explicit PlainBody(bool pair)
        : VendorBody([] {
              FakeCameraSetup setup;
              setup.vendorId = 0x1234;
              setup.model = "Test Body";
              setup.serial = "TB0001";
              return setup;
          }()) {
        shootToCard(pair);
    }

private:
    void shootToCard(bool pair) {
        VendorBody& body = *this;
        body.on(PtpOperation::INITIATE_CAPTURE, [&body, pair](const FakeCommand& command) {
            FakeAnswer reply;
            std::vector<FakeCardFile> files;
            if (pair)
                files.push_back({.name = "IMG_0001.NEF",
                                 .bytes = fixture("raw-nikon.nef"),
                                 .objectFormat = 0x3000,
                                 .captureDate = "20261213T101530"});
            files.push_back({.name = "IMG_0001.JPG", .bytes = fixture("nikon.jpg"), .captureDate = "20261213T101530"});
            for (FakeCardFile& file : files)
                reply.events.push_back(fakeEventContainer(kObjectAdded, command.transactionId, {body.addObject(file)}));
            reply.events.push_back(fakeEventContainer(kCaptureComplete, command.transactionId));
            return reply;
        });
    }
};

std::vector<SigmaBodyFile> sigmaShot(bool pair) {
    std::vector<SigmaBodyFile> files;
    if (pair)
        files.push_back({{.address = 0x100000, .extension = "DNG", .name = "P0012.DNG", .width = 6000, .height = 4000},
                         fixture("raw-nikon.nef")});
    files.push_back({{.address = 0x1100000, .extension = "JPG", .name = "P0012.JPG", .width = 6000, .height = 4000},
                     fixture("nikon.jpg")});
    return files;
}

std::unique_ptr<VendorBody> bodyFor(const Case& c) {
    switch (c.maker) {
    case Maker::Standard: return std::make_unique<PlainBody>(c.pair);
    case Maker::Canon: return std::make_unique<CanonBody>();
    case Maker::Nikon: return std::make_unique<NikonBody>();
    case Maker::Sony:
        return std::make_unique<SonyBody>(
            SonyBodyOptions{.storage = kSonyStorageHost, .format = c.pair ? kSonyFormatRawJpeg : kSonyFormatJpeg});
    case Maker::Sigma: {
        auto body = std::make_unique<SigmaBody>();
        body->setTypicalSettings();
        return body;
    }
    }
    return nullptr;
}

std::optional<std::vector<std::string>> layersFor(Maker maker) {
    switch (maker) {
    case Maker::Canon:
        return std::vector<std::string>{readFile(fs::path(QZ_SHIPPED_PROFILE_DIR) / "canon.toml"),
                                        canonBodyProfileLayer()};
    case Maker::Nikon: return nikonProfileLayers();
    case Maker::Sony: return sonyProfileLayers();
    default: return std::nullopt;
    }
}

// The command that reads a frame's bytes, where a stall or a busy body strikes.
uint16_t readOperation(Maker maker) {
    switch (maker) {
    case Maker::Canon: return kCanonBufferedObject;
    case Maker::Nikon: return kNikonGetPartialObject;
    case Maker::Sigma: return kSigmaPartial;
    default: return PtpOperation::GET_OBJECT;
    }
}

// The test data files a shot is made of, as the body serves them.
std::vector<std::string> shotFiles(const Case& c) {
    if (c.maker == Maker::Canon)
        return c.pair ? std::vector<std::string>{"raw-canon.cr2", "canon.jpg"} : std::vector<std::string>{"canon.jpg"};
    return c.pair ? std::vector<std::string>{"raw-nikon.nef", "nikon.jpg"} : std::vector<std::string>{"nikon.jpg"};
}

class KeepingFrames : public VendorCameraTest, public testing::WithParamInterface<Case> {
protected:
    KeepingFrames() : VendorCameraTest(bodyFor(GetParam()), layersFor(GetParam().maker)) {}

    void SetUp() override {
        if (!m_disk.inChild())
            return;  // the parent only runs the child
        ASSERT_TRUE(m_disk.mount(dir / "Photos"));
        ASSERT_NO_FATAL_FAILURE(VendorCameraTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(shootToTheComputer());
        ASSERT_EQ(sqlite3_open_v2((dir / "tambri_db.sqlite").c_str(), &m_sampled, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(m_sampled, 5000);
        body().watch([this](const FakeCommand& command) { watchCommand(command); });
    }
    void TearDown() override {
        if (!m_disk.inChild())
            return;
        stopSampling();
        body().watch({});
        VendorCameraTest::TearDown();
        if (m_sampled)
            sqlite3_close_v2(m_sampled);
    }
    void runInChild() { m_disk.runTestInChild(dir / "child.txt"); }

    // Storage to the computer and the shot's files, as each maker sets them.
    void shootToTheComputer() {
        const Case& c = GetParam();
        switch (c.maker) {
        case Maker::Canon:
            ASSERT_EQ(setProperty("storage-mode", "host"), Status::Ok);
            ASSERT_EQ(setProperty("image-quality", c.pair ? "raw-jpeg-large" : "jpeg-large"), Status::Ok);
            break;
        case Maker::Nikon:
            ASSERT_EQ(setProperty("storage-mode", "host"), Status::Ok);
            if (c.pair) {
                ASSERT_EQ(setProperty("image-quality", "raw-jpeg-large"), Status::Ok);
            }
            break;
        case Maker::Sony: ASSERT_TRUE(waitForState("storage-mode", "host")); break;
        default: break;
        }
    }

    void shoot() {
        if (GetParam().maker == Maker::Sigma)
            static_cast<SigmaBody&>(body()).queueShot({sigmaShot(GetParam().pair)});
        m_shot = true;
        EXPECT_EQ(capture(), Status::Ok);
    }

    // What is wrong with the command, when it lets the body's copy of a frame go before its file
    // is kept; nothing for any other command.
    std::optional<std::string> lettingGoTooSoon(const FakeCommand& command) {
        const size_t files = shotFiles(GetParam()).size();
        const size_t kept = keptFiles();
        const auto tooSoon = [&](size_t needed) -> std::optional<std::string> {
            if (kept >= needed)
                return std::nullopt;
            return fmt::format("command 0x{:04X} reached the body with {} of {} files kept", command.code, kept,
                               needed);
        };
        switch (GetParam().maker) {
        case Maker::Canon:
            if (command.code == kCanonCancelTransfer)
                return "a transfer was cancelled";
            // One completion per file, each after its file is kept.
            return command.code == kCanonTransferComplete ? tooSoon(++m_completions) : std::nullopt;
        case Maker::Nikon: {
            if (command.code != kNikonDeleteSdram)
                return std::nullopt;
            if (command.param(0) == 0)
                return tooSoon(files);
            // One frame by its handle: that frame's file must be kept.
            const std::optional<FakeCardFile> frame = body().object(command.param(0));
            if (frame && keptNamed(frame->name))
                return std::nullopt;
            return fmt::format("frame 0x{:08X} deleted before its file was kept", command.param(0));
        }
        case Maker::Sigma: return command.code == kSigmaClear ? tooSoon(files) : std::nullopt;
        case Maker::Sony: return std::nullopt;  // its read hands the shot over: the engine holds it then
        default:
            return command.code == PtpOperation::DELETE_OBJECT ? std::optional<std::string>("an object was deleted")
                                                               : std::nullopt;
        }
    }
    void watchCommand(const FakeCommand& command) {
        if (!m_shot)
            return;
        if (std::optional<std::string> fault = lettingGoTooSoon(command)) {
            std::lock_guard lock(m_faultsLock);
            m_faults.push_back(std::move(*fault));
        }
    }

    // Files kept, read on the test's own connection.
    size_t keptFiles() {
        return size_t(std::stoul(sampled("SELECT count(*) FROM renditions WHERE kind IN ('original', "
                                         "'original-preview')")
                                     .value_or("0")));
    }
    bool keptNamed(const std::string& name) {
        return sampled(
                   "SELECT count(*) FROM renditions WHERE kind IN ('original', 'original-preview') AND "
                   "camera_filename = '" +
                   name + "'") == "1";
    }
    std::optional<std::string> sampled(const std::string& sql) {
        std::lock_guard lock(m_sampledLock);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_sampled, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return std::nullopt;
        std::string joined;
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* column = sqlite3_column_text(statement, 0);
            joined += (rows++ ? "\n" : "") + std::string(column ? reinterpret_cast<const char*>(column) : "");
        }
        sqlite3_finalize(statement);
        return joined;
    }

    // Looks every few milliseconds for a photo that stands without a file of its
    // own on disk.
    void startSampling() {
        m_sampler = std::thread([this] {
            while (!m_stop) {
                const std::optional<std::string> rows = sampled(
                    "SELECT p.camera_filename || '\t' || ifnull((SELECT "
                    "group_concat(r.path, '\t') FROM renditions r "
                    "WHERE r.photo_uuid = p.uuid AND r.kind IN ('original', "
                    "'original-preview')), '') FROM photos p");
                std::istringstream lines(rows.value_or(""));
                for (std::string line; std::getline(lines, line);) {
                    std::istringstream fields(line);
                    std::string name;
                    std::getline(fields, name, '\t');
                    bool onDisk = false;
                    for (std::string path; std::getline(fields, path, '\t');)
                        onDisk = onDisk || fs::exists(path);
                    if (!onDisk) {
                        std::lock_guard lock(m_faultsLock);
                        m_faults.push_back("photo \"" + name + "\" stood without its file");
                    }
                }
                ++m_samples;
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    void stopSampling() {
        m_stop = true;
        if (m_sampler.joinable())
            m_sampler.join();
    }

    bool hostHearsWaiting() const {
        return eventually([&] {
            const std::vector<RecordedEvent> events = recorder.events();  // a copy: iterate one
            for (auto event = events.rbegin(); event != events.rend(); ++event)
                if (event->kind == EventKind::PhotoFolder && event->device == device)
                    return event->rowid >= 1 && event->problem != FolderProblem::None;
            return false;
        });
    }

    // Every file of the shot is kept byte for byte, and nothing else.
    void expectTheShotKept() {
        const std::vector<std::string> names = shotFiles(GetParam());
        ASSERT_TRUE(
            waitForText("SELECT count(*) FROM renditions WHERE kind IN "
                        "('original', 'original-preview')",
                        std::to_string(names.size())));
        // The standard driver knows no capture groups: each file of a pair is a
        // photo of its own.
        const bool grouped = GetParam().maker != Maker::Standard;
        EXPECT_EQ(texts("SELECT count(*) FROM photos"), grouped ? "1" : std::to_string(names.size()));
        std::vector<std::string> expected, kept;
        for (const std::string& name : names)
            expected.push_back(sha256Hex(fixture(name)));
        std::istringstream paths(sampled("SELECT path FROM renditions WHERE kind IN ('original', "
                                         "'original-preview')")
                                     .value_or(""));
        for (std::string path; std::getline(paths, path);) {
            const std::string bytes = readFile(path);
            kept.push_back(sha256Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
        }
        std::sort(expected.begin(), expected.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, expected) << "the files kept are the shot's, byte for byte";
    }

    PhotoDisk m_disk{kDiskVariable, "2m"};
    sqlite3* m_sampled = nullptr;
    std::mutex m_sampledLock;  // guards m_sampled's use from the sampler, the
                               // body's watcher and the test
    std::atomic<bool> m_shot = false;
    size_t m_completions = 0;  // under the body's lock
    std::mutex m_faultsLock;
    std::vector<std::string> m_faults;
    std::thread m_sampler;
    std::atomic<bool> m_stop = false;
    std::atomic<size_t> m_samples = 0;
};

TEST_P(KeepingFrames, TheFrameLandsOnceTheCauseEndsAndTheBodyKeepsItUntilThen) {
    if (!m_disk.inChild())
        return runInChild();
    const Case& c = GetParam();
    startSampling();
    switch (c.cause) {
    case Cause::ReadOnly:
    case Cause::Full:
        if (c.cause == Cause::ReadOnly) {
            ASSERT_TRUE(m_disk.setReadOnly(true));
        } else {
            m_disk.fill();
        }
        shoot();
        ASSERT_TRUE(hostHearsWaiting()) << "the host is told a frame waits";
        EXPECT_EQ(texts("SELECT count(*) FROM photos"), "0") << "no photo before its file";
        if (c.cause == Cause::ReadOnly) {
            ASSERT_TRUE(m_disk.setReadOnly(false));
        } else {
            m_disk.empty();
        }
        break;
    case Cause::Stall:
        camera->stallOn(readOperation(c.maker));
        shoot();
        break;
    case Cause::Busy:
        body().answerBusyFor(readOperation(c.maker), kBusySpan);
        shoot();
        break;
    }
    expectTheShotKept();
    stopSampling();
    EXPECT_GT(m_samples.load(), 0u);
    std::lock_guard lock(m_faultsLock);
    EXPECT_TRUE(m_faults.empty()) << m_faults.front() << " (and " << m_faults.size() - 1 << " more)";
}

// Closing the core (the user quit anyway) while a frame waits for the folder: the frame stays where
// the body keeps it, and nothing the body still holds is reported lost.
class KeepingFramesAtClose : public KeepingFrames {};

TEST_P(KeepingFramesAtClose, ClosingWhileAFrameWaitsReportsNothingLostThatTheBodyStillHolds) {
    const Case& c = GetParam();
    if (!m_disk.inChild())
        return runInChild();
    ASSERT_TRUE(m_disk.setReadOnly(true));
    shoot();
    ASSERT_TRUE(hostHearsWaiting());
    // Every file of the shot offered waits (Sony's slot offers a pair's second file once the first
    // is read), and the host is told where each will stay: on the card for the body of no vendor
    // extension, in the body for the others, which offer it again.
    const uint64_t files = c.maker == Maker::Sony ? 1 : shotFiles(c).size();
    RecordedEvent told{};
    ASSERT_TRUE(eventually([&] {
        for (const RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::PhotoFolder && event.device == device)
                told = event;
        return told.rowid == files;
    })) << told.rowid << " of " << files << " waiting";
    const bool onCard = c.maker == Maker::Standard;
    EXPECT_EQ(told.waitingOnCard, onCard ? files : 0);
    EXPECT_EQ(told.waitingKept, onCard ? 0 : files);
    closeCore();
    // What the host was told is what closing does.
    EXPECT_GE(logged("stays on the camera"), 1u);
    EXPECT_EQ(loggedSoFar("stays on the camera's card, to be imported from it"), told.waitingOnCard);
    EXPECT_EQ(loggedSoFar("stays on the camera, to be read at its next connection"), told.waitingKept);
    EXPECT_EQ(loggedSoFar("was lost before it could be kept"), 0u);
    for (const RecordedEvent& event : recorder.events())
        EXPECT_NE(event.kind, EventKind::FrameLost) << event.text << " is reported lost";
    switch (c.maker) {
    case Maker::Standard: EXPECT_TRUE(body().commandsOf(PtpOperation::DELETE_OBJECT).empty()); break;
    case Maker::Canon: EXPECT_FALSE(static_cast<CanonBody&>(body()).pendingTransfers().empty()); break;
    case Maker::Nikon: EXPECT_FALSE(static_cast<NikonBody&>(body()).sdramObjects().empty()); break;
    case Maker::Sony: EXPECT_FALSE(static_cast<SonyBody&>(body()).slot().empty()); break;
    case Maker::Sigma: EXPECT_TRUE(static_cast<SigmaBody&>(body()).clearedImageIds().empty()); break;
    }
    std::lock_guard lock(m_faultsLock);
    EXPECT_TRUE(m_faults.empty()) << m_faults.front();
}

std::vector<Case> everyCase(std::initializer_list<Cause> causes) {
    std::vector<Case> cases;
    // The thin drivers fetch nothing (their pictures stay on the card), so they
    // have no frame to keep.
    for (Maker maker : {Maker::Standard, Maker::Canon, Maker::Nikon, Maker::Sony, Maker::Sigma})
        for (Cause cause : causes)
            for (bool pair : {false, true})
                cases.push_back({maker, cause, pair});
    return cases;
}

std::string caseName(const testing::TestParamInfo<Case>& shown) {
    return std::string(makerName(shown.param.maker)) + causeName(shown.param.cause) +
           (shown.param.pair ? "RawAndJpeg" : "OneFrame");
}

INSTANTIATE_TEST_SUITE_P(EveryBody, KeepingFrames,
                         testing::ValuesIn(everyCase({Cause::ReadOnly, Cause::Full, Cause::Stall, Cause::Busy})),
                         caseName);
// One cause is enough to close on.
INSTANTIATE_TEST_SUITE_P(EveryBody, KeepingFramesAtClose, testing::ValuesIn(everyCase({Cause::ReadOnly})), caseName);

}  // namespace
}  // namespace qz::test
