// The import page's sources over the real core: folders added, read once, loaded in full and then
// patched; a new reading, a source being read, a folder forgotten and added again; a listing that
// ended without a row of its own; cards from a hand-fed volume source mounted, pulled and put
// back; and the attached camera's source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "link/commands.h"
#include "support/event_loop.h"
#include "support/event_messages.h"
#include "support/import_fixture.h"
#include "support/virtual_cameras.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::turnUntil;

class ImportSources : public test::ImportFixture {
protected:
    bool offered(const std::string& id) const {
        const std::vector<std::string> ids = sourceIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    bool loaded(size_t objects) {
        return turnUntil([&] { return model->imports().all().size() == objects; });
    }
    size_t scansOf(const std::string& source) const {
        size_t count = 0;
        for (const test::SentRequest& sent : requests->of("ScanFiles"))
            count += sent.source == source;
        return count;
    }
};

TEST_F(ImportSources, AnAddedFolderIsReadOnceLoadedInFullAndThenPatched) {
    start();
    const std::string path = folder("Trip", 3, 1);
    model->setMode(Mode::importing);
    panel->answer = path;
    model->addImportFolder();
    ASSERT_EQ(panel->startedIn.size(), 1u);
    EXPECT_EQ(panel->startedIn[0], AppModel::picturesFolder());
    EXPECT_EQ(model->imports().chosen(), path);
    EXPECT_TRUE(offered(path));  // listed at once, before the library keeps it
    ASSERT_TRUE(scanned(path));
    ASSERT_TRUE(loaded(4));  // the raw file and its JPEG are one object
    EXPECT_EQ(scansOf(path), 1u);
    EXPECT_EQ(named("DSC_2001.NEF")->kind, "NEF + JPG");
    const size_t fullLoads = queries("import_objects");
    const size_t patches = queries("import_objects_since");
    EXPECT_GE(fullLoads, 1u);

    // Two imported: every later listing change is patched in, never loaded in full.
    const std::vector<std::string> keys = {named("IMG_1001.JPG")->key, named("IMG_1003.JPG")->key};
    ASSERT_NE(Commands::importFiles(path, keys, false, "", false), 0u);
    ASSERT_TRUE(turnUntil([&] {
        return model->imports().row(keys[0])->state == ImportState::imported &&
               model->imports().row(keys[1])->state == ImportState::imported;
    }));
    EXPECT_GT(queries("import_objects_since"), patches);
    EXPECT_EQ(queries("import_objects"), fullLoads);
    EXPECT_EQ(scansOf(path), 1u);

    // A new reading resets the thumbnails and loads the objects in full again.
    model->imports().setPicture(keys[0], QByteArray("\xff\xd8\xff", 3));
    const int64_t before = sourceRow(path)->scannedAt;
    Commands::scanFiles(path, false);
    ASSERT_TRUE(turnUntil([&] { return sourceRow(path)->scannedAt != before && sourceRow(path)->state == "done"; }));
    ASSERT_TRUE(turnUntil([&] { return queries("import_objects") > fullLoads; }));
    EXPECT_TRUE(turnUntil([&] { return model->imports().pictures().empty(); }));
    EXPECT_TRUE(loaded(4));
}

TEST_F(ImportSources, ASourceBeingReadShowsNoObjectsUntilItsStateChanges) {
    start();
    const std::string path = folder("Reading", 2);
    model->setMode(Mode::importing);
    panel->answer = path;
    model->addImportFolder();
    ASSERT_TRUE(scanned(path));
    ASSERT_TRUE(loaded(2));
    const size_t fullLoads = queries("import_objects");

    write("UPDATE import_sources SET state = 'scanning' WHERE source = '" + path + "'");
    model->refresh(false);
    EXPECT_TRUE(model->imports().all().empty());
    write("UPDATE import_sources SET state = 'done', listing = 'not a number' WHERE source = '" + path + "'");
    model->refresh(false);
    EXPECT_EQ(model->imports().all().size(), 2u);
    EXPECT_EQ(queries("import_objects"), fullLoads + 1);
    model->refresh(false);  // listing "not a number" reads as 0, and stays 0: nothing to patch
    EXPECT_EQ(queries("import_objects"), fullLoads + 1);
}

TEST_F(ImportSources, AForgottenFolderGoesAtOnceAndAddingItAgainReadsItAgain) {
    start();
    const std::string path = folder("Kept", 1);
    model->setMode(Mode::importing);
    panel->answer = path;
    model->addImportFolder();
    ASSERT_TRUE(scanned(path));
    ASSERT_TRUE(turnUntil([&] { return sourceRow(path)->kept; }));
    ASSERT_TRUE(turnUntil([&] { return model->foldersAdded().empty(); }));  // the library keeps it now

    requests->dropped.insert("ForgetFileSource");  // the library goes on listing the folder
    model->forgetImportFolder();
    EXPECT_EQ(requests->count("ForgetFileSource"), 1u);
    EXPECT_FALSE(offered(path));
    EXPECT_NE(model->imports().chosen(), path);
    model->refresh(false);
    EXPECT_FALSE(offered(path));
    EXPECT_TRUE(sourceRow(path)->kept);

    model->addImportFolder();
    EXPECT_TRUE(offered(path));
    EXPECT_EQ(model->imports().chosen(), path);
    EXPECT_EQ(scansOf(path), 2u);

    panel->answer = "";  // a cancelled panel changes nothing
    model->addImportFolder();
    EXPECT_EQ(scansOf(path), 2u);
    EXPECT_EQ(model->imports().chosen(), path);
}

TEST_F(ImportSources, FoldersAddedComeAfterTheKeptOnesInTheOrderAdded) {
    start();
    const std::string kept = folder("A", 1);
    model->setMode(Mode::importing);
    panel->answer = kept;
    model->addImportFolder();
    ASSERT_TRUE(scanned(kept));
    ASSERT_TRUE(turnUntil([&] { return sourceRow(kept)->kept; }));
    requests->dropped.insert("ScanFiles");  // the next two are not read yet
    for (const char* name : {"C", "B"}) {
        panel->answer = (temp / name).string();
        fs::create_directories(panel->answer);
        model->addImportFolder();
    }
    std::vector<std::string> folders;
    for (const ImportSource& source : model->imports().sources())
        if (source.kind == ImportSource::Kind::folder)
            folders.push_back(source.name);
    EXPECT_EQ(folders, (std::vector<std::string>{"A", "C", "B"}));
}

// A listing that ends before the library has a row of it (the data folder full, say) leaves its
// source no longer read: failed, with why when a folder kept it from being done, or stopped; one
// that ended well leaves the library's word, here that nothing is read yet.
TEST_F(ImportSources, AListingThatEndedWithoutItsRowLeavesItsSourceUnreadNotBeingRead) {
    start();
    model->setMode(Mode::importing);
    requests->dropped.insert("ScanFiles");  // the core never lists: each case ends its listing itself
    const std::string data = fs::path(model->session().databasePath()).parent_path().string();
    struct Case {
        const char* name;
        qz::Status status;
        std::string folder;
        qz::FolderProblem problem;
        std::string holds, said;
        bool reading;
    };
    const std::vector<Case> cases = {
        {"Full", qz::Status::Failed, data, qz::FolderProblem::Full, "not listed: the data folder is full",
         "Full \u00b7 not listed: the data folder is full", false},
        {"Failed", qz::Status::Failed, "", qz::FolderProblem::None, "could not be read",
         "Failed \u00b7 could not be read", false},
        {"Stopped", qz::Status::Cancelled, "", qz::FolderProblem::None, "stopped before it was read",
         "Stopped \u00b7 stopped before it was read", false},
        {"Done", qz::Status::Ok, "", qz::FolderProblem::None, "not read yet", "Done \u00b7 not read yet", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel->answer = (temp / c.name).string();
        fs::create_directories(panel->answer);
        model->addImportFolder();
        ASSERT_EQ(model->imports().chosen(), panel->answer);
        ASSERT_TRUE(model->imports().source()->reading());
        const uint64_t id = requests->of("ScanFiles").back().id;
        const test::Message end = test::completed(id, c.status, c.folder, c.problem);
        Session::eventCallback(&model->session(), end.data(), end.size());
        ASSERT_TRUE(turnUntil([&] { return model->imports().source()->holds() == c.holds; }))
            << model->imports().source()->holds();
        EXPECT_EQ(model->imports().source()->reading(), c.reading);
        EXPECT_EQ(model->imports().said(*model->imports().source()), c.said);
        EXPECT_TRUE(model->imports().all().empty());
    }
}

// A failed or stopped listing's mark outlives a row from before it was asked for (its figures
// with it), and one it left being read, but not a row it ended itself; reading again clears it.
TEST_F(ImportSources, OnlyARowTheFailedListingEndedOutlivesItsMark) {
    start();
    model->setMode(Mode::importing);
    const std::string path = folder("Trip", 2);
    panel->answer = path;
    model->addImportFolder();
    ASSERT_TRUE(scanned(path));
    ASSERT_TRUE(loaded(2));
    requests->dropped.insert("ScanFiles");
    const std::string where = " WHERE source = '" + path + "'";
    const auto endListing = [&](const std::string& row, qz::Status status = qz::Status::Failed) {
        model->readAgain();
        write("UPDATE import_sources SET " + row + where);
        const test::Message end = test::completed(requests->of("ScanFiles").back().id, status);
        Session::eventCallback(&model->session(), end.data(), end.size());
    };
    const auto holds = [&](const std::string& words) {
        return turnUntil([&] {
            model->refresh(false);
            return model->imports().source()->holds() == words;
        });
    };

    endListing("scanned_at = 1");  // the row from before the ask
    EXPECT_TRUE(holds("could not be read"));
    EXPECT_TRUE(model->imports().all().empty());
    endListing("scanned_at = 1, state = 'done'", qz::Status::Cancelled);  // 2 files, 2 new
    EXPECT_TRUE(holds("stopped before it was read"));
    EXPECT_EQ(model->imports().source()->files, 0);
    EXPECT_EQ(model->imports().source()->fresh, 0);
    EXPECT_TRUE(model->imports().all().empty());
    endListing("scanned_at = scanned_at + 1, state = 'scanning'");  // begun, never ended
    EXPECT_TRUE(holds("could not be read"));
    endListing("scanned_at = 9000000000000000, state = 'done'");  // ended by that listing
    EXPECT_TRUE(holds("2 files"));
    EXPECT_TRUE(loaded(2));

    write("UPDATE import_sources SET state = 'scanning'" + where);
    endListing("scanned_at = 1");
    ASSERT_TRUE(holds("could not be read"));
    model->readAgain();  // a new listing: the row's word again
    EXPECT_TRUE(holds("reading\u2026 2 files"));
}

class ImportCards : public ImportSources {
protected:
    MountedCard card(const std::string& name) { return {folder(name, 1), name + " card"}; }
    bool mounted(size_t cards) {
        return turnUntil([&] { return model->cardsMounted().size() == cards; });
    }
};

TEST_F(ImportCards, WithoutScanOnAttachACardIsListedUnreadUntilThePageIsLookedAt) {
    start(false);
    const MountedCard first = card("EOS");
    volumes->set({first});
    ASSERT_TRUE(mounted(1));
    EXPECT_EQ(scansOf(first.path), 0u);
    EXPECT_FALSE(model->importRead().count(first.path));

    model->setMode(Mode::importing);
    EXPECT_TRUE(offered(first.path));
    EXPECT_EQ(scansOf(first.path), 1u);
    const auto entry = std::find_if(model->imports().sources().begin(), model->imports().sources().end(),
                                    [&](const ImportSource& source) { return source.id == first.path; });
    EXPECT_EQ(entry->name, "EOS card");
    EXPECT_EQ(entry->kind, ImportSource::Kind::card);
    model->refresh(false);
    EXPECT_EQ(scansOf(first.path), 1u);
    EXPECT_EQ(requests->of("ScanFiles")[0].card, true);
}

TEST_F(ImportCards, WithScanOnAttachACardIsReadAtMountAndAgainWhenPutBack) {
    start(true);
    const MountedCard first = card("EOS");
    volumes->set({first});
    ASSERT_TRUE(mounted(1));
    EXPECT_EQ(scansOf(first.path), 1u);
    model->setMode(Mode::importing);
    EXPECT_EQ(scansOf(first.path), 1u);

    volumes->set({});
    ASSERT_TRUE(mounted(0));
    EXPECT_FALSE(offered(first.path));
    volumes->set({first});
    ASSERT_TRUE(mounted(1));
    EXPECT_EQ(scansOf(first.path), 2u);

    // A new label shows at the next change of the table.
    volumes->set({{first.path, "Renamed"}});
    ASSERT_TRUE(turnUntil([&] { return model->cardsMounted().front().name == "Renamed"; }));
    EXPECT_EQ(scansOf(first.path), 2u);
}

TEST_F(ImportCards, PullingTheChosenCardChoosesTheFirstRemainingSource) {
    start(false);
    test::pullOut();  // no camera source in front
    ASSERT_TRUE(turnUntil([&] { return !model->session().attachedCamera(); }));
    const MountedCard first = card("One");
    const MountedCard second = card("Two");
    volumes->set({first, second});
    ASSERT_TRUE(mounted(2));
    model->setMode(Mode::importing);
    model->openImport(QString::fromStdString(second.path));
    ASSERT_EQ(model->imports().chosen(), second.path);
    volumes->set({first});
    ASSERT_TRUE(mounted(1));
    EXPECT_EQ(model->imports().chosen(), first.path);
    volumes->set({});
    ASSERT_TRUE(mounted(0));
    EXPECT_EQ(model->imports().chosen(), "");
    EXPECT_TRUE(model->imports().all().empty());
}

// Every listing the page asks for is followed to its end: a card's when it is mounted, a card's
// when the page first looks at it, and a kept folder's when it is first chosen in a run.
TEST_F(ImportCards, EveryListingThePageAsksForIsFollowedToItsEnd) {
    start();
    const std::string kept = folder("Kept", 1);
    model->setMode(Mode::importing);
    panel->answer = kept;
    model->addImportFolder();
    ASSERT_TRUE(scanned(kept));
    ASSERT_TRUE(turnUntil([&] { return sourceRow(kept)->kept; }));
    const MountedCard first = card("A");
    const MountedCard second = card("B");
    struct Case {
        const char* name;
        bool scanOnAttach;
        std::string source;
        std::vector<MountedCard> cards;
    };
    for (const Case& c : std::vector<Case>{{"a card at its mount", true, first.path, {first}},
                                           {"a card at the page's look", false, second.path, {second}},
                                           {"a kept folder chosen", false, kept, {}}}) {
        SCOPED_TRACE(c.name);
        model.reset();
        start(c.scanOnAttach);
        requests->dropped.insert("ScanFiles");
        requests->clear();
        volumes->set(c.cards);
        ASSERT_TRUE(mounted(c.cards.size()));
        model->setMode(Mode::importing);
        model->openImport(QString::fromStdString(c.source));
        ASSERT_EQ(scansOf(c.source), 1u);
        const test::Message end = test::completed(requests->of("ScanFiles").back().id, qz::Status::Failed);
        Session::eventCallback(&model->session(), end.data(), end.size());
        EXPECT_TRUE(turnUntil([&] {
            model->refresh(false);
            return model->imports().source() && model->imports().source()->holds() == "could not be read";
        }));
    }
}

TEST_F(ImportCards, TheCameraSourceNeedsARowAndAnAttachedDevice) {
    start(false);
    requests->dropped.insert("ScanCard");
    ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
    model->setMode(Mode::importing);
    const CameraRow row{"0190a1b2-0000-7000-8000-000000000001", "Acme", "", "S1"};
    const std::string id = "camera:" + row.uuid;

    const size_t scans = requests->count("ScanCard");  // the virtual camera's own card, read at the first look
    model->lookAtImport(std::nullopt);
    EXPECT_FALSE(offered(id));
    model->lookAtImport(row);
    ASSERT_TRUE(offered(id));
    EXPECT_EQ(model->imports().sources().front().name, "Acme");  // the make, for an empty model
    EXPECT_EQ(model->imports().sources().front().kind, ImportSource::Kind::camera);
    EXPECT_EQ(requests->count("ScanCard"), scans + 1);
    model->lookAtImport(row);
    EXPECT_EQ(requests->count("ScanCard"), scans + 1);  // read once per connection

    test::pullOut();
    ASSERT_TRUE(turnUntil([&] { return !model->session().attachedCamera(); }));
    model->lookAtImport(row);
    EXPECT_FALSE(offered(id));
}

}  // namespace
}  // namespace tambri
