// The attached camera through the real core with virtual cameras plugged in and pulled out: the
// card read on attach, the unplugged warning, the session question and its answers, and the camera
// page filled from the library. Cameras come and go through VirtualCameraControl, which only the
// tests send.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/app_model.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "support/event_loop.h"
#include "support/event_messages.h"
#include "support/fake_scheduler.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"
#include "support/property_blobs.h"
#include "support/temp_folder.h"
#include "support/virtual_cameras.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::turnUntil;

// The requests of this flow as they leave for the core: ScanCard by device, OpenSession by name,
// SetCurrentSession by uuid.
struct Sent {
    std::vector<uint32_t> scans;
    std::vector<std::string> opened;
    std::vector<std::string> madeCurrent;
};
Sent sent;

uint64_t recordRequests(const void* bytes, size_t size) {
    const qz::Request* request = flatbuffers::GetRoot<qz::Request>(bytes);
    if (request->op_type() == qz::RequestOp::ScanCard)
        sent.scans.push_back(request->device());
    if (const qz::OpenSession* open = request->op_as_OpenSession())
        sent.opened.push_back(open->name() ? open->name()->str() : "");
    if (const qz::SetCurrentSession* current = request->op_as_SetCurrentSession())
        sent.madeCurrent.push_back(current->uuid() ? current->uuid()->str() : "");
    return qzSendRequest(bytes, size);
}

using test::plugIn;
using test::pullOut;

class CameraFlow : public testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        fs::create_directories(temp / "resources");
        fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql");
        sent = {};
        previous = setRequestSender(recordRequests);
    }
    void TearDown() override {
        model.reset();
        setRequestSender(previous);
    }
    void start(SessionStart sessionStart, bool scanOnAttach = true, bool warn = true, Scheduler* scheduler = nullptr) {
        model = std::make_unique<AppModel>(Session::Places{temp / "data", temp / "Pictures", temp / "resources"},
                                           defaults, credentials, nullptr, scheduler);
        model->setSessionAtStart(sessionStart);
        model->setImportScanOnAttach(scanOnAttach);
        model->setWarnUnplugged(warn);
        model->start(true, {});
        ASSERT_EQ(model->startupError(), "");
    }
    std::string sql(const std::string& query) const { return test::firstText(model->session().databasePath(), query); }
    void write(const std::string& statement) const {
        EXPECT_TRUE(test::writeLibrary(model->session().databasePath(), statement)) << statement;
    }
    // The uuid of the camera the core registered as the n-th, counting from 1.
    std::string cameraUuid(int nth) const {
        return sql("SELECT uuid FROM cameras ORDER BY id LIMIT 1 OFFSET " + std::to_string(nth - 1));
    }
    int cameraCount() const { return std::stoi(sql("SELECT COUNT(*) FROM cameras")); }
    // Waits until the model has taken the camera in: its card entry is in importRead.
    bool readsCardOf(const std::string& uuid) const {
        return turnUntil([&] { return model->importRead() == std::set<std::string>{"camera:" + uuid}; });
    }
    // Waits until the model has seen the camera go: no card entry left.
    bool forgotCards() const {
        return turnUntil([&] { return model->importRead().empty(); });
    }
    // Plugs in one more camera and pulls out the attached one, so the new one takes its place;
    // between() runs while both are registered.
    void replaceCamera(const std::function<void()>& between = {}) {
        const int before = cameraCount();
        const uint32_t device = test::attachedDevice(model->session());
        plugIn();
        ASSERT_TRUE(turnUntil([&] { return cameraCount() == before + 1; }));
        ASSERT_TRUE(turnUntil([&] {
            return model->session().attachedCamera() && model->session().attachedCamera()->device == device;
        }));
        if (between)
            between();
        pullOut(device);
    }
    // Edits the named query in the copied query file before start.
    void editQuery(const std::string& name, const std::function<void(std::string&)>& edit) {
        const fs::path queries = temp / "resources" / "queries.sql";
        std::stringstream text;
        text << std::ifstream(queries).rdbuf();
        std::string all = text.str();
        const size_t begin = all.find("-- name: " + name + "\n");
        ASSERT_NE(begin, std::string::npos);
        const size_t end = all.find("\n-- name:", begin + 1);
        std::string query = all.substr(begin, end - begin);
        edit(query);
        all.replace(begin, end - begin, query);
        std::ofstream(queries, std::ios::trunc) << all;
    }
    // Makes the named query fail while the library has no table read_gate.
    void gateQuery(const std::string& name, const std::string& from) {
        editQuery(name, [&](std::string& query) {
            const size_t at = query.find("FROM " + from);
            ASSERT_NE(at, std::string::npos);
            query.insert(at + 5, "read_gate, ");
        });
    }
    bool asking() const { return model->notice() && model->notice()->kind == Notice::Kind::session; }
    std::string currentSessionName() const {
        return model->camera().session() ? model->camera().session()->name : "<none>";
    }

    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::unique_ptr<AppModel> model;
    RequestSender previous = nullptr;
};

