// The import question and the runs after it, over the real core with a folder, a card and the
// attached camera's card: what the question counts, what each answer sends, how a run is counted,
// ended and stopped, that an ended run's figures are the library's whatever order the core's answer
// and rows came in, and that a refused request, a lost session answer or a camera plan without a
// handle ends the plan without asking the core for every new object.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "link/commands.h"
#include "support/event_loop.h"
#include "support/event_messages.h"
#include "support/import_fixture.h"
#include "support/library_reads.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::turnUntil;
using Answer = AppModel::SessionAnswer;

class ImportFlow : public test::ImportFixture {
protected:
    // A folder of jpegs new objects, `deleted` of them (the last ones) deleted from the library,
    // added, read and loaded on the import page. A name of its own keeps it apart from the folders
    // that the library of an earlier start in the same test holds.
    std::string ready(int jpegs, int deleted = 0, bool card = false, const std::string& name = "") {
        start(false);
        const std::string path = folder(!name.empty() ? name : card ? "Card" : "Folder", jpegs);
        model->setMode(Mode::importing);
        if (card) {
            volumes->set({{path, "CARD"}});
            EXPECT_TRUE(turnUntil([&] { return model->cardsMounted().size() == 1; }));
            model->openImport(QString::fromStdString(path));
        } else {
            panel->answer = path;
            model->addImportFolder();
        }
        EXPECT_TRUE(scanned(path));
        // Written as the core writes a change: under a new listing number, so the page takes it in
        // whether or not it has loaded the objects already.
        for (int i = jpegs - deleted + 1; i <= jpegs; ++i)
            write("UPDATE import_objects SET state = 'deleted', changed = (SELECT listing + 1 FROM import_sources "
                  "WHERE source = '" + path + "') WHERE filename = 'IMG_" + std::to_string(1000 + i) + ".JPG'");
        write("UPDATE import_sources SET listing = listing + 1 WHERE source = '" + path + "'");
        model->refresh(false);
        EXPECT_TRUE(turnUntil([&] {
            const std::map<ImportState, int64_t>& states = model->imports().inState();
            const auto found = states.find(ImportState::deleted);
            return model->imports().all().size() == static_cast<size_t>(jpegs) &&
                   (found == states.end() ? 0 : found->second) == deleted;
        }));
        return path;
    }
    std::string keyOf(int number) { return named("IMG_" + std::to_string(1000 + number) + ".JPG")->key; }
    // The folder's objects `first` to `last` put in the state as the core puts them: in one
    // transaction with a new listing number; with `moved` false under the number the source has,
    // which the core never does.
    void mark(const std::string& path, const std::string& state, int first, int last, bool moved = true) {
        std::string names;
        for (int i = first; i <= last; ++i)
            names += (i > first ? ", 'IMG_" : "'IMG_") + std::to_string(1000 + i) + ".JPG'";
        const std::string source = "source = '" + path + "'";
        write("BEGIN; " + (moved ? "UPDATE import_sources SET listing = listing + 1 WHERE " + source + "; " : "") +
              "UPDATE import_objects SET state = '" + state +
              "', changed = (SELECT listing FROM import_sources WHERE " + source + ") WHERE " + source +
              " AND filename IN (" + names + "); COMMIT;");
    }
    // The core's answer to a request, as its event thread hands it to the session.
    void answer(uint64_t request, qz::Status status = qz::Status::Ok) {
        const test::Message done = test::completed(request, status);
        model->session().handleEvent(done.data(), done.size());
    }
    // The run's three objects as the core leaves them: the last `failed` failed, the others imported.
    void land(const std::string& path, int failed) {
        if (failed < 3)
            mark(path, "imported", 1, 3 - failed);
        if (failed > 0)
            mark(path, "failed", 4 - failed, 3);
    }
    const ImportAsk& asked() { return model->notice()->importAsk; }
    const ImportPlan& plan() { return model->imports().plan(); }
    // A session opened and made current; its uuid.
    std::string openSession(const std::string& name) {
        Commands::openSession(name, {});
        return sql("SELECT uuid FROM capture_sessions WHERE name = '" + name + "'");
    }
    std::string current() { return firstOf("session_current"); }
    std::string firstOf(const std::string& query) {
        const std::optional<std::vector<Row>> rows = model->read().query(query, {});
        return rows && !rows->empty() ? rows->front().front() : "";
    }
    // The attached camera's card, written as the core would: objects keyed by the keys given.
    std::string cameraSource(const std::vector<std::string>& keys) {
        start(false);
        requests->dropped.insert("ScanCard");
        EXPECT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
        model->setMode(Mode::importing);
        const std::string uuid = sql("SELECT uuid FROM cameras LIMIT 1");
        const std::string id = "camera:" + uuid;
        write("INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects, listing) "
              "VALUES ('" + id + "', 'camera', '" + uuid + "', '', 'done', 5, 3, 1)");
        for (const std::string& key : keys)
            write("INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, byte_size, "
                  "captured_at, width, height, state) VALUES ('" + id + "', '" + key + "', '" + uuid +
                  "', '', 'DCIM/100', 'IMG_" + key + ".JPG', 14337, 100, 0, 0, 0, 'new')");
        model->openImport(QString::fromStdString(id));
        EXPECT_EQ(model->imports().all().size(), keys.size());
        return id;
    }
};

