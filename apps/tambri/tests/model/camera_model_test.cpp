// The camera page model: which camera is listed and chosen as cameras attach, are chosen and go,
// the storage value that sends captures here, and the notice and session-start values.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "link/photo_files.h"
#include "model/camera_model.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

// The uuid also ends the model name, so body("A") has the model "EOS A" and a test can tell from
// either which camera it got.
CameraBody body(const std::string& uuid) { return CameraBody{uuid, "Canon", "EOS " + uuid, "1"}; }

// Reduces bodies to their uuids in list order, so a comparison checks the order as well as the
// membership.
std::vector<std::string> uuids(const std::vector<CameraBody>& bodies) {
    std::vector<std::string> out;
    for (const CameraBody& b : bodies)
        out.push_back(b.uuid);
    return out;
}

// The steps run in order on one model, and each starts from the listing and choice the one before
// left. Moving or removing a step changes what later ones should expect.
TEST(CameraModelTest, TheListAndTheChoice) {
    CameraModel model;
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> listed;
        std::string chosen;
        // True only while the chosen camera is also the one named by the second argument of
        // list(). Choosing A while B is named there gives false, though A is still attached.
        bool live;
    };
    // C is among the rows but never among the attached uuids, so it must not show up in any step's
    // listing.
    const std::vector<CameraBody> all = {body("A"), body("B"), body("C")};
    // The arguments of list() are the known rows, the uuid of the live camera and the attached
    // uuids. The live camera is listed first: with B live and A and B attached the order is B, A.
    // A camera that newly becomes live takes over the choice, but repeating the same list leaves
    // the user's choice of A alone.
    const std::vector<Step> steps = {
        {"nothing known", [&] { model.list({}, "", {}); }, {}, "", false},
        {"attached but not in the rows", [&] { model.list({body("A")}, "X", {"A"}); }, {"A"}, "A", false},
        {"A attached", [&] { model.list(all, "A", {"A"}); }, {"A"}, "A", true},
        {"B attached while A is chosen", [&] { model.list(all, "B", {"A", "B"}); }, {"B", "A"}, "B", true},
        {"the user chooses A", [&] { model.setChosen("A"); }, {"B", "A"}, "A", false},
        {"A stays chosen while B stays attached", [&] { model.list(all, "B", {"A", "B"}); }, {"B", "A"}, "A", false},
        {"B back as chosen, then unplugged", [&] {
             model.setChosen("B");
             // With no live uuid the order falls back to that of the rows, A then B. B keeps the
             // choice because it is still attached; the next step leaves it out, and the choice
             // passes to A.
             model.list(all, "", {"A", "B"});
         },
         {"A", "B"}, "B", false},
        {"a body neither attached nor seen is dropped", [&] { model.list(all, "", {"A"}); }, {"A"}, "A", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(uuids(model.bodies()), step.listed);
        EXPECT_EQ(model.chosen(), step.chosen);
        EXPECT_EQ(model.live(), step.live);
    }
    EXPECT_EQ(model.chosenBody()->model, "EOS A");
}

TEST(CameraModelTest, AnUnchangedListAnnouncesNothing) {
    CameraModel model;
    model.list({body("A")}, "A", {"A"});
    // The spies are made after the first list(), so they count only what the identical second call
    // emits.
    QSignalSpy bodies(&model, &CameraModel::bodiesChanged);
    QSignalSpy chosen(&model, &CameraModel::chosenChanged);
    model.list({body("A")}, "A", {"A"});
    EXPECT_EQ(bodies.count(), 0);
    EXPECT_EQ(chosen.count(), 0);
}

// Each choice serves as both strings of its entry in values, and current fills two fields alike.
CameraSetting storageMode(const std::string& current, bool writable, const std::vector<std::string>& choices) {
    CameraSetting setting{"storage-mode", "Storage", writable, current, current, {}};
    for (const std::string& choice : choices)
        setting.values.push_back({choice, choice});
    return setting;
}