TEST_F(CameraFlow, AnAttachReadsTheCardOnceWhenWanted) {
    start(SessionStart::last);
    ASSERT_TRUE(turnUntil([&] { return cameraCount() == 1; }));
    const std::string a = cameraUuid(1);
    ASSERT_TRUE(readsCardOf(a));
    ASSERT_EQ(sent.scans.size(), 1u);
    EXPECT_EQ(sent.scans[0], test::attachedDevice(model->session()));
    EXPECT_TRUE(turnUntil([&] { return sql("SELECT COUNT(*) FROM import_sources WHERE source = 'camera:" + a + "'") == "1"; }));

    // The same camera back is read again.
    pullOut();
    ASSERT_TRUE(forgotCards());
    plugIn();
    ASSERT_TRUE(readsCardOf(a));
    EXPECT_EQ(sent.scans.size(), 2u);

    // Without the wish, nothing is read, yet the camera's entries still go on a change.
    model->setImportScanOnAttach(false);
    pullOut();
    ASSERT_TRUE(forgotCards());
    plugIn();
    ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
    model->refresh(false);  // sees the camera: a read would be asked for here
    EXPECT_EQ(sent.scans.size(), 2u);
    EXPECT_TRUE(model->importRead().empty());
}

// The photo folder's reports and the photos lost, as the core posts them: the notice (over the
// unplugged report, never over a question), its dismissal, and the Camera page's line.
TEST_F(CameraFlow, AFolderThatTakesNoFilesAndLostPhotosAreNoticedAndTheCameraPageSaysWhatWaits) {
    start(SessionStart::prompt);
    ASSERT_TRUE(turnUntil([&] { return model->notice() && model->notice()->kind == Notice::Kind::session; }));
    Session& session = model->session();
    ASSERT_TRUE(turnUntil([&] { return session.attachedCamera().has_value(); }));
    const uint32_t device = test::attachedDevice(session);
    const auto deliver = [&](const test::Message& message) {
        Session::eventCallback(&session, message.data(), message.size());
    };
    const auto noticeKind = [&](Notice::Kind kind) {
        return turnUntil([&] { return model->notice() && model->notice()->kind == kind; });
    };
    const auto waitingLine = [&] { return model->camera().property("waitingLine").toString().toStdString(); };
    const auto title = [&] { return model->property("notice").toMap().value("title").toString().toStdString(); };

    deliver(test::photoFolder(0, "/p", qz::FolderProblem::ReadOnly, 0, 0));
    ASSERT_TRUE(turnUntil([&] { return model->camera().folderProblem(); }));
    EXPECT_EQ(model->notice()->kind, Notice::Kind::session) << "a question is never replaced";
    model->answerNoSession();
    ASSERT_TRUE(noticeKind(Notice::Kind::photoFolder)) << "shown once the question is answered";
    EXPECT_EQ(title(), "The photo folder /p is read-only");
    EXPECT_EQ(waitingLine(), "");

    deliver(test::photoFolder(device, "/p", qz::FolderProblem::ReadOnly, 0, 2));
    ASSERT_TRUE(turnUntil([&] { return waitingLine() != ""; }));
    EXPECT_EQ(waitingLine(),
              "2 photos wait on the camera: the photo folder is read-only. Keep the camera connected.");
    EXPECT_EQ(model->notice()->folder.waiting, 2u);

    // Dismissed, the same report is not shown again; another cause is.
    model->dismissNotice();
    deliver(test::photoFolder(device, "/p", qz::FolderProblem::ReadOnly, 0, 3));
    ASSERT_TRUE(turnUntil([&] { return model->camera().folder() && model->camera().folder()->waiting == 3; }));
    EXPECT_EQ(model->notice(), std::nullopt);
    deliver(test::photoFolder(device, "/p", qz::FolderProblem::Full, 12'400'000, 3));
    ASSERT_TRUE(noticeKind(Notice::Kind::photoFolder));
    EXPECT_EQ(title(), "The photo folder /p is full: 12 MB free");

    // The folder takes files again: the notice and the line go by themselves once the camera has
    // kept its photos and the folder watch, which met it read-only first, finds it takes files.
    deliver(test::photoFolder(device, "/p", qz::FolderProblem::None, 90'000'000, 0));
    ASSERT_TRUE(turnUntil([&] { return waitingLine() == ""; }));
    EXPECT_TRUE(model->camera().folderProblem());
    deliver(test::photoFolder(0, "/p", qz::FolderProblem::None, 90'000'000, 0));
    ASSERT_TRUE(turnUntil([&] { return !model->camera().folderProblem(); }));
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(waitingLine(), "");

    // That ended the episode dismissed before: the same cause met again is told again, and so after
    // every time the folder took files in between.
    for (int episode = 0; episode < 2; ++episode) {
        deliver(test::photoFolder(device, "/p", qz::FolderProblem::ReadOnly, 0, 1));
        ASSERT_TRUE(noticeKind(Notice::Kind::photoFolder)) << episode;
        EXPECT_EQ(title(), "The photo folder /p is read-only");
        model->dismissNotice();
        deliver(test::photoFolder(device, "/p", qz::FolderProblem::None, 90'000'000, 0));
        ASSERT_TRUE(turnUntil([&] { return !model->camera().folderProblem(); }));
    }

    // Photos lost, then the camera pulled out: the loss is what the notice says, until dismissed.
    deliver(test::frameLost(device, "DSC_0001.NEF"));
    deliver(test::frameLost(device, "DSC_0002.NEF"));
    pullOut();
    ASSERT_TRUE(noticeKind(Notice::Kind::framesLost));
    ASSERT_TRUE(forgotCards());
    EXPECT_EQ(model->notice()->kind, Notice::Kind::framesLost) << "not replaced by the unplugged report";
    EXPECT_EQ(title(), "2 photos did not reach this computer");
    EXPECT_EQ(model->notice()->lost.names, (std::vector<std::string>{"DSC_0001.NEF", "DSC_0002.NEF"}));
    model->dismissNotice();
    model->refreshNow();
    EXPECT_EQ(model->notice(), std::nullopt);
}