TEST_F(ImportFlow, TheQuestionCountsWhatTheImportWouldBring) {
    const std::string path = ready(5, 2);
    const std::string studio = openSession("Studio");
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        int64_t photos, deleted;
        bool choseDeleted;
    };
    const std::vector<Case> cases = {
        {"no keys: the new objects, and the deleted ones beside", {}, 3, 2, false},
        {"a deleted object chosen", {keyOf(5)}, 1, 0, true},
        {"a new object and a key that is not listed", {keyOf(1), "DCIM/100/NOPE.JPG"}, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model->askImport(c.keys);
        ASSERT_TRUE(model->notice() && model->notice()->kind == Notice::Kind::importAsk);
        EXPECT_EQ(asked().source, path);
        EXPECT_EQ(asked().keys, c.keys);
        EXPECT_EQ(asked().photos, c.photos);
        EXPECT_EQ(asked().deleted, c.deleted);
        EXPECT_EQ(asked().choseDeleted, c.choseDeleted);
        EXPECT_TRUE(asked().folder);
        EXPECT_EQ(asked().inProgress, studio);
        EXPECT_EQ(asked().offered, studio);
        ASSERT_EQ(asked().sessions.size(), 1u);
        model->askImport({});  // a second question while one is up: nothing
        EXPECT_EQ(asked().keys, c.keys);
        model->dismissNotice();
    }
}

TEST_F(ImportFlow, OnlyDeletedObjectsAreAskedAboutAndWithoutRestoreTheRunEndsAtItsFirstStep) {
    ready(2, 2);
    model->askImport({});
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(asked().photos, 0);
    EXPECT_EQ(asked().deleted, 2);
    model->answerImportAsk(asked(), Answer{Answer::Kind::noSession, {}}, false, false);
    EXPECT_FALSE(model->notice());
    EXPECT_TRUE(plan().targets.empty());
    EXPECT_FALSE(plan().active);
    EXPECT_TRUE(plan().shown);
    EXPECT_NE(plan().ended, ImportPlan::distantPast());
    EXPECT_FALSE(model->importRestoreDeleted());
    EXPECT_TRUE(defaults.has("importRestoreDeleted"));  // asked with the check box: the choice is kept
}

TEST_F(ImportFlow, ChosenDeletedObjectsComeBackWhateverTheDefaultWhichStays) {
    ready(3, 1);
    for (bool restoreDefault : {false, true}) {
        SCOPED_TRACE(restoreDefault);
        defaults.setFlag("importRestoreDeleted", restoreDefault);
        requests->clear();
        model->askImport({keyOf(3)});
        ASSERT_TRUE(model->notice());
        requests->dropped.insert("ImportFiles");
        model->answerImportAsk(asked(), Answer{Answer::Kind::noSession, {}}, false, false);
        ASSERT_EQ(requests->count("ImportFiles"), 1u);
        EXPECT_TRUE(requests->of("ImportFiles")[0].restore);
        EXPECT_EQ(requests->of("ImportFiles")[0].keys, std::vector<std::string>{keyOf(3)});
        EXPECT_EQ(model->importRestoreDeleted(), restoreDefault);
        EXPECT_TRUE(plan().active);
        model->stopImport();
    }
}

