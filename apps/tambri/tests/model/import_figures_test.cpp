// What the import page says of a source and a run, on hand-made values: the figures before, during
// and after a run, the state line's summary, and the suggestion pills in their order.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantMap>

#include <string>
#include <vector>

#include "model/formats.h"
#include "model/import_figures.h"
#include "model/import_items.h"
#include "model/import_model.h"
#include "support/fake_scheduler.h"

namespace tambri {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Problem = PhotoFolderState::Problem;
using namespace std::chrono_literals;

// Checks the words and numbers the import page shows, without a core. The first test calls
// importFigures with a plan, counts and a time, so every rate and duration follows from fixed
// inputs. The others offer a source to an ImportModel, load hand-made objects into it and read the
// result back mostly through its Qt properties. One model serves all the cases of a test, so each
// load has to replace the objects of the one before, while the folder states given to
// setFoldersNow stay across loads. Signal spies check that changed words are also announced.
const ImportPlan::Time kStart = ImportPlan::Time{} + 1'700'000'000s;

// Builds a plan that began at kStart, either still active or ended 20 seconds later. With the time
// taken at 10 seconds, 500 bytes in give 50 bytes a second while it is active, and 25 once it has
// ended.
ImportPlan running(int64_t total, int64_t done, int64_t bytes, int64_t bytesIn, bool active) {
    ImportPlan plan;
    plan.active = active;
    plan.shown = true;
    plan.total = total;
    plan.done = done;
    // Every photo done with counts as imported here; a case with failures lowers this afterwards.
    plan.imported = done;
    plan.bytes = bytes;
    plan.bytesIn = bytesIn;
    plan.began = kStart;
    // An active run has no end yet, which distantPast marks.
    plan.ended = active ? ImportPlan::distantPast() : kStart + 20s;
    return plan;
}

TEST(ImportFiguresWords, BeforeDuringAndAfterARun) {
    struct Case {
        const char* what;
        ImportPlan plan;
        // What an import would bring if started now, used while no run is shown; the cases with a
        // run pass zero.
        int64_t count, bytes;
        bool selecting;
        ImportFigures expected;
    };
    // The dash takes the place of a figure that cannot be worked out, such as a rate before a byte
    // was copied.
    const std::string none = "\u2014";
    // Half way, 500 bytes in 10 seconds give 50 a second, so the 500 left take about 10 seconds
    // more. The two numbers after the headline are the progress and its total; the total is 1
    // before a run and for a run of no bytes, not 0.
    const std::vector<Case> cases = {
        {"nothing new", {}, 0, 0, false, {"Import", "Nothing new to import", 0, 1, Pairs{{"To copy", none}, {"Rate", none}, {"Elapsed", none}, {"Left", none}}}},
        {"one selected", {}, 1, 2048, true, {"Import", "1 photo selected", 0, 1, Pairs{{"To copy", Formats::bytes(2048)}, {"Rate", none}, {"Elapsed", none}, {"Left", none}}}},
        {"every new one", {}, 1234, 5, false, {"Import", "1,234 photos to import", 0, 1, Pairs{{"To copy", Formats::bytes(5)}, {"Rate", none}, {"Elapsed", none}, {"Left", none}}}},
        {"the first moment of a run", running(5, 0, 1000, 0, true), 0, 0, false,
         {"Importing", "0 of 5 photos", 0, 1000, Pairs{{"Copied", Formats::bytes(0) + " of " + Formats::bytes(1000)}, {"Rate", none},
                                                      {"Elapsed", Formats::duration(10)}, {"Left", none}}}},
        {"half way", running(5, 2, 1000, 500, true), 0, 0, false,
         {"Importing", "2 of 5 photos", 500, 1000, Pairs{{"Copied", Formats::bytes(500) + " of " + Formats::bytes(1000)}, {"Rate", Formats::bytes(50) + "/s"},
                                                        {"Elapsed", Formats::duration(10)}, {"Left", "about " + Formats::duration(10)}}}},
        {"stopped with three left", running(5, 2, 1000, 500, false), 0, 0, false,
         {"Imported", "2 of 5 photos", 500, 1000, Pairs{{"Copied", Formats::bytes(500) + " of " + Formats::bytes(1000)}, {"Rate", Formats::bytes(25) + "/s"},
                                                       {"Took", Formats::duration(20)}, {"Left to do", "3 photos"}}}},
        {"all of one done", running(1, 1, 300, 300, false), 0, 0, false,
         {"Imported", "1 of 1 photo", 300, 300, Pairs{{"Copied", Formats::bytes(300) + " of " + Formats::bytes(300)}, {"Rate", Formats::bytes(15) + "/s"},
                                                     {"Took", Formats::duration(20)}, {"Left to do", "nothing"}}}},
        {"a run of no bytes", running(2, 1, 0, 0, false), 0, 0, false,
         {"Imported", "1 of 2 photos", 0, 1, Pairs{{"Copied", Formats::bytes(0) + " of " + Formats::bytes(0)}, {"Rate", none},
                                                  {"Took", Formats::duration(20)}, {"Left to do", "1 photo"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The time is the same for every case: an active run is measured up to it, an ended one up
        // to its own end, 20 seconds after the start.
        EXPECT_EQ(importFigures(c.plan, c.count, c.bytes, c.selecting, kStart + 10s), c.expected);
    }
    // Every target failed as the data folder stopped the run: nothing copied, all left, and why.
    ImportPlan stopped = running(3, 3, 900, 0, false);
    // Three are done with but none is in, so an ended run has to count imported and not done, both
    // in its headline and in what is left.
    stopped.imported = 0;
    stopped.why = "the data folder is full";
    const ImportFigures shown = importFigures(stopped, 0, 0, false, kStart + 10s);
    EXPECT_EQ(shown.title, "Import failed");
    EXPECT_EQ(shown.headline, "0 of 3 photos");
    EXPECT_EQ(shown.figures.front(), (std::pair<std::string, std::string>{"Copied", Formats::bytes(0) + " of " + Formats::bytes(900)}));
    EXPECT_EQ(shown.figures.back(), (std::pair<std::string, std::string>{"Left to do", "3 photos"}));
    EXPECT_EQ(shown.why, "The import stopped: the data folder is full.");
    // What stopped it follows the core's later words of that folder: as it stands while the folder
    // is full (or nothing was said), as past with the folder's state since once it is not.
    stopped.whyThen = "the data folder was full";
    // The folder and the cause are kept apart from the words, so that a later state of that folder
    // can be compared with what stopped the run.
    stopped.whyFolder = FailedFolder::data;
    stopped.whyCause = Problem::full;
    // The present tense is kept when the state equals the cause or is not known. Any other state
    // switches to whyThen and adds how the folder stands now, so a folder that is full again reads
    // as it did at first.
    const std::vector<std::pair<std::optional<Problem>, std::string>> since = {
        {std::nullopt, "The import stopped: the data folder is full."},
        {Problem::none, "The import stopped: the data folder was full; it takes files again."},
        {Problem::missing, "The import stopped: the data folder was full; now it is missing."},
        {Problem::full, "The import stopped: the data folder is full."},
        {Problem::readOnly, "The import stopped: the data folder was full; now it is read-only."},
        {Problem::none, "The import stopped: the data folder was full; it takes files again."},
    };
    // The folder's state is the optional last argument; the calls without it read like the row
    // with nullopt.
    for (const auto& [now, why] : since)
        EXPECT_EQ(importFigures(stopped, 0, 0, false, kStart + 10s, now).why, why);
    // One of them in: imported, counting only it.
    stopped.imported = 1;
    // One photo in is enough for the title to say "Imported", even though the run still has a
    // reason for stopping.
    EXPECT_EQ(importFigures(stopped, 0, 0, false, kStart + 10s).title, "Imported");
    EXPECT_EQ(importFigures(stopped, 0, 0, false, kStart + 10s).headline, "1 of 3 photos");
    // Stopped by a folder before any was done with (its session refused): failed; stopped by the
    // user: not.
    stopped.imported = 0;
    stopped.done = 0;
    EXPECT_EQ(importFigures(stopped, 0, 0, false, kStart + 10s).title, "Import failed");
    // With no reason left, a run that brought nothing counts as stopped by the user, and its title
    // is not a failure.
    stopped.why.clear();
    EXPECT_EQ(importFigures(stopped, 0, 0, false, kStart + 10s).title, "Imported");
    stopped.why = "the data folder is full";
    stopped.done = 3;
    stopped.active = true;
    EXPECT_EQ(importFigures(stopped, 0, 0, false, kStart + 10s).why, "");  // said once the run has ended
    // While the run is active the headline counts the photos done with, 3, although imported is
    // still 0.
    EXPECT_EQ(importFigures(stopped, 0, 0, false, kStart + 10s).headline, "3 of 3 photos");
}

// Holds a model fed by hand: the helpers make objects with chosen states and failures, and the
// tests load them and read what the page says.
class ImportSaid : public testing::Test {
protected:
    // The kind is used as the extension too, so a pair gets a name like "a.NEF + JPG"; the key is
    // what tells objects apart.
    ImportObject object(const std::string& key, ImportState state, const std::string& kind = "JPG") {
        ImportObject o;
        o.key = key;
        o.filename = key + "." + kind;
        o.state = state;
        o.kind = kind;
        return o;
    }
    // Keys are the prefix and a number from 0, as in "m0" and "m1". Groups loaded together need
    // different prefixes, or their keys would repeat.
    std::vector<ImportObject> many(int count, ImportState state, const std::string& prefix,
                                   ImportFailure failure = ImportFailure::other) {
        std::vector<ImportObject> objects;
        for (int i = 0; i < count; ++i) {
            objects.push_back(object(prefix + std::to_string(i), state));
            objects.back().failure = failure;
        }
        return objects;
    }
    // The failed objects' suggestion as it reads; "<none>" without one.
    std::string failedLabel() const {
        // Found by the pill's own text, which stays "failed" while the label changes with the
        // reason.
        for (const QVariant& item : model.property("suggestions").toList())
            if (item.toMap()["pill"].toMap()["text"].toString() == "failed")
                return item.toMap()["label"].toString().toStdString();
        return "<none>";
    }
    // Declared before the model because its initializer takes both, and so also destroyed after
    // it.
    test::FakeScheduler clock;
    MemoryDefaults defaults;
    ImportModel model{defaults, clock};
};

TEST_F(ImportSaid, TheStateLineSumsUpTheSource) {
    using Kind = ImportSource::Kind;
    using State = ImportState;
    using Failure = ImportFailure;
    // A group of like objects; the failure matters where the state is failed.
    struct Some {
        int count;
        State state;
        Failure failure = Failure::other;
    };
    struct Case {
        ImportSource source;
        std::vector<Some> objects;
        std::string said;
    };
    // The parts come in a fixed order: new, in the library, deleted, then failures by reason.
    // Loaded as other 1, refused 2, unreadable 1, read-only 5, the failures are told as
    // unreadable, read-only, refused, other, so neither load order nor size decides. An object in
    // the copy state is not mentioned. While scanning, the count comes from the source's own
    // number of objects, as none are loaded.
    const std::vector<Case> cases = {
        {{"camera:1", Kind::camera, "Studio", "done"}, {{12, State::newObject}, {140, State::imported}},
         "Studio \u00b7 its card \u00b7 12 new \u00b7 140 in the library"},
        {{"/t", Kind::folder, "Trip", "stopped"}, {{30, State::newObject}}, "Trip \u00b7 30 new \u00b7 not all read"},
        {{"/c", Kind::card, "CARD", "done"}, {{8, State::imported}}, "CARD \u00b7 none new \u00b7 8 in the library"},
        {{"/c", Kind::card, "CARD", "done"},
         {{1, State::deleted}, {2, State::failed, Failure::unreadable}, {1, State::copy}},
         "CARD \u00b7 none new \u00b7 1 deleted \u00b7 2 could not be read"},
        {{"/t", Kind::folder, "Trip", "done"},
         {{3, State::newObject}, {4, State::failed, Failure::folderFull}},
         "Trip \u00b7 3 new \u00b7 4 could not be imported: the photo folder is full"},
        {{"/t", Kind::folder, "Trip", "done"},
         {{1, State::failed, Failure::other},
          {2, State::failed, Failure::folderRefused},
          {1, State::failed, Failure::unreadable},
          {5, State::failed, Failure::folderReadOnly}},
         "Trip \u00b7 none new \u00b7 1 could not be read \u00b7 5 could not be imported: the photo folder is "
         "read-only \u00b7 2 could not be imported: the photo folder cannot be written \u00b7 1 could not be imported"},
        {{"/c", Kind::card, "CARD", "done"}, {{1204, State::imported}, {1, State::newObject}},
         "CARD \u00b7 1 new \u00b7 1,204 in the library"},
        {{"/t", Kind::folder, "Trip", ""}, {}, "Trip \u00b7 not read yet"},
        {{"/t", Kind::folder, "Trip", "scanning", 0, 1}, {}, "Trip \u00b7 reading\u2026 1 file"},
        {{"camera:1", Kind::camera, "Studio", "scanning", 0, 1234}, {}, "Studio \u00b7 its card \u00b7 reading\u2026 1,234 files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<ImportObject> objects;
        for (const Some& some : c.objects) {
            // The prefix joins the state and the failure's number, so two failed groups with
            // different reasons do not share keys.
            const std::vector<ImportObject> made =
                many(some.count, some.state,
                     std::string(rawValue(some.state)) + std::to_string(static_cast<int>(some.failure)), some.failure);
            objects.insert(objects.end(), made.begin(), made.end());
        }
        // Some sources come back under the same id with other objects, so the line is right only
        // if the load drops the earlier ones.
        model.offer({c.source});
        model.load(objects);
        EXPECT_EQ(model.said(c.source), c.said);
        EXPECT_EQ(model.property("said").toString().toStdString(), c.said);
    }
}

TEST_F(ImportSaid, SuggestionsComeInStateOrderThenKindsByText) {
    // Kinds and states are mixed on purpose, so the order expected below cannot come from the
    // order of loading.
    std::vector<ImportObject> objects = {object("a", ImportState::newObject, "NEF + JPG"), object("b", ImportState::imported, "CR3"),
                                         object("c", ImportState::newObject, "CR3"), object("d", ImportState::newObject, "JPG")};
    model.offer({{"/t", ImportSource::Kind::folder, "Trip", "done"}});
    model.load(objects);
    // Marks a pill that is switched on, so one comparison covers text, count, order and selection.
    const auto labels = [&] {
        std::vector<std::string> out;
        for (const QVariant& item : model.property("suggestions").toList())
            out.push_back(item.toMap()["label"].toString().toStdString() + (item.toMap()["on"].toBool() ? " (on)" : ""));
        return out;
    };
    // CR3 counts 2 because a kind takes in objects of every state, here one imported and one new.
    // Deleted is offered even at 0, while the failed pill is absent until something has failed.
    EXPECT_EQ(labels(), (std::vector<std::string>{"New 3", "In the library 1", "Deleted 0", "CR3 2", "JPG 1", "NEF + JPG 1"}));

    objects.push_back(object("e", ImportState::failed, "JPG"));
    objects.back().failure = ImportFailure::unreadable;
    model.load(objects);
    // Switching the pill on marks it but leaves the counts alone: JPG stays at 2, one new and one
    // failed.
    model.toggle(Pill::ofFileKind("JPG"));
    EXPECT_EQ(labels(), (std::vector<std::string>{"New 3", "In the library 1", "Deleted 0", "Could not be read 1", "CR3 2",
                                                  "JPG 2 (on)", "NEF + JPG 1"}));
    // With no objects the kinds go, the switched-on JPG among them, and the three fixed states
    // remain at 0.
    model.load({});
    EXPECT_EQ(labels(), (std::vector<std::string>{"New 0", "In the library 0", "Deleted 0"}));
}

// The failed objects' suggestion says why they failed when they all failed alike, and follows a
// patch that changes why.
TEST_F(ImportSaid, TheFailedSuggestionSaysWhyWhenAllFailedAlike) {
    using Failure = ImportFailure;
    model.offer({{"/t", ImportSource::Kind::folder, "Trip", "done"}});
    // One failed object is made for each failure listed; an empty list means none failed.
    struct Case {
        std::vector<Failure> failures;
        std::string label;
    };
    // Different reasons together fall back to the general words that a lone "other" gets, with the
    // count over all of them: one full and one unreadable give 2.
    const std::vector<Case> cases = {
        {{Failure::unreadable}, "Could not be read 1"},
        {{Failure::folderFull, Failure::folderFull}, "The photo folder is full 2"},
        {{Failure::folderReadOnly}, "The photo folder is read-only 1"},
        {{Failure::folderRefused}, "The photo folder cannot be written 1"},
        {{Failure::other}, "Could not be imported 1"},
        {{Failure::folderFull, Failure::unreadable}, "Could not be imported 2"},
        {{}, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One new object is in every case, so the last one tests a list without failures and not
        // an empty list.
        std::vector<ImportObject> objects = {object("n", ImportState::newObject)};
        for (size_t i = 0; i < c.failures.size(); ++i) {
            objects.push_back(object("f" + std::to_string(i), ImportState::failed));
            objects.back().failure = c.failures[i];
        }
        // This is the label the previous case left. It is read before the load because a signal is
        // required only where the label really changes.
        const std::string before = failedLabel();
        QSignalSpy suggestions(&model, &ImportModel::suggestionsChanged);
        model.load(objects);
        EXPECT_EQ(failedLabel(), c.label);
        if (failedLabel() != before) {
            EXPECT_GE(suggestions.count(), 1) << "the views hear of a new label";
        }
    }

    // Read again after a run, the failed objects failed for another reason: the pill says so.
    std::vector<ImportObject> objects = many(2, ImportState::failed, "f", Failure::unreadable);
    model.load(objects);
    ASSERT_EQ(failedLabel(), "Could not be read 2");
    // The spies start after the load, so what they count comes from the patch alone.
    QSignalSpy suggestions(&model, &ImportModel::suggestionsChanged);
    QSignalSpy said(&model, &ImportModel::saidChanged);
    // Key and state stay the same and only the reason differs, so the patch has to notice more
    // than a change of state.
    for (ImportObject& object : objects)
        object.failure = Failure::folderFull;
    ASSERT_TRUE(model.patch(objects));
    EXPECT_EQ(failedLabel(), "The photo folder is full 2");
    EXPECT_EQ(model.property("said").toString().toStdString(),
              "Trip \u00b7 none new \u00b7 2 could not be imported: the photo folder is full");
    EXPECT_GE(suggestions.count(), 1);
    EXPECT_GE(said.count(), 1);
}

// A failure a folder caused follows each later word of the core on that folder: told as it stands
// while the folder is in that trouble (or nothing was said of it), as past once it takes files
// again, and as past with its trouble now when it has another; on its pill and tooltip, on the
// state line and on the failed suggestion. A failure no folder caused reads as it did.
TEST_F(ImportSaid, AFailureAFolderCausedFollowsEachLaterWordOfTheCoreOnThatFolder) {
    using Failure = ImportFailure;
    model.offer({{"/t", ImportSource::Kind::folder, "Trip", "done"}});
    std::vector<ImportObject> objects = many(2, ImportState::failed, "m", Failure::folderMissing);
    // One failure of the other folder and one that no folder caused. They are loaded in the second
    // half of each case, so the first half sees a single shared reason.
    const std::vector<ImportObject> others = {many(1, ImportState::failed, "d", Failure::dataFolderFull)[0],
                                              many(1, ImportState::failed, "u", Failure::unreadable)[0]};
    // Joins the pill's words and its tooltip for one object, so both are checked in a single
    // comparison.
    const auto shown = [&](const std::string& key) {
        for (const QVariant& item : model.property("shown").toList())
            if (item.value<ImportObjectItem>().object.key == key)
                return item.value<ImportObjectItem>().said().toStdString() + " / " +
                       item.value<ImportObjectItem>().help().toStdString();
        return std::string("<none>");
    };
    struct Case {
        std::optional<Problem> photoFolder, dataFolder;  // the core's last word of each
        // The words expected for an object that failed on the missing photo folder, for one that
        // failed on the full data folder, and then for the suggestion and the state line.
        std::string missing, full, label, line;
    };
    const std::string is = "The photo folder is missing / The photo folder is missing. Connect the disk it is on or "
                           "give the folder its name back, then import it again.";
    const std::string back = "The photo folder was missing / The photo folder was missing. It takes files again: "
                             "import it again.";
    const std::string readOnly = "The photo folder was missing / The photo folder was missing; now it is read-only. "
                                 "Make the folder writable, then import it again.";
    const std::string otherLibrary = "The photo folder was missing / The photo folder was missing; now it holds a "
                                     "library file that is not the one in use. Import it again once it takes files.";
    const std::string fullIs = "The data folder is full / The data folder is full. Free up space on its disk, then "
                               "import it again.";
    const std::string fullBack = "The data folder was full / The data folder was full. It takes files again: import it "
                                 "again.";
    const std::string fullGone = "The data folder was full / The data folder was full; now it is missing. Connect the "
                                 "disk it is on, then import it again.";
    const std::string lineIs = "Trip \u00b7 none new \u00b7 2 could not be imported: the photo folder is missing";
    const std::string lineWas = "Trip \u00b7 none new \u00b7 2 could not be imported: the photo folder was missing";
    // The two folders vary independently: with the photo folder still missing and the data folder
    // well again, one failure reads in the present and the other in the past. No word at all reads
    // like the folder's original trouble.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, is, fullIs, "The photo folder is missing 2", lineIs},
        {Problem::missing, Problem::full, is, fullIs, "The photo folder is missing 2", lineIs},
        {Problem::none, Problem::full, back, fullIs, "The photo folder was missing 2", lineWas},
        {Problem::readOnly, Problem::none, readOnly, fullBack, "The photo folder was missing 2", lineWas},
        {Problem::none, Problem::missing, back, fullGone, "The photo folder was missing 2", lineWas},
        {Problem::missing, Problem::none, is, fullBack, "The photo folder is missing 2", lineIs},
        {Problem::otherLibrary, Problem::full, otherLibrary, fullIs, "The photo folder was missing 2", lineWas},
        {Problem::none, Problem::none, back, fullBack, "The photo folder was missing 2", lineWas},
    };
    for (const Case& c : cases) {
        // In the trace, -1 stands for a folder of which nothing was said.
        SCOPED_TRACE(testing::Message() << (c.photoFolder ? int(*c.photoFolder) : -1) << " "
                                        << (c.dataFolder ? int(*c.dataFolder) : -1));
        // Goes back to the two missing-folder failures, since the previous case ended with all
        // four objects loaded.
        model.load(objects);
        QSignalSpy shownSpy(&model, &ImportModel::shownChanged);
        QSignalSpy said(&model, &ImportModel::saidChanged);
        // Taken after the load but before the new folder states, so it holds the words under the
        // previous case's states. The first two cases read alike, and the second therefore
        // requires no signal.
        const std::string before = shown("m0");
        model.setFoldersNow(c.photoFolder, c.dataFolder);
        EXPECT_EQ(shown("m0"), c.missing);
        if (shown("m0") != before) {
            EXPECT_GE(shownSpy.count(), 1) << "the views hear of it";
            EXPECT_GE(said.count(), 1);
        }
        EXPECT_EQ(failedLabel(), c.label);
        EXPECT_EQ(model.property("said").toString().toStdString(), c.line);
        std::vector<ImportObject> all = objects;
        all.insert(all.end(), others.begin(), others.end());
        // The folder states are not given again here, so the words checked next also show that
        // they outlast a load.
        model.load(all);
        EXPECT_EQ(shown("d0"), c.full);
        EXPECT_EQ(shown("u0"),
                  "Could not be read / Could not be read. Check the card or folder it is on, then import it again.");
        // Two for the missing folder, one for the full one and one unreadable make 4 with mixed
        // reasons, hence the general words whatever the folders' states.
        EXPECT_EQ(failedLabel(), "Could not be imported 4");
    }
}

}  // namespace
}  // namespace tambri