// The data folder's reports as the core's folder watch posts them: its notice over the unplugged
// report and never over a question, dismissed for the episode only, gone once the folder takes
// files, and told before the photo folder's when both cannot take files.
TEST_F(CameraFlow, ADataFolderThatTakesNoFilesIsNoticedForItsEpisode) {
    start(SessionStart::prompt);
    ASSERT_TRUE(turnUntil([&] { return asking(); }));
    Session& session = model->session();
    const uint32_t device = test::attachedDevice(session);
    const auto deliver = [&](const test::Message& message) {
        Session::eventCallback(&session, message.data(), message.size());
    };
    const auto shown = [&] {
        const QVariantMap notice = model->property("notice").toMap();
        return notice.isEmpty() ? std::string("<none>")
                                : notice.value("kind").toString().toStdString() + ": " +
                                      notice.value("title").toString().toStdString();
    };
    const auto says = [&](const std::string& expected) { return turnUntil([&] { return shown() == expected; }); };
    const std::string data = "/home/ana/.local/share/Tambri/local";
    const std::string full = "dataFolder: The data folder " + data + " is full: 12 MB free";

    deliver(test::dataFolder(data, qz::FolderProblem::Full, 12'400'000));
    ASSERT_TRUE(turnUntil([&] { return session.dataFolder().has_value(); }));
    model->refreshNow();
    EXPECT_TRUE(asking()) << "a question is never replaced";
    model->answerNoSession();
    ASSERT_TRUE(says(full)) << shown();
    EXPECT_EQ(model->property("notice").toMap().value("text").toString().toStdString(),
              "Changes to the library cannot be saved until it takes files. Free up space on its disk.");
    EXPECT_EQ(model->notice()->id(), "data folder " + data);

    struct Step {
        const char* what;
        test::Message event;  // none: the notice is dismissed
        std::string shown;
    };
    const std::vector<Step> steps = {
        {"dismissed", {}, "<none>"},
        {"the same cause again, with less room", test::dataFolder(data, qz::FolderProblem::Full, 12'000'000), "<none>"},
        {"another cause is told", test::dataFolder(data, qz::FolderProblem::ReadOnly, 0),
         "dataFolder: The data folder " + data + " is read-only"},
        {"the folder takes files: the notice goes", test::dataFolder(data, qz::FolderProblem::None, 90'000'000),
         "<none>"},
        {"full again", test::dataFolder(data, qz::FolderProblem::Full, 12'400'000), full},
        {"dismissed again", {}, "<none>"},
        {"a new episode after the folder took files", test::dataFolder(data, qz::FolderProblem::None, 90'000'000),
         "<none>"},
        {"told again though dismissed before", test::dataFolder(data, qz::FolderProblem::Full, 12'400'000), full},
        {"the photo folder too: the data folder's stays first",
         test::photoFolder(device, "/p", qz::FolderProblem::Full, 12'400'000, 1), full},
        {"dismissed: the photo folder's shows", {}, "photoFolder: The photo folder /p is full: 12 MB free"},
        {"dismissed too", {}, "<none>"},
        {"the photo folder takes files", test::photoFolder(device, "/p", qz::FolderProblem::None, 90'000'000, 0),
         "<none>"},
        {"the data folder takes files", test::dataFolder(data, qz::FolderProblem::None, 90'000'000), "<none>"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.event.empty())
            model->dismissNotice();
        else
            deliver(step.event);
        model->refreshNow();
        EXPECT_TRUE(says(step.shown)) << shown();
    }

    // Over the unplugged report, which says less.
    pullOut();
    ASSERT_TRUE(turnUntil([&] { return model->notice() && model->notice()->kind == Notice::Kind::unplugged; }));
    deliver(test::dataFolder(data, qz::FolderProblem::NoPermission, 0));
    EXPECT_TRUE(says("dataFolder: The data folder " + data + " cannot be written: no permission")) << shown();
}

