// The import page model on hand-made objects: sources on offer and the chosen one, loading and
// patching by key with the counts following, the shown list by filter and order, selection by click
// and Shift-click, the count line and what an import would bring; the import plan and question.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

#include "model/import_model.h"
#include "support/fake_scheduler.h"

namespace tambri {
namespace {

using State = ImportState;

ImportObject object(const std::string& key, State state, int64_t capturedAt = 0, int64_t bytes = 100,
                    const std::string& filename = "", const std::string& kind = "JPG") {
    ImportObject o;
    o.key = key;
    o.filename = filename.empty() ? key + "." + kind : filename;
    o.folder = "DCIM";
    o.capturedAt = capturedAt;
    o.state = state;
    o.bytes = bytes;
    o.kind = kind;
    o.words = lowerCased(o.filename + "\n\nDCIM\n" + kind + "\n" + std::string(stateWords(state)));
    return o;
}

ImportSource source(const std::string& id, ImportSource::Kind kind = ImportSource::Kind::folder) {
    ImportSource s;
    s.id = id;
    s.kind = kind;
    s.name = id;
    return s;
}

std::vector<std::string> keys(const std::vector<ImportObject>& objects) {
    std::vector<std::string> out;
    for (const ImportObject& o : objects)
        out.push_back(o.key);
    return out;
}

class ImportModelTest : public testing::Test {
protected:
    test::FakeScheduler clock;
    MemoryDefaults defaults;
    ImportModel model{defaults, clock};
};

TEST_F(ImportModelTest, TheChosenSourceStaysWhileOffered) {
    model.offer({source("a"), source("b")});
    EXPECT_EQ(model.chosen(), "a");
    model.load({object("1", State::newObject)});
    model.touch("1", false);
    model.setPicture("1", "jpeg");
    ASSERT_EQ(model.selected().size(), 1u);

    model.offer({source("b"), source("a")});  // reordered: nothing else moves
    EXPECT_EQ(model.chosen(), "a");
    EXPECT_EQ(model.selected().size(), 1u);
    EXPECT_EQ(model.source()->id, "a");

    ImportPlan plan;
    plan.shown = true;
    model.setPlan(plan);
    model.choose("a");  // already chosen: not even the plan changes
    EXPECT_TRUE(model.plan().shown);
    model.choose("b");
    EXPECT_FALSE(model.plan().shown);
    EXPECT_TRUE(model.selected().empty());
    EXPECT_EQ(model.anchor(), std::nullopt);
    EXPECT_TRUE(model.pictures().empty());
    plan.active = true;
    model.setPlan(plan);
    model.choose("a");
    EXPECT_TRUE(model.plan().shown);  // a run under way keeps its plan

    model.offer({source("c")});  // the chosen one is gone
    EXPECT_EQ(model.chosen(), "c");
    model.offer({});
    EXPECT_EQ(model.chosen(), "");
    EXPECT_TRUE(model.sources().empty());
    EXPECT_EQ(model.source(), std::nullopt);
}

TEST_F(ImportModelTest, LoadingCountsByStateAndKind) {
    model.toggle(Pill::ofFileKind("CR3"));
    model.toggle(Pill::word("img"));
    model.load({object("1", State::newObject), object("1", State::imported), object("2", State::unsupported, 0, 1, "", "CR3"),
                object("3", State::newObject, 0, 1, "", "CR3")});
    EXPECT_EQ(model.row("1")->state, State::newObject);  // the first of a repeated key
    EXPECT_EQ(model.row("9"), nullptr);
    EXPECT_EQ(model.inState(), (std::map<State, int64_t>{{State::newObject, 2}, {State::imported, 1}, {State::unsupported, 1}}));
    EXPECT_EQ(model.ofKind(), (std::map<std::string, int64_t>{{"JPG", 2}, {"CR3", 1}}));
    EXPECT_EQ(model.pills().size(), 2u);  // CR3 still occurs

    // A kind that only unsupported objects have is gone from the pills; words stay.
    model.load({object("1", State::newObject), object("2", State::unsupported, 0, 1, "", "CR3")});
    EXPECT_EQ(model.pills(), std::vector<Pill>{Pill::word("img")});
}

TEST_F(ImportModelTest, PatchingReplacesByKeyAllOrNothing) {
    model.load({object("a", State::newObject, 3), object("b", State::imported, 2), object("c", State::newObject, 1)});
    QSignalSpy all(&model, &ImportModel::allChanged);
    QSignalSpy shown(&model, &ImportModel::shownChanged);
    EXPECT_TRUE(model.patch({}));
    EXPECT_EQ(all.count(), 0);

    const std::vector<ImportObject> before = model.all();
    EXPECT_FALSE(model.patch({object("a", State::imported), object("zz", State::imported)}));
    EXPECT_EQ(model.all(), before);
    EXPECT_EQ(all.count(), 0);
    EXPECT_EQ(model.inState().at(State::newObject), 2);

    // The shown order stays with nothing narrowing it, even when the object now sorts elsewhere.
    model.setOrder(ImportModel::Order::oldest);
    EXPECT_EQ(keys(model.shown()), (std::vector<std::string>{"c", "b", "a"}));
    model.touch("c", false);
    EXPECT_TRUE(model.patch({object("c", State::imported, 9)}));
    EXPECT_EQ(keys(model.shown()), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(model.shown()[0].state, State::imported);
    EXPECT_TRUE(model.selected().empty());  // imported: no longer selectable
    EXPECT_EQ(model.inState(), (std::map<State, int64_t>{{State::newObject, 1}, {State::imported, 2}}));

    // The only new object imported: its entry goes.
    EXPECT_TRUE(model.patch({object("a", State::importing), object("a", State::imported)}));
    EXPECT_EQ(model.inState(), (std::map<State, int64_t>{{State::imported, 3}}));

    // With a filter on, the list is filtered and sorted again.
    model.load({object("a", State::newObject, 3), object("b", State::newObject, 2)});
    model.toggle(Pill::inImportState("new"));
    EXPECT_TRUE(model.patch({object("b", State::newObject, 7)}));
    EXPECT_EQ(keys(model.shown()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(model.patch({object("a", State::imported, 3)}));
    EXPECT_EQ(keys(model.shown()), (std::vector<std::string>{"b"}));
}

TEST_F(ImportModelTest, OrdersAreStable) {
    model.load({object("a", State::newObject, 5, 10, "b.jpg"), object("b", State::newObject, 1, 30, "B.jpg"),
                object("c", State::newObject, 5, 30, "a.jpg"), object("d", State::newObject, 1, 10, "\u00e9.jpg"),
                object("e", State::newObject, 3, 10, "e\u0301.jpg")});
    const std::vector<std::pair<ImportModel::Order, std::vector<std::string>>> cases = {
        {ImportModel::Order::newest, {"a", "b", "c", "d", "e"}},
        {ImportModel::Order::oldest, {"b", "d", "e", "a", "c"}},
        {ImportModel::Order::name, {"b", "c", "a", "d", "e"}},  // "B" before "a"; é composed either way
        {ImportModel::Order::largest, {"b", "c", "a", "d", "e"}},
    };
    for (const auto& [order, expected] : cases) {
        model.setOrder(order);
        EXPECT_EQ(keys(model.shown()), expected) << static_cast<int>(order);
    }
    EXPECT_EQ(ImportModel::orderFromRaw(4), std::nullopt);
    EXPECT_EQ(ImportModel::orderFromRaw(2), ImportModel::Order::name);
}

TEST_F(ImportModelTest, FreshCountsNewObjectsTheNeedleAndStatePillsHide) {
    model.load({object("IMG_1", State::newObject, 0, 100), object("IMG_2", State::newObject, 0, 50),
                object("DSC_3", State::newObject, 0, 7, "", "NEF"), object("IMG_4", State::imported)});
    model.toggle(Pill::inImportState("imported"));
    model.setNeedle("dsc");
    clock.runPosted();
    EXPECT_TRUE(model.shown().empty());
    EXPECT_EQ(model.fresh().size(), 3u);
    EXPECT_EQ(model.wouldImport(), (ImportModel::Figures{3, 157}));
    model.toggle(Pill::ofFileKind("JPG"));
    EXPECT_EQ(model.wouldImport(), (ImportModel::Figures{2, 150}));
}

// What an earlier run could not bring in is left to do: with nothing new, an import with nothing
// selected takes the failed objects the text and kind pills let through, said as to do again; a
// selection, or anything new, comes first.
TEST_F(ImportModelTest, WithNothingNewTheFailedObjectsAreWhatIsLeftToDo) {
    model.load({object("IMG_1", State::failed, 0, 100), object("IMG_2", State::failed, 0, 50),
                object("DSC_3", State::failed, 0, 7, "", "NEF"), object("IMG_4", State::imported)});
    EXPECT_TRUE(model.fresh().empty());
    EXPECT_EQ(keys(model.again()), (std::vector<std::string>{"IMG_1", "IMG_2", "DSC_3"}));
    EXPECT_EQ(model.wouldImport(), (ImportModel::Figures{3, 157, true}));
    EXPECT_EQ(model.figuresAt(0)["headline"].toString(), "3 photos to import again");
    model.toggle(Pill::inImportState("imported"));  // a state pill hides, and narrows nothing
    EXPECT_EQ(model.again().size(), 3u);
    model.toggle(Pill::ofFileKind("JPG"));
    EXPECT_EQ(model.wouldImport(), (ImportModel::Figures{2, 150, true}));

    model.toggle(Pill::ofFileKind("JPG"));  // both pills off again
    model.toggle(Pill::inImportState("imported"));
    model.touch("IMG_2", false);
    EXPECT_EQ(model.wouldImport(), (ImportModel::Figures{1, 50, false})) << "the selection first";
    model.clearSelection();
    EXPECT_TRUE(model.patch({object("IMG_4", State::newObject)}));
    EXPECT_EQ(model.wouldImport(), (ImportModel::Figures{1, 100, false})) << "anything new first";
    EXPECT_EQ(model.figuresAt(0)["headline"].toString(), "1 photo to import");
    EXPECT_TRUE(model.patch({object("IMG_1", State::imported), object("IMG_2", State::imported),
                             object("DSC_3", State::imported), object("IMG_4", State::imported)}));
    EXPECT_TRUE(model.again().empty());
    EXPECT_EQ(model.figuresAt(0)["headline"].toString(), "Nothing new to import");
}

TEST_F(ImportModelTest, ClicksAndShiftClicks) {
    std::vector<ImportObject> objects;
    for (int i = 0; i < 9; ++i)
        objects.push_back(object(std::to_string(i), i == 4 ? State::imported : i == 5 ? State::failed : State::newObject));
    model.load(objects);
    const auto selected = [&] { return std::vector<std::string>(model.selected().begin(), model.selected().end()); };

    model.touch("8", true);  // no anchor: the object alone
    EXPECT_EQ(selected(), std::vector<std::string>{"8"});
    model.touch("2", false);
    model.touch("7", true);
    EXPECT_EQ(selected(), (std::vector<std::string>{"2", "3", "5", "6", "7", "8"}));  // 4 is imported
    model.touch("7", true);  // the anchor itself: never taken out
    EXPECT_EQ(model.selected().count("7"), 1u);
    model.touch("4", false);  // imported: only the anchor moves
    EXPECT_EQ(model.selected().size(), 6u);
    EXPECT_EQ(model.anchor(), "4");
    model.clearSelection();
    EXPECT_EQ(model.anchor(), "4");
    model.touch("1", true);
    EXPECT_EQ(selected(), (std::vector<std::string>{"1", "2", "3"}));
    model.touch("2", false);
    EXPECT_EQ(selected(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(model.wouldImport(), (ImportModel::Figures{2, 200}));

    // A key filtered out of the list: nothing changes, the anchor stays.
    model.toggle(Pill::word("8."));
    EXPECT_TRUE(model.selected().empty());  // the selected ones left the list
    model.touch("3", false);
    EXPECT_EQ(model.anchor(), "2");
}

TEST_F(ImportModelTest, TheCountLineAndWhatNarrows) {
    EXPECT_EQ(model.countText(), "0 photos");
    model.load({object("1", State::newObject)});
    EXPECT_EQ(model.countText(), "1 photo");
    model.toggle(Pill::inImportState("imported"));
    EXPECT_EQ(model.countText(), "0 of 1 photo");
    EXPECT_FALSE(model.narrowedForImport());
    model.toggle(Pill::inImportState("new"));  // replaces the other state pill
    EXPECT_EQ(model.pills(), std::vector<Pill>{Pill::inImportState("new")});
    model.toggle(Pill::inImportState("new"));
    EXPECT_TRUE(model.pills().empty());
    model.toggle(Pill::ofFileKind("JPG"));
    EXPECT_TRUE(model.narrowedForImport());

    std::vector<ImportObject> many;
    for (int i = 0; i < 1234; ++i)
        many.push_back(object(std::to_string(i), State::newObject));
    model.removeLastPill();
    model.load(many);
    EXPECT_EQ(model.countText(), "1,234 photos");
}

TEST_F(ImportModelTest, TypingArrangesOncePerTurnWithTheLastText) {
    model.load({object("IMG_1", State::newObject), object("DSC_2", State::newObject), object("DSC_3", State::newObject)});
    QSignalSpy shown(&model, &ImportModel::shownChanged);
    model.setNeedle("d");
    model.setNeedle("ds");
    model.setNeedle("dsc_3");
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(clock.postedCount(), 1u);
    clock.runPosted();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(keys(model.shown()), std::vector<std::string>{"DSC_3"});
    model.setNeedle("dsc_");
    model.setNeedle("dsc_3");  // back to the text arranged: nothing to do
    clock.runPosted();
    EXPECT_EQ(shown.count(), 1);

    // Keeping typed text: spaces alone do nothing; the same text twice makes one pill; case counts.
    model.setNeedle("   ");
    model.keepTyped();
    EXPECT_EQ(model.needle(), "   ");
    EXPECT_TRUE(model.pills().empty());
    model.setNeedle(" DSC ");
    model.keepTyped();
    model.setNeedle("DSC");
    model.keepTyped();
    model.setNeedle("dsc");
    model.keepTyped();
    EXPECT_EQ(model.needle(), "");
    EXPECT_EQ(model.pills(), (std::vector<Pill>{Pill::word("DSC"), Pill::word("dsc")}));
    clock.runPosted();
    EXPECT_EQ(keys(model.shown()), (std::vector<std::string>{"DSC_2", "DSC_3"}));
}

TEST_F(ImportModelTest, TheGridChoiceIsKept) {
    EXPECT_TRUE(model.grid());
    model.setGrid(false);
    EXPECT_EQ(defaults.storedFlag("importGrid"), false);
    ImportModel again(defaults, clock);
    EXPECT_FALSE(again.grid());
    defaults.setText("importGrid", "list");
    EXPECT_TRUE(ImportModel(defaults, clock).grid());
}

TEST(ImportPlanTest, DoneCountsTheTargetsNoLongerPending) {
    ImportAsk ask = ImportAsk::make(source("f"), {}, {object("a", State::newObject, 0, 10), object("b", State::newObject, 0, 20),
                                                     object("c", State::deleted, 0, 40), object("d", State::imported)},
                                    {}, "");
    ImportPlan plan = ImportPlan::answered(ask, true, false, {object("a", State::newObject, 0, 10),
                                                              object("b", State::newObject, 0, 20),
                                                              object("c", State::deleted, 0, 40)},
                                           ImportPlan::Time());
    EXPECT_TRUE(plan.active && plan.shown && plan.reference);
    EXPECT_EQ(plan.total, 2);
    EXPECT_EQ(plan.bytes, 30);
    EXPECT_EQ(plan.ended, ImportPlan::distantPast());

    struct Case {
        std::vector<ImportObject> objects;
        int64_t done;
        int64_t imported;
        int64_t bytesIn;
    };
    const std::vector<Case> cases = {
        {{object("a", State::newObject), object("b", State::importing)}, 0, 0, 0},
        {{object("a", State::imported), object("b", State::importing)}, 1, 1, 10},
        // A failed target is done, and copied nothing.
        {{object("a", State::imported), object("b", State::failed)}, 2, 1, 10},
        // No target among the objects (the source forgotten): the counts stay.
        {{object("x", State::newObject)}, 2, 1, 10},
        {{object("a", State::failed), object("b", State::failed)}, 2, 0, 0},
        // More pending entries than targets: never below 0.
        {{object("a", State::newObject), object("a", State::newObject), object("b", State::newObject)}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        plan.count(c.objects, true);
        EXPECT_EQ(plan.done, c.done);
        EXPECT_EQ(plan.imported, c.imported);
        EXPECT_EQ(plan.bytesIn, c.bytesIn);
    }

    // Restoring: a target still deleted is pending; without, it counts as finished.
    ImportPlan restoring = ImportPlan::answered(ask, false, true, {object("a", State::newObject, 0, 10),
                                                                   object("c", State::deleted, 0, 40)},
                                                ImportPlan::Time());
    EXPECT_EQ(restoring.total, 2);
    restoring.count({object("a", State::imported), object("c", State::deleted)}, false);
    EXPECT_EQ(restoring.done, 1);
    ImportPlan chosenDeleted = ImportPlan::answered(ImportAsk::make(source("f"), {"c"}, {object("c", State::deleted)}, {}, ""),
                                           false, false, {object("c", State::deleted)}, ImportPlan::Time());
    EXPECT_TRUE(chosenDeleted.restore);  // nothing deleted offered: restore as chosen
    ImportPlan notRestoring = plan;
    notRestoring.targets["c"] = 40;
    notRestoring.total = 3;
    notRestoring.bytes = 70;
    notRestoring.count({object("a", State::newObject), object("c", State::deleted)}, false);
    EXPECT_EQ(notRestoring.done, 2);

    // A target that had failed before the run waits while the run goes, its failure maybe the
    // earlier run's; once the run is over it is done, imported or not.
    const std::vector<ImportObject> failedBefore = {object("a", State::failed, 0, 10),
                                                    object("b", State::failed, 0, 20)};
    ImportPlan redo = ImportPlan::answered(ImportAsk::make(source("f"), {"a", "b"}, failedBefore, {}, ""), false, false,
                                           failedBefore, ImportPlan::Time());
    EXPECT_EQ(redo.retried, (std::set<std::string>{"a", "b"}));
    for (const bool over : {false, true}) {
        redo.count({object("a", State::imported), object("b", State::failed)}, over);
        EXPECT_EQ(redo.done, over ? 2 : 1);
        EXPECT_EQ(redo.imported, 1);
    }

    EXPECT_EQ(ImportPlan::marker({"s", "folder", "/p", "done", 17, 0, false, 0, 0, "9"}), "17|done|9");
}

TEST(ImportPlanTest, TheQuestionsFigures) {
    std::vector<ImportObject> objects;
    for (int i = 0; i < 5; ++i)
        objects.push_back(object("n" + std::to_string(i), State::newObject));
    objects.push_back(object("d0", State::deleted));
    objects.push_back(object("d1", State::deleted));
    objects.push_back(object("i0", State::imported));
    const SessionRow s1{"s1", 1, "One", 0, 0, {}}, s2{"s2", 2, "Two", 0, 0, {}};

    const ImportAsk all = ImportAsk::make(source("card", ImportSource::Kind::card), {}, objects, {s1, s2}, "s2");
    EXPECT_EQ(all.photos, 5);
    EXPECT_EQ(all.deleted, 2);
    EXPECT_FALSE(all.choseDeleted);
    EXPECT_FALSE(all.folder);
    EXPECT_EQ(all.offered, "s2");

    const ImportAsk chosen = ImportAsk::make(source("f"), {"d1"}, objects, {s1, s2}, "gone");
    EXPECT_EQ(chosen.photos, 1);
    EXPECT_EQ(chosen.deleted, 0);
    EXPECT_TRUE(chosen.choseDeleted);
    EXPECT_TRUE(chosen.folder);
    EXPECT_EQ(chosen.offered, "s1");
    EXPECT_EQ(ImportAsk::make(source("f"), {}, objects, {}, "").offered, "");

    // Keeping files in place is for folders only.
    EXPECT_FALSE(ImportPlan::answered(all, true, false, objects, ImportPlan::Time()).reference);
}

}  // namespace
}  // namespace tambri