TEST(CameraModelTest, TheWayOutOfTheCard) {
    struct Case {
        const char* name;
        CameraSetting setting;
        bool live;
        std::optional<std::string> way;
    };
    // A way out exists only when the chosen camera is live, the setting is writable, its current
    // value is "card" and another choice leads to the host. "both" wins over "host" when the two
    // are offered, so card, host and both give "both", while card and host give "host".
    const std::vector<Case> cases = {
        {"card, host and both", storageMode("card", true, {"card", "host", "both"}), true, "both"},
        {"card and host", storageMode("card", true, {"card", "host"}), true, "host"},
        {"card only", storageMode("card", true, {"card"}), true, std::nullopt},
        {"read-only", storageMode("card", false, {"card", "host", "both"}), true, std::nullopt},
        {"already to the host", storageMode("host", true, {"card", "host"}), true, std::nullopt},
        {"already to both", storageMode("both", true, {"card", "both"}), true, std::nullopt},
        {"not live", storageMode("card", true, {"card", "host"}), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case keeps the choice of B in the last one from reaching any other.
        CameraModel model;
        // Two cameras are attached so that the case that is not live can choose B while A remains
        // the live one.
        model.list({body("A"), body("B")}, "A", {"A", "B"});
        if (!c.live)
            model.setChosen("B");
        // The storage setting comes second, behind an unrelated one, so taking the first setting
        // in the list would fail here.
        model.setSettings({CameraSetting{"iso", "ISO", true, "100", "100", {}}, c.setting});
        EXPECT_EQ(model.wayOut(), c.way);
    }
    // Without cameras or settings both values are empty rather than a default.
    CameraModel bare;
    EXPECT_EQ(bare.storage(), std::nullopt);
    EXPECT_EQ(bare.wayOut(), std::nullopt);
}

TEST(CameraModelTest, NoticesSessionStartsAndAFollow) {
    EXPECT_EQ(sessionStartFromRaw(2), SessionStart::prompt);
    EXPECT_EQ(sessionStartFromRaw(0), SessionStart::last);
    EXPECT_EQ(sessionStartFromRaw(1), SessionStart::none);
    // A raw number outside 0 to 2 gives no value instead of falling back to one of the three.
    EXPECT_EQ(sessionStartFromRaw(3), std::nullopt);
    // The id is built from the kind of notice and the camera's model, so two notices about one
    // camera match and those about different cameras differ.
    EXPECT_EQ(Notice::unplugged("EOS R5").id(), "unplugged EOS R5");
    EXPECT_EQ(Notice::unplugged("EOS R5"), Notice::unplugged("EOS R5"));
    EXPECT_NE(Notice::unplugged("EOS R5").id(), Notice::unplugged("Z 6").id());
    EXPECT_EQ(Notice::asking(SessionAsk{"EOS R5", {}, ""}).id(), "session EOS R5");

    CameraModel model;
    QSignalSpy doing(&model, &CameraModel::doingChanged);
    model.follow(true, CameraDoing::takingPhoto);
    model.follow(true, CameraDoing::takingPhoto);
    // The second, identical follow() must stay silent, so two calls give one signal.
    EXPECT_EQ(doing.count(), 1);
    EXPECT_TRUE(model.connecting());
    QSignalSpy session(&model, &CameraModel::sessionChanged);
    const SessionRow current{"s1", 1, "Studio", 5, 2, {"a"}};
    model.loadSession(current, {current}, {});
    model.loadSession(current, {current}, {});
    // Loading the same session twice likewise announces it once.
    EXPECT_EQ(session.count(), 1);
}

// Only a photo folder the core says is missing keeps its files from being read: one that is full,
// read-only or otherwise refusing writes is still this library's folder, and its pictures show.
TEST(CameraModelTest, OnlyAFolderSaidMissingKeepsItsFilesAway) {
    test::TempFolder temp;
    const std::string folder = (temp / "Photos").string();
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/IMG_1.JPG";
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the checks below.
    std::ofstream(file) << "a photo's bytes";
    using Problem = PhotoFolderState::Problem;
    const struct {
        const char* what;
        std::optional<Problem> said;  // none: nothing said yet
        bool away;
    } cases[] = {
        {"nothing said yet", std::nullopt, false},  {"takes files", Problem::none, false},
        {"read-only", Problem::readOnly, false},    {"no permission", Problem::noPermission, false},
        {"full", Problem::full, false},             {"another cause", Problem::other, false},
        {"another library's", Problem::otherLibrary, false}, {"missing", Problem::missing, true},
    };
    CameraModel model;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // From a missing folder each time, so that every case is a change of the word.
        model.setFolder(PhotoFolderState{folder, Problem::missing});
        ASSERT_TRUE(PhotoFiles::away(file));
        // Taken after the folder is set to missing, since only the change made by the next call
        // should count.
        const uint64_t before = PhotoFiles::word();
        // The case with nothing said clears the state altogether, which must bring the files back
        // just as Problem::none does.
        model.setFolder(c.said ? std::optional(PhotoFolderState{folder, *c.said}) : std::nullopt);
        EXPECT_EQ(PhotoFiles::away(file), c.away);
        EXPECT_EQ(PhotoFiles::here(file), !c.away);
        // The text is the folder's path while its files are away and empty otherwise.
        EXPECT_EQ(model.folderAwayText().toStdString(), c.away ? folder : "");
        // Every picture is read again when the files come back; none while they stay away.
        EXPECT_EQ(PhotoFiles::word() != before, !c.away);
    }
    // PhotoFiles is asked without an instance, so what it knows outlives this model. The last case
    // leaves the folder missing, and clearing it here keeps that from carrying over into later
    // tests in the same process.
    model.setFolder(std::nullopt);
    EXPECT_TRUE(PhotoFiles::here(file));
}

}  // namespace
}  // namespace tambri