// The photo folder met full by the folder watch (an import, a rendition, a pull: device 0) or by a
// camera whose photo waits is the same notice; dismissed from either, the other's report of the
// same cause stays dismissed (photos that stop waiting meanwhile are no news), and the episode
// ends once both find that the folder takes files.
TEST_F(CameraFlow, APhotoFolderProblemIsOneNoticeWhicheverPathMetIt) {
    start(SessionStart::last);
    Session& session = model->session();
    ASSERT_TRUE(turnUntil([&] { return session.attachedCamera().has_value(); }));
    const uint32_t camera = test::attachedDevice(session);
    const auto deliver = [&](const test::Message& message) {
        Session::eventCallback(&session, message.data(), message.size());
        model->refreshNow();
    };
    // A camera's report counts the photo waiting on it while the folder takes none.
    const auto report = [&](uint32_t device, qz::FolderProblem problem, uint64_t freeBytes) {
        deliver(test::photoFolder(device, "/p", problem, freeBytes,
                                  device != 0 && problem != qz::FolderProblem::None ? 1 : 0));
    };
    const auto notice = [&] { return model->property("notice").toMap(); };
    struct Path {
        const char* what;
        uint32_t first, second;  // the device whose report comes first, then the other's
    };
    for (const Path& path : {Path{"the folder watch first", 0, camera}, Path{"the camera first", camera, 0}}) {
        SCOPED_TRACE(path.what);
        report(path.first, qz::FolderProblem::Full, 12'400'000);
        report(path.second, qz::FolderProblem::Full, 12'400'000);
        ASSERT_TRUE(turnUntil([&] { return model->notice() && model->notice()->kind == Notice::Kind::photoFolder; }));
        const QVariantMap both = notice();
        EXPECT_EQ(both.value("title").toString(), "The photo folder /p is full: 12 MB free");
        report(path.first, qz::FolderProblem::Full, 12'100'000);
        EXPECT_EQ(notice(), both) << "either path's report is the same notice";

        model->dismissNotice();
        report(path.first, qz::FolderProblem::Full, 11'000'000);
        report(path.second, qz::FolderProblem::Full, 11'000'000);
        EXPECT_EQ(model->notice(), std::nullopt) << "dismissed from either path";

        report(path.second, qz::FolderProblem::None, 90'000'000);
        EXPECT_TRUE(model->camera().folderProblem()) << "the first path still meets it";
        EXPECT_EQ(model->notice(), std::nullopt) << "photos no longer waiting are no news";
        report(path.first, qz::FolderProblem::None, 90'000'000);
        EXPECT_FALSE(model->camera().folderProblem());
        report(path.first, qz::FolderProblem::Full, 12'400'000);
        EXPECT_TRUE(turnUntil([&] { return notice().value("title") == both.value("title"); }))
            << "a new episode is told again";
        model->dismissNotice();
        report(path.first, qz::FolderProblem::None, 90'000'000);
        ASSERT_FALSE(model->camera().folderProblem());
    }

    // Dismissed while no photo waited, the same cause is told again once a photo waits on it.
    report(0, qz::FolderProblem::Full, 12'400'000);
    ASSERT_TRUE(turnUntil([&] { return model->notice() && model->notice()->kind == Notice::Kind::photoFolder; }));
    model->dismissNotice();
    report(camera, qz::FolderProblem::Full, 12'400'000);
    ASSERT_TRUE(turnUntil([&] { return model->notice() && model->notice()->folder.waiting == 1; }));
}