TEST_F(ImportFlow, TheCheckBoxStartsFromTheLastChoice) {
    ready(3, 1);
    EXPECT_FALSE(model->importRestoreDeleted());  // nothing stored: off
    requests->dropped.insert("ImportFiles");
    model->askImport({});
    model->answerImportAsk(asked(), Answer{Answer::Kind::noSession, {}}, false, true);
    EXPECT_TRUE(model->importRestoreDeleted());
    EXPECT_TRUE(requests->of("ImportFiles")[0].restore);
    model->stopImport();
    model->askImport({keyOf(1)});  // no deleted photos offered: the stored choice stays
    model->answerImportAsk(asked(), Answer{Answer::Kind::noSession, {}}, false, false);
    EXPECT_TRUE(model->importRestoreDeleted());
    EXPECT_FALSE(requests->of("ImportFiles")[1].restore);
}

TEST_F(ImportFlow, OriginalsAreLeftInPlaceOnlyForAFolder) {
    for (bool card : {false, true}) {
        SCOPED_TRACE(card);
        TearDown();
        SetUp();
        ready(1, 0, card);
        requests->dropped.insert("ImportFiles");
        model->askImport({});
        ASSERT_TRUE(model->notice());
        EXPECT_EQ(asked().folder, !card);
        model->answerImportAsk(asked(), Answer{Answer::Kind::noSession, {}}, true, false);
        ASSERT_EQ(requests->count("ImportFiles"), 1u);
        EXPECT_EQ(requests->of("ImportFiles")[0].reference, !card);
        EXPECT_EQ(plan().reference, !card);
    }
}