TEST_F(CameraFlow, AnUnpluggedCameraIsReportedByItsNameUntilOneAttaches) {
    start(SessionStart::last);
    ASSERT_TRUE(turnUntil([&] { return cameraCount() == 1; }));
    const std::string a = cameraUuid(1);
    ASSERT_TRUE(readsCardOf(a));

    pullOut();
    ASSERT_TRUE(turnUntil([&] { return model->notice().has_value(); }));
    EXPECT_EQ(model->notice(), Notice::unplugged("Virtual Camera"));
    EXPECT_EQ(model->notice()->id(), "unplugged Virtual Camera");

    plugIn();
    ASSERT_TRUE(readsCardOf(a));
    EXPECT_EQ(model->notice(), std::nullopt);

    // One camera taking another's place is an attachment only; a model left empty shows the make.
    replaceCamera([&] { write("UPDATE camera_models SET model = ''"); });
    const std::string b = cameraUuid(2);
    ASSERT_TRUE(readsCardOf(b));
    EXPECT_EQ(model->notice(), std::nullopt);
    pullOut();
    ASSERT_TRUE(turnUntil([&] { return model->notice().has_value(); }));
    EXPECT_EQ(model->notice(), Notice::unplugged("Tambri"));

    // Without the wish to be warned, a camera goes quietly.
    model->setNotice(std::nullopt);
    model->setWarnUnplugged(false);
    plugIn();
    ASSERT_TRUE(turnUntil([&] { return !model->importRead().empty(); }));
    pullOut();
    ASSERT_TRUE(forgotCards());  // the refresh that forgets the card is the one that would warn
    EXPECT_EQ(model->notice(), std::nullopt);
}

TEST_F(CameraFlow, AQuestionShowingIsNeverReplacedByAWarning) {
    start(SessionStart::prompt);
    ASSERT_TRUE(turnUntil([&] { return asking(); }));
    const Notice question = *model->notice();
    pullOut();
    ASSERT_TRUE(forgotCards());
    EXPECT_EQ(model->notice(), question);
    model->answerSessionAsk({AppModel::SessionAnswer::Kind::noSession, ""});
    ASSERT_TRUE(test::turnQueued());  // what the answer queued runs, and a refresh follows
    model->refresh(false);
    EXPECT_EQ(model->notice(), std::nullopt);  // no warning was queued for later
}

TEST_F(CameraFlow, TheSessionQuestionOffersTheCurrentOneAndCarriesOutTheAnswer) {
    using Answer = AppModel::SessionAnswer;
    start(SessionStart::prompt, true, false);
    ASSERT_TRUE(turnUntil([&] { return asking(); }));
    EXPECT_EQ(model->notice()->session.camera, "Virtual Camera");
    EXPECT_TRUE(model->notice()->session.sessions.empty());
    EXPECT_EQ(model->notice()->session.offered, "");

    // A camera taking the place of the asked one while the question shows is asked about after it.
    replaceCamera();
    ASSERT_TRUE(readsCardOf(cameraUuid(2)));
    ASSERT_TRUE(asking());
    model->answerSessionAsk({Answer::Kind::newSession, ""});
    EXPECT_EQ(model->mode(), Mode::camera);
    EXPECT_EQ(sent.opened, std::vector<std::string>{""});
    EXPECT_TRUE(asking());  // the second camera's turn
    ASSERT_TRUE(turnUntil([&] { return currentSessionName() == ""; }));
    const std::string unnamed = model->camera().session()->uuid;

    // No session: the current one is cleared and the page stays.
    model->answerSessionAsk({Answer::Kind::noSession, ""});
    EXPECT_EQ(sent.madeCurrent, std::vector<std::string>{""});
    ASSERT_TRUE(turnUntil([&] { return currentSessionName() == "<none>"; }));

    // A camera seen before is not asked about again.
    pullOut();
    ASSERT_TRUE(forgotCards());
    plugIn();  // the first free place: the first camera
    ASSERT_TRUE(readsCardOf(cameraUuid(1)));  // the refresh that reads it is the one that would ask
    EXPECT_FALSE(model->notice().has_value());

    // The next run asks again, offering the current session.
    Commands::openSession("Wedding", {});
    ASSERT_TRUE(turnUntil([&] { return currentSessionName() == "Wedding"; }));
    const std::string wedding = model->camera().session()->uuid;
    model.reset();
    start(SessionStart::prompt, true, false);
    ASSERT_TRUE(turnUntil([&] { return asking(); }));
    EXPECT_EQ(model->notice()->session.sessions.size(), 2u);
    EXPECT_EQ(model->notice()->session.offered, wedding);
    model->answerSessionAsk({Answer::Kind::continueSession, unnamed});
    ASSERT_TRUE(turnUntil([&] { return model->camera().session() && model->camera().session()->uuid == unnamed; }));

    // Without a current session the first one is offered; no session then sends nothing and
    // leaves the page.
    Commands::setCurrentSession("");
    ASSERT_TRUE(turnUntil([&] { return currentSessionName() == "<none>"; }));
    model.reset();
    start(SessionStart::prompt, true, false);
    ASSERT_TRUE(turnUntil([&] { return asking(); }));
    ASSERT_EQ(model->notice()->session.sessions.size(), 2u);
    EXPECT_EQ(model->notice()->session.offered, model->notice()->session.sessions.front().uuid);
    const Mode page = model->mode();
    const size_t madeCurrent = sent.madeCurrent.size();
    model->answerSessionAsk({Answer::Kind::noSession, ""});
    EXPECT_EQ(sent.madeCurrent.size(), madeCurrent);
    EXPECT_EQ(model->mode(), page);
    EXPECT_EQ(model->notice(), std::nullopt);
}

TEST_F(CameraFlow, AReadThatFailsIsNotAnUnpluggedCamera) {
    gateQuery("camera", "cameras c");
    gateQuery("session_current", "device_settings d");
    start(SessionStart::prompt);
    write("CREATE TABLE read_gate (open INTEGER); INSERT INTO read_gate VALUES (1)");
    ASSERT_TRUE(turnUntil([&] { return cameraCount() == 1; }));
    const std::string a = cameraUuid(1);
    ASSERT_TRUE(readsCardOf(a));
    ASSERT_TRUE(turnUntil([&] { return asking(); }));
    Commands::openSession("Studio", {});
    ASSERT_TRUE(turnUntil([&] { return sql("SELECT session_uuid FROM device_settings WHERE id = 1") != ""; }));

    // While the reads fail: no warning, the card is not read again, and no session is cleared.
    write("DROP TABLE read_gate");
    const Notice question = *model->notice();
    model->refresh(false);
    EXPECT_EQ(model->notice(), question);
    EXPECT_EQ(model->importRead(), std::set<std::string>{"camera:" + a});
    model->answerSessionAsk({AppModel::SessionAnswer::Kind::noSession, ""});
    EXPECT_TRUE(sent.madeCurrent.empty());
    model->refresh(false);
    EXPECT_EQ(model->notice(), std::nullopt);

    // Readable again: the same camera, so nothing to do.
    write("CREATE TABLE read_gate (open INTEGER); INSERT INTO read_gate VALUES (1)");
    model->refresh(false);
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(model->importRead(), std::set<std::string>{"camera:" + a});
    EXPECT_EQ(sent.scans.size(), 1u);
}