TEST_F(ImportFlow, EachSessionAnswerSendsWhatItSays) {
    ready(2);
    const std::string earlier = openSession("Earlier");
    const std::string studio = openSession("Studio");  // current
    requests->dropped.insert("ImportFiles");
    struct Case {
        const char* what;
        Answer answer;
        std::vector<std::string> madeCurrent;
        std::string importedInto;
        std::string currentAfter;
    };
    const std::vector<Case> cases = {
        {"the current session: no set-current request", {Answer::Kind::continueSession, studio}, {}, studio, studio},
        {"an earlier session becomes current", {Answer::Kind::continueSession, earlier}, {earlier}, earlier, earlier},
        {"no session keeps the current one", {Answer::Kind::noSession, {}}, {}, "", earlier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        requests->clear();
        model->askImport({keyOf(1)});
        ASSERT_TRUE(model->notice());
        model->answerImportAsk(asked(), c.answer, false, false);
        std::vector<std::string> madeCurrent;
        for (const test::SentRequest& sent : requests->of("SetCurrentSession"))
            madeCurrent.push_back(sent.source);
        EXPECT_EQ(madeCurrent, c.madeCurrent);
        // The import goes once the session it goes into is the current one.
        ASSERT_TRUE(turnUntil([&] { return requests->count("ImportFiles") == 1; }));
        EXPECT_EQ(requests->of("ImportFiles")[0].session, c.importedInto);
        EXPECT_EQ(current(), c.currentAfter);
        model->stopImport();
    }
    // Closing the question without a session answer sends nothing.
    requests->clear();
    model->askImport({keyOf(1)});
    model->answerImportAsk(asked(), std::nullopt, false, false);
    EXPECT_FALSE(model->notice());
    EXPECT_TRUE(requests->sent().empty());
}

TEST_F(ImportFlow, ANewSessionAnsweredBeforeItIsRegisteredIsFound) {
    ready(1);
    requests->dropped.insert("ImportFiles");
    // The core's answer to the open request reaches the session before the id is handed back.
    constexpr uint64_t kEarlyId = 2'000'000'000;
    requests->after["OpenSession"] = [&](uint64_t) {
        const test::Message done = test::completed(kEarlyId);
        model->session().handleEvent(done.data(), done.size());
        return kEarlyId;
    };
    model->askImport({});
    model->answerImportAsk(asked(), Answer{Answer::Kind::newSession, "Wedding"}, false, false);
    const std::string wedding = sql("SELECT uuid FROM capture_sessions WHERE name = 'Wedding'");
    ASSERT_FALSE(wedding.empty());
    EXPECT_FALSE(model->session().isAwaited(kEarlyId));
    ASSERT_TRUE(turnUntil([&] { return requests->count("ImportFiles") == 1; }));
    EXPECT_EQ(requests->of("ImportFiles")[0].session, wedding);
    EXPECT_EQ(plan().opening, 0u);
    EXPECT_TRUE(plan().active);
}

TEST_F(ImportFlow, ARunIsCountedOnlyWhenItsSourceMovedAndEndsWithItsRequestSayingWhatStoppedIt) {
    const std::string path = ready(3);
    ImportPlan running;
    running.active = running.shown = true;
    running.source = path;
    running.targets = {{keyOf(1), 10}, {keyOf(2), 20}, {keyOf(3), 30}};
    running.total = 3;
    running.bytes = 60;
    running.request = 7;
    model->imports().setPlan(running);
    model->session().waitFor(7);
    mark(path, "failed", 1, 1);
    mark(path, "imported", 2, 2);
    model->stepImport(nullptr, nullptr);
    EXPECT_EQ(plan().done, 2);
    EXPECT_EQ(plan().imported, 1);
    EXPECT_EQ(plan().bytesIn, 20);  // the failed one copied nothing
    EXPECT_EQ(plan().listing, ImportPlan::marker(*sourceRow(path)));
    EXPECT_TRUE(plan().active);

    mark(path, "imported", 3, 3, false);
    model->stepImport(nullptr, nullptr);  // the same row: not counted again
    EXPECT_EQ(plan().done, 2);
    EXPECT_TRUE(plan().active);

    mark(path, "imported", 3, 3);
    model->stepImport(nullptr, nullptr);
    EXPECT_EQ(plan().done, 3);
    EXPECT_EQ(plan().imported, 2);
    EXPECT_EQ(plan().bytesIn, 50);
    EXPECT_FALSE(plan().active);  // every target done: the run ended
    EXPECT_NE(plan().ended, ImportPlan::distantPast());

    // Ended by the request's completion also with a target still importing (the library refused
    // its mark); what kept it short is said, naming the data and photo folders as such.
    const std::string data = std::filesystem::path(model->session().databasePath()).parent_path().string();
    struct Case {
        const char* what;
        qz::Status status;
        std::string folder;
        qz::FolderProblem problem;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"done", qz::Status::Ok, "", qz::FolderProblem::None, ""},
        {"stopped", qz::Status::Cancelled, "", qz::FolderProblem::None, ""},
        {"the data folder full", qz::Status::Failed, data, qz::FolderProblem::Full, "the data folder is full"},
        {"the photo folder read-only", qz::Status::Failed, model->session().photoDir(), qz::FolderProblem::ReadOnly,
         "the photo folder is read-only"},
        {"another folder gone", qz::Status::Failed, "/media/card", qz::FolderProblem::Missing, "/media/card is missing"},
    };
    uint64_t request = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        running.request = request;
        model->imports().setPlan(running);
        model->session().waitFor(request);
        mark(path, "importing", 3, 3);
        model->stepImport(nullptr, nullptr);
        ASSERT_TRUE(plan().active);
        const test::Message done = test::completed(request, c.status, c.folder, c.problem);
        model->session().handleEvent(done.data(), done.size());
        model->stepImport(nullptr, nullptr);
        EXPECT_FALSE(plan().active);
        EXPECT_NE(plan().ended, ImportPlan::distantPast());
        EXPECT_EQ(plan().why, c.why);
        ++request;
    }
}