TEST_F(CameraFlow, ADraftedSessionStartsWithItsNameKept) {
    start(SessionStart::last, false);
    model->setMode(Mode::camera);
    model->camera().setDrafting(true);
    model->camera().setDraftName("Portraits");
    model->startDraftedSession();
    EXPECT_EQ(sent.opened, std::vector<std::string>{"Portraits"});
    EXPECT_FALSE(model->camera().drafting());
    EXPECT_EQ(model->camera().draftName(), "Portraits");
    EXPECT_TRUE(turnUntil([&] { return currentSessionName() == "Portraits"; }));
}

TEST_F(CameraFlow, TheCameraPageFollowsTheAttachedCamera) {
    start(SessionStart::last, false);
    model->setMode(Mode::camera);
    CameraModel& page = model->camera();
    ASSERT_TRUE(turnUntil([&] { return page.live(); }));
    const std::string a = cameraUuid(1);
    EXPECT_EQ(page.chosen(), a);
    const uint32_t device = test::attachedDevice(model->session());

    // Settings from the stored property states in their order; a state that reads as none is left out.
    write("INSERT INTO camera_property_states (camera_uuid, property, data) VALUES "
          "('" + a + "', 'iso', x'" + test::propertyBlobHex("iso", "800", true, {{"400", "ISO 400"}, {"800", "ISO 800"}}) +
          "'), ('" + a + "', 'broken', x'00'), ('" + a + "', 'storage-mode', x'" +
          test::propertyBlobHex("storage-mode", "card", true, {{"card", "Card"}, {"host", "Computer"}, {"both", "Both"}}) +
          "'), ('other', 'iso', x'" + test::propertyBlobHex("iso", "400", true, {}) + "')");
    model->refresh(false);
    ASSERT_EQ(page.settings().size(), 2u);
    EXPECT_EQ(page.settings()[0].id, "iso");
    EXPECT_EQ(page.settings()[0].currentLabel, "ISO 800");
    EXPECT_EQ(page.storage()->currentLabel, "Card");
    EXPECT_EQ(page.wayOut(), "both");

    // Photos since start are in scope without a session, the session's only with one.
    const auto inject = [&](const std::string& name) {
        const fs::path shot = temp / "shots" / name;
        ASSERT_TRUE(test::writeJpeg(shot));
        ASSERT_NE(tambriInjectPhoto(device, shot.c_str()), 0u);
    };
    inject("IMG_0001.JPG");
    inject("IMG_0002.JPG");
    ASSERT_TRUE(turnUntil([&] { return page.inScope() == 2; }));
    ASSERT_TRUE(page.stage().has_value());
    EXPECT_EQ(page.stage()->uuid, sql("SELECT uuid FROM photos ORDER BY captured_at DESC, id DESC LIMIT 1"));
    Commands::openSession("Studio", {});
    ASSERT_TRUE(turnUntil([&] { return currentSessionName() == "Studio"; }));
    EXPECT_EQ(page.inScope(), 0);
    EXPECT_FALSE(page.stage().has_value());
    inject("IMG_0003.JPG");
    ASSERT_TRUE(turnUntil([&] { return page.inScope() == 1; }));
    EXPECT_EQ(page.stage()->uuid, sql("SELECT uuid FROM photos ORDER BY id DESC LIMIT 1"));

    // New photos on the card count once the card was read to the end.
    write("INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects) VALUES "
          "('camera:" + a + "', 'camera', '" + a + "', '', 'scanning', 0, 7);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7) "
          "INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, byte_size, "
          "captured_at, width, height, state) SELECT 'camera:" + a + "', i, '" + a + "', '', 'DCIM', 'IMG_' || i, "
          "0, 1, 0, 1, 1, 'new' FROM n;");
    model->refresh(false);
    EXPECT_EQ(page.newOnCard(), 0);
    write("UPDATE import_sources SET state = 'done'");
    model->refresh(false);
    EXPECT_EQ(page.newOnCard(), 7);

    // A new camera takes the page; the one before stays listed after it, and chosen shows nothing live.
    replaceCamera();
    const std::string b = cameraUuid(2);
    ASSERT_TRUE(turnUntil([&] { return page.chosen() == b && page.live(); }));
    ASSERT_EQ(page.bodies().size(), 2u);
    EXPECT_EQ(page.bodies()[0].uuid, b);
    EXPECT_EQ(page.bodies()[1].uuid, a);
    page.setChosen(a);
    model->refresh(false);
    EXPECT_FALSE(page.live());
    EXPECT_TRUE(page.settings().empty());
    EXPECT_EQ(page.wayOut(), std::nullopt);
    EXPECT_FALSE(page.stage().has_value());
    EXPECT_EQ(page.inScope(), 0);
    EXPECT_EQ(page.newOnCard(), 0);
    EXPECT_FALSE(page.connecting());

    // Another camera still connecting shows while the chosen one is not attached.
    const test::Message connecting = test::connecting(99), gone = test::detach(99);
    model->session().handleEvent(connecting.data(), connecting.size());
    model->refresh(false);
    EXPECT_TRUE(page.connecting());
    model->session().handleEvent(gone.data(), gone.size());
    model->refresh(false);
    EXPECT_FALSE(page.connecting());
}

TEST_F(CameraFlow, ABusyCameraRefreshesItsPageEverySecond) {
    test::FakeScheduler clock;
    start(SessionStart::last, false, true, &clock);
    model->session().setClock([&] { return clock.now(); });
    model->setMode(Mode::camera);
    CameraModel& page = model->camera();
    ASSERT_TRUE(turnUntil([&] {
        model->refresh(false);
        return page.live();
    }));
    clock.runPosted();
    while (clock.runNextTimer()) {  // the throttle's timers from start-up
    }
    ASSERT_EQ(clock.timerCount(), 0u);

    // The virtual camera answers a capture as unsupported; the page shows it busy meanwhile.
    const Scheduler::Clock::time_point asked = clock.now();
    model->session().track(tambriCapture(test::attachedDevice(model->session())), CameraDoing::takingPhoto);
    model->refresh(false);
    EXPECT_EQ(page.doing(), CameraDoing::takingPhoto);
    EXPECT_EQ(clock.onlyTimerIn(), 1.0);
    model->refresh(false);  // armed at most once
    EXPECT_EQ(clock.timerCount(), 1u);
    ASSERT_TRUE(clock.runNextTimer());
    EXPECT_EQ(page.doing(), CameraDoing::takingPhoto);
    EXPECT_EQ(clock.onlyTimerIn(), 1.0);

    // 1.5 s after it was sent and once answered, the camera is idle and the repeats end.
    clock.advance(asked + 1500ms - clock.now());
    ASSERT_TRUE(turnUntil([&] {
        model->refresh(false);
        return !page.doing();
    }));
    ASSERT_TRUE(clock.runNextTimer());
    EXPECT_EQ(clock.timerCount(), 0u);

    // Another page: the one tick pending refreshes nothing and sets no other.
    model->session().track(tambriCapture(test::attachedDevice(model->session())), CameraDoing::focusing);
    model->refresh(false);
    EXPECT_EQ(page.doing(), CameraDoing::focusing);
    model->setMode(Mode::photos);
    clock.advance(2s);  // long answered
    ASSERT_TRUE(clock.runNextTimer());
    EXPECT_EQ(page.doing(), CameraDoing::focusing);
    EXPECT_EQ(clock.timerCount(), 0u);
}

// The "camera_stage" query replaced by one answering a row of fixed texts.
class CameraStageRow : public CameraFlow, public testing::WithParamInterface<std::pair<std::string, int64_t>> {};

TEST_P(CameraStageRow, PositionFifteenIsTheCountInScope) {
    editQuery("camera_stage", [](std::string& query) {
        query = "-- name: camera_stage\nSELECT 'frame-1', 'IMG_0001.JPG', '0', '64', '48', '', '', '0', '', '0', "
                "'Virtual Camera', ?1, 'VIRTUAL-0000001', '', ''" +
                GetParam().first + " WHERE ?2 IS NOT NULL AND ?3 IS NOT NULL;\n";
    });

    start(SessionStart::last, false);
    model->setMode(Mode::camera);
    ASSERT_TRUE(turnUntil([&] { return model->camera().stage().has_value(); }));
    EXPECT_EQ(model->camera().stage()->uuid, "frame-1");
    EXPECT_EQ(model->camera().inScope(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Rows, CameraStageRow,
                         testing::Values(std::pair<std::string, int64_t>{"", 0},
                                         std::pair<std::string, int64_t>{", '12'", 12},
                                         std::pair<std::string, int64_t>{", 'x'", 0}));

}  // namespace
}  // namespace tambri