// Whatever order the core's answer and the run's last rows come in, and whether a read of the page
// fails on the way, an ended run says what the library holds of its source once it is over; a
// redo of objects that failed before is not over before it began.
TEST_F(ImportFlow, AnEndedRunSaysWhatTheLibraryHoldsWhateverOrderTheAnswerAndTheRowsCameIn) {
    enum class Order { rowsThenAnswer, answerWhileRowsAreRead, pageReadFailsThenAnswer, answerAsPageReadFails,
                       libraryBusyAsItEnds, answerLost, stoppedThenLastGroup, sourceForgotten };
    struct Case {
        const char* what;
        Order order;
        bool redo;     // the objects had failed before and are chosen again
        int imported;  // of three
        int failedAgain = 0;  // of a redo: the last ones fail again, the others are imported
    };
    const std::vector<Case> cases = {
        {"the last rows read, then the answer", Order::rowsThenAnswer, false, 3},
        {"the answer while the rows are read", Order::answerWhileRowsAreRead, false, 3},
        {"the page's read failing at the last rows, the answer after", Order::pageReadFailsThenAnswer, false, 3},
        {"the answer as the page's read fails", Order::answerAsPageReadFails, false, 3},
        {"the library busy as the run ends", Order::libraryBusyAsItEnds, false, 3},
        {"the answer lost among dropped events", Order::answerLost, false, 3},
        {"stopped, the last group landing after the stop", Order::stoppedThenLastGroup, false, 2},
        // The library holds no objects of a source it forgot: what was counted last stands.
        {"the source forgotten with two in", Order::sourceForgotten, false, 2},
        {"a redo, the answer while the rows are read", Order::answerWhileRowsAreRead, true, 3},
        {"a redo, the last rows read, then the answer", Order::rowsThenAnswer, true, 3},
        // A photo that failed again is done with once the run is over, not still waiting.
        {"a redo, two failing again, the last rows read, then the answer", Order::rowsThenAnswer, true, 1, 2},
        {"a redo, all failing again, the answer while the rows are read", Order::answerWhileRowsAreRead, true, 0, 3},
    };
    int folders = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string path = ready(3, 0, false, "Folder " + std::to_string(++folders));
        requests->dropped.insert("ImportFiles");  // the test writes what the core would
        std::vector<std::string> keys;
        if (c.redo) {
            mark(path, "failed", 1, 3);
            model->refresh(false);
            ASSERT_TRUE(turnUntil([&] {
                const auto failed = model->imports().inState().find(ImportState::failed);
                return failed != model->imports().inState().end() && failed->second == 3;
            }));
            keys = {keyOf(1), keyOf(2), keyOf(3)};
        }
        // Queries of these names fail as often as said: a busy moment of the library.
        std::map<std::string, int> failing;
        // Runs once, right after the source rows of a look were read.
        std::function<void()> afterSources;
        model->importQuery = [&, read = model->importQuery](const std::string& name,
                                                            const std::vector<std::string>& arguments) {
            if (failing[name] > 0) {
                --failing[name];
                return std::optional<std::vector<Row>>();
            }
            std::optional<std::vector<Row>> rows = read(name, arguments);
            if (name == "import_sources" && afterSources)
                std::exchange(afterSources, nullptr)();
            return rows;
        };
        model->askImport(keys);
        ASSERT_TRUE(model->notice() && model->notice()->kind == Notice::Kind::importAsk);
        model->answerImportAsk(asked(), Answer{Answer::Kind::noSession, {}}, false, false);
        ASSERT_EQ(requests->count("ImportFiles"), 1u);
        const uint64_t id = requests->of("ImportFiles")[0].id;
        ASSERT_TRUE(plan().active);  // nothing was imported yet
        mark(path, "importing", 1, 3);
        model->refresh(false);
        ASSERT_TRUE(plan().active);
        EXPECT_EQ(plan().done, 0);

        switch (c.order) {
        case Order::rowsThenAnswer:
            land(path, c.failedAgain);
            model->refresh(false);
            answer(id);
            break;
        case Order::answerWhileRowsAreRead:
            afterSources = [&] {
                land(path, c.failedAgain);
                answer(id);
            };
            model->refresh(false);
            break;
        case Order::pageReadFailsThenAnswer:
            mark(path, "imported", 1, 3);
            failing["import_objects_since"] = 1;
            model->refresh(false);
            EXPECT_EQ(plan().done, 3);  // counted from objects read at those rows, not the page's older copy
            answer(id);
            break;
        case Order::answerAsPageReadFails:
            mark(path, "imported", 1, 3);
            answer(id);
            failing["import_objects_since"] = 1;
            model->refresh(false);
            break;
        case Order::libraryBusyAsItEnds:
            mark(path, "imported", 1, 3);
            answer(id);
            failing["import_objects_since"] = 1;
            failing["import_objects"] = 2;
            model->refresh(false);
            EXPECT_TRUE(plan().active);  // its figures could not be read: not over yet
            break;
        case Order::answerLost: {
            mark(path, "imported", 1, 3);
            const test::Message resync = test::resync();
            model->session().handleEvent(resync.data(), resync.size());
            break;
        }
        case Order::sourceForgotten:
            mark(path, "imported", 1, 2);
            model->refresh(false);
            EXPECT_TRUE(plan().active);
            write("DELETE FROM import_objects WHERE source = '" + path + "'; " +
                  "DELETE FROM import_sources WHERE source = '" + path + "';");
            break;
        case Order::stoppedThenLastGroup:
            model->stopImport();
            EXPECT_FALSE(plan().active);
            mark(path, "imported", 1, 2);
            answer(id, qz::Status::Cancelled);
            break;
        }
        model->refresh(false);
        EXPECT_FALSE(plan().active);
        EXPECT_EQ(plan().imported, c.imported);
        if (c.redo) {  // every photo chosen again is done with, imported or failed again
            EXPECT_EQ(plan().done, 3);
        }
        const ImportFigures figures = importFigures(plan(), 0, 0, false, plan().ended);
        EXPECT_EQ(figures.title, c.imported == 0 ? "Import failed" : "Imported");
        EXPECT_EQ(figures.headline, std::to_string(c.imported) + " of 3 photos");
        ASSERT_EQ(figures.figures.size(), 4u);
        EXPECT_EQ(figures.figures[3].first, "Left to do");
        if (c.failedAgain == 0) {  // what a failed photo leaves to do is worded with the failures
            EXPECT_EQ(figures.figures[3].second, c.imported == 3 ? "nothing" : std::to_string(3 - c.imported) + " photo");
        }
    }
}

TEST_F(ImportFlow, StoppingARunKeepsWhatWasImported) {
    const std::string path = ready(6);
    model->askImport({});
    model->answerImportAsk(asked(), Answer{Answer::Kind::noSession, {}}, false, false);
    ASSERT_EQ(requests->count("ImportFiles"), 1u);
    ASSERT_TRUE(plan().active);  // the answer's own step cannot have seen all six imported
    model->stopImport();
    EXPECT_FALSE(plan().active);
    EXPECT_NE(plan().ended, ImportPlan::distantPast());
    ASSERT_EQ(requests->count("StopFileImport"), 1u);
    EXPECT_EQ(requests->of("StopFileImport")[0].source, path);
    // The files under way as the stop came may still land: the figures are counted once the core
    // has let go of the request.
    ASSERT_TRUE(turnUntil([&] { return !plan().settling; }));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM import_objects WHERE source = '" + path + "' AND state = 'importing'"), "0");
    const std::string imported =
        sql("SELECT COUNT(*) FROM import_objects WHERE source = '" + path + "' AND state = 'imported'");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos WHERE deleted_at = 0"), imported);
    EXPECT_EQ(std::to_string(plan().imported), imported);
    const ImportPlan stopped = plan();
    model->refresh(false);
    EXPECT_EQ(plan(), stopped);  // an ended plan is left as it ended
}

TEST_F(ImportFlow, ARefusedRequestEndsThePlanAtOnce) {
    struct Case {
        const char* refused;
        Answer answer;
        size_t importsSent;
    };
    const std::vector<Case> cases = {
        {"ImportFiles", {Answer::Kind::noSession, {}}, 1},
        {"ImportFiles", {Answer::Kind::continueSession, ""}, 1},
        {"OpenSession", {Answer::Kind::newSession, "Refused"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        TearDown();
        SetUp();
        ready(2);
        requests->refused.insert(c.refused);
        model->askImport({});
        model->answerImportAsk(asked(), c.answer, false, false);
        EXPECT_FALSE(plan().active);
        EXPECT_NE(plan().ended, ImportPlan::distantPast());
        EXPECT_EQ(requests->count("ImportFiles"), c.importsSent);
        model->refresh(false);
        EXPECT_EQ(requests->count("ImportFiles"), c.importsSent);
    }
}

// A session the library does not open or make current (the data folder full) takes no import,
// into another session least of all: the run ends saying why. Nor does one whose answer was lost
// among the events the core dropped: whatever session is current then is not the one chosen.
TEST_F(ImportFlow, ASessionTheLibraryDoesNotTakeTakesNoImport) {
    ready(2);
    const std::string earlier = openSession("Earlier");
    openSession("Studio");  // current
    const std::string data = fs::path(model->session().databasePath()).parent_path().string();
    struct Case {
        const char* refused;
        Answer answer;
        bool lost;  // the answer among dropped events, else the library's refusal
        std::string why;
    };
    const std::vector<Case> cases = {
        {"OpenSession", {Answer::Kind::newSession, "Wedding"}, false, "the data folder is full"},
        {"SetCurrentSession", {Answer::Kind::continueSession, earlier}, false, "the data folder is full"},
        {"OpenSession", {Answer::Kind::newSession, "Party"}, true, ""},
        {"SetCurrentSession", {Answer::Kind::continueSession, earlier}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.refused) + (c.lost ? ", its answer lost" : ", refused"));
        // The recorder is never cleared, so that the ids it makes up are never made up twice.
        const size_t from = requests->sent().size();
        const auto sent = [&](const std::string& op) {
            std::vector<test::SentRequest> since;
            for (size_t i = from; i < requests->sent().size(); ++i)
                if (requests->sent()[i].op == op)
                    since.push_back(requests->sent()[i]);
            return since;
        };
        requests->dropped = {c.refused};
        model->askImport({});
        ASSERT_TRUE(model->notice() && model->notice()->kind == Notice::Kind::importAsk);
        model->answerImportAsk(asked(), c.answer, false, false);
        ASSERT_EQ(sent(c.refused).size(), 1u);
        EXPECT_TRUE(plan().active);
        const test::Message event = c.lost ? test::resync()
                                           : test::completed(sent(c.refused)[0].id, qz::Status::Failed, data,
                                                             qz::FolderProblem::Full);
        model->session().handleEvent(event.data(), event.size());
        ASSERT_TRUE(turnUntil([&] { return !plan().active; }));
        EXPECT_EQ(plan().why, c.why);
        EXPECT_TRUE(sent("ImportFiles").empty());
        model->refresh(false);
        EXPECT_TRUE(sent("ImportFiles").empty());
    }
}

// A run into a session it opened that brings nothing into the library takes that session back,
// however it ends (refused, failed, stopped): the session current before is current again and the
// new one leaves the list. A run that brought photos in, or a session given a tag or made current
// by someone else meanwhile, keeps it.
TEST_F(ImportFlow, ARunThatBroughtNothingTakesBackTheSessionItOpened) {
    enum class End { refused, failed, stopped, imported, tagged, otherMadeCurrent };
    struct Case {
        const char* what;
        End end;
        bool takenBack;
    };
    const std::vector<Case> cases = {
        {"the import refused", End::refused, true},
        {"the import failed", End::failed, true},
        {"stopped before anything came", End::stopped, true},
        {"one photo imported", End::imported, false},
        {"the session given a tag", End::tagged, false},
        {"another session made current", End::otherMadeCurrent, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string path = ready(2, 0, false, "Trip " + std::to_string(++round));
        const std::string studio = openSession("Studio " + std::to_string(round));  // current
        requests->clear();
        if (c.end == End::refused)
            requests->refused.insert("ImportFiles");
        else
            requests->dropped.insert("ImportFiles");
        model->askImport({});
        ASSERT_TRUE(model->notice());
        // Named apart from the sessions of the rounds before, which the same library keeps.
        const std::string name = "Wedding " + std::to_string(round);
        model->answerImportAsk(asked(), Answer{Answer::Kind::newSession, name}, false, false);
        ASSERT_TRUE(turnUntil([&] { return requests->count("ImportFiles") == 1; }));
        const std::string wedding = sql("SELECT uuid FROM capture_sessions WHERE name = '" + name + "'");
        ASSERT_EQ(current(), wedding);
        const uint64_t request = requests->of("ImportFiles")[0].id;
        switch (c.end) {
        case End::refused: break;
        case End::failed:
            mark(path, "failed", 1, 2);
            answer(request, qz::Status::Failed);
            break;
        case End::stopped:
            model->stopImport();
            answer(request, qz::Status::Cancelled);
            break;
        case End::imported:
            mark(path, "imported", 1, 1);
            mark(path, "failed", 2, 2);
            answer(request, qz::Status::Failed);
            break;
        case End::tagged:
            Commands::addSessionTag(wedding, "kept");
            ASSERT_TRUE(turnUntil([&] {
                return sql("SELECT COUNT(*) FROM tags WHERE target = 2 AND target_uuid = '" + wedding + "'") == "1";
            }));
            mark(path, "failed", 1, 2);
            answer(request, qz::Status::Failed);
            break;
        case End::otherMadeCurrent:
            Commands::setCurrentSession(studio);
            ASSERT_TRUE(turnUntil([&] { return current() == studio; }));
            mark(path, "failed", 1, 2);
            answer(request, qz::Status::Failed);
            break;
        }
        // What the model sends from here on: only a take-back sends these.
        const size_t from = requests->sent().size();
        const auto sentSince = [&](const std::string& op) {
            return std::count_if(requests->sent().begin() + long(from), requests->sent().end(),
                                 [&](const test::SentRequest& sent) { return sent.op == op; });
        };
        model->refresh(false);
        ASSERT_TRUE(turnUntil([&] { return !plan().active && !plan().settling; }));
        const auto live = [&] {
            return sql("SELECT COUNT(*) FROM capture_sessions WHERE uuid = '" + wedding + "' AND deleted_at = 0");
        };
        if (c.takenBack) {
            ASSERT_TRUE(turnUntil([&] {
                model->refresh(false);
                return live() == "0";
            }));
            EXPECT_EQ(current(), studio);
            EXPECT_EQ(sentSince("SetCurrentSession"), 1);
            EXPECT_EQ(sentSince("DeleteSession"), 1);
        } else {
            for (int look = 0; look < 3; ++look)
                model->refresh(false);
            EXPECT_EQ(live(), "1");
            EXPECT_EQ(sentSince("SetCurrentSession"), 0);
            EXPECT_EQ(sentSince("DeleteSession"), 0);
            EXPECT_EQ(current(), c.end == End::otherMadeCurrent ? studio : wedding);
        }
        EXPECT_FALSE(model->notice()) << "taken back unsaid";
    }
}

TEST_F(ImportFlow, ACameraPlanWithoutAHandleSendsNothing) {
    const std::string id = cameraSource({"abc", "12", "4294967296"});
    requests->dropped.insert("ImportCardObjects");
    model->askImport({"abc", "4294967296"});
    ASSERT_TRUE(model->notice());
    EXPECT_FALSE(asked().folder);
    model->answerImportAsk(asked(), Answer{Answer::Kind::noSession, {}}, true, false);
    EXPECT_EQ(requests->count("ImportCardObjects"), 0u);  // never "every new object"
    EXPECT_FALSE(plan().active);
    EXPECT_FALSE(plan().reference);

    // With a handle among the keys only the handles go, and the run waits for its completion.
    model->askImport({"abc", "12"});
    model->answerImportAsk(asked(), Answer{Answer::Kind::noSession, {}}, true, false);
    ASSERT_EQ(requests->count("ImportCardObjects"), 1u);
    EXPECT_EQ(requests->of("ImportCardObjects")[0].keys, std::vector<std::string>{"12"});
    EXPECT_FALSE(plan().reference);
    model->refresh(false);
    EXPECT_TRUE(plan().active);
    model->stopImport();
    EXPECT_EQ(requests->count("StopCardImport"), 1u);
    EXPECT_FALSE(plan().active);
}

}  // namespace
}  // namespace tambri
