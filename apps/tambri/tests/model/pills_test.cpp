// Filter pills and the list helpers: the contradiction rules, taking pills off, lowering, JSON
// arrays that parse back, and the preview focus's hover, keep and step.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <random>
#include <string>
#include <vector>

#include "model/pills.h"
#include "model/preview_focus.h"

namespace tambri {
namespace {

using K = Pill::Kind;
using Pills = std::vector<Pill>;

// Each row hands toggled a list, one pill and the page's own rule, so one loop covers three pages.
// The expected lists fix the order too: adding stars 3 to {stars 5, marked} gives {marked, stars
// 3}, as the contradicted pill leaves, the others keep their places and the new one goes last.
TEST(Pills, EachPagesContradictionsAndTakingOff) {
    struct Case {
        const char* name;
        Pills list;
        Pill added;
        Contradicts rule;
        Pills expected;
    };
    // Words are the exception to taking off: adding an equal word leaves the list as it is, where
    // an equal star pill is removed.
    const Pill word = Pill::word("sky");
    const std::vector<Case> cases = {
        {"stars replace stars", {Pill::starred(5), Pill::of(K::marked)}, Pill::starred(3), photosContradict,
         {Pill::of(K::marked), Pill::starred(3)}},
        {"unrated replaces stars", {Pill::of(K::marked), Pill::starred(3)}, Pill::of(K::unrated), photosContradict,
         {Pill::of(K::marked), Pill::of(K::unrated)}},
        {"not marked replaces marked", {Pill::of(K::marked), Pill::of(K::unrated)}, Pill::of(K::notMarked),
         photosContradict, {Pill::of(K::unrated), Pill::of(K::notMarked)}},
        {"a held pill comes off", {Pill::of(K::marked), Pill::starred(3)}, Pill::starred(3), photosContradict,
         {Pill::of(K::marked)}},
        {"a held word stays", {word}, Pill::word("sky"), photosContradict, {word}},
        {"a new word pushes nothing out", {Pill::of(K::marked), Pill::starred(2)}, word, photosContradict,
         {Pill::of(K::marked), Pill::starred(2), word}},
        {"tags stand together", {Pill::tagged("a")}, Pill::tagged("b"), photosContradict,
         {Pill::tagged("a"), Pill::tagged("b")}},
        {"one transfer state", {word, Pill::inState(ActivityState::waiting)}, Pill::inState(ActivityState::failed),
         transfersContradict, {word, Pill::inState(ActivityState::failed)}},
        {"one import state", {Pill::ofFileKind("CR3"), Pill::inImportState("failed")}, Pill::inImportState("new"),
         importContradicts, {Pill::ofFileKind("CR3"), Pill::inImportState("new")}},
        {"one kind of file", {Pill::ofFileKind("CR3"), Pill::inImportState("new")}, Pill::ofFileKind("JPG"),
         importContradicts, {Pill::inImportState("new"), Pill::ofFileKind("JPG")}},
    };
    // The loop goes on after a failed case, so the name is what tells the cases apart in the
    // output.
    for (const Case& c : cases)
        EXPECT_EQ(toggled(c.list, c.added, c.rule), c.expected) << c.name;
}

TEST(Pills, TextsCompareAsCanonicallyEquivalent) {
    const Pill composed = Pill::tagged("Caf\xC3\xA9");     // é as one code point
    const Pill decomposed = Pill::tagged("Cafe\xCC\x81");  // e and a combining acute
    EXPECT_EQ(composed, decomposed);
    // Equal pills must give equal hashes, or a hashed container could hold both spellings as two
    // pills.
    EXPECT_EQ(composed.hash(), decomposed.hash());
    // The kind counts as well as the text: a tag "a" and a word "a" are different pills.
    EXPECT_NE(Pill::tagged("a"), Pill::word("a"));
    EXPECT_NE(Pill::starred(3), Pill::starred(4));
    // Taking off uses the same equality, so a tag held in one spelling comes off when toggled in
    // the other.
    EXPECT_EQ(toggled({composed}, decomposed, photosContradict), Pills{});
}

TEST(Pills, LoweredFoldsOnlyAToZ) {
    EXPECT_EQ(lowered("IMG_0042 Blue "), "img_0042 blue ");
    // The literals are split after \x9F because the E or e that follows is a hex digit and would
    // be read as part of the escape. Letters outside A to Z keep their bytes, capitals included.
    EXPECT_EQ(lowered("STRA\xC3\x9F" "E \xC3\x89T\xC3\x89"), "stra\xC3\x9F" "e \xC3\x89t\xC3\x89");
    EXPECT_EQ(lowered(""), "");
}

TEST(Pills, JsonArraysParseBackToTheSameTexts) {
    EXPECT_EQ(jsonArray({}), "[]");
    // A list of one empty text must stay distinct from an empty list.
    EXPECT_EQ(jsonArray({""}), "[\"\"]");
    EXPECT_EQ(jsonArray({"a\"b", "c\\d"}), R"(["a\"b","c\\d"])");
    // Bytes that are not UTF-8 empty the whole array: the valid "ok" beside them is dropped too.
    EXPECT_EQ(jsonArray({"ok", std::string("\xFF\xFE")}), "[]");
    // The fixed seed makes every run build the same 200 rounds, so a failure can be repeated.
    std::mt19937 random(11);
    // Each piece is valid UTF-8 by itself, so any joining of them is valid and no round falls into
    // the "[]" answer above. They mix characters JSON must escape with ones of two, three and four
    // bytes.
    const std::vector<std::string> pieces = {"\"", "\\", "\n", "\t", "\x01", "\x1F", "a", "Z", " ", "\xC3\xA9",
                                             "\xE2\x80\xA8", "\xF0\x9F\x93\xB7", "/", "{", "]"};
    for (int round = 0; round < 200; ++round) {
        // Zero to four texts of zero to seven pieces, so empty arrays and empty texts come up as
        // well.
        std::vector<std::string> texts(random() % 5);
        for (std::string& text : texts)
            for (int i = random() % 8; i > 0; --i)
                text += pieces[random() % pieces.size()];
        const std::string json = jsonArray(texts);
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
        const QJsonArray array = parsed.array();
        // The sizes have to agree before the loop below reads the array at the positions of texts.
        ASSERT_EQ(array.size(), static_cast<qsizetype>(texts.size()));
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(array[static_cast<qsizetype>(i)].toString().toStdString(), texts[i]);
    }
}

TEST(PreviewFocusTest, StepsStopAtTheEndsAndALostSelectionStartsAtTheFirst) {
    PreviewFocus focus;
    focus.step(1, {});
    EXPECT_EQ(focus.selected(), std::nullopt);
    const std::vector<std::string> rows = {"a", "b", "c"};
    // With nothing selected the step's direction does not matter: even -1 lands on the first row.
    focus.step(-1, rows);
    EXPECT_EQ(focus.selected(), "a");
    EXPECT_EQ(focus.reveal(), "a");
    focus.step(2, rows);
    EXPECT_EQ(focus.selected(), "c");
    // From "c" at 2, a step of 1 would reach 3; it stops at the last row and does not wrap round.
    focus.step(1, rows);
    EXPECT_EQ(focus.selected(), "c");
    // "c" is not among the new rows, so there is no place to step from and the selection goes to
    // "x", not one past it.
    focus.step(1, {"x", "y"});
    EXPECT_EQ(focus.selected(), "x");
    EXPECT_EQ(focus.reveal(), "x");
}

TEST(PreviewFocusTest, KeepOnlyAndHover) {
    PreviewFocus focus;
    focus.hover("a", true);
    focus.hover("b", true);
    // The leave of "a" comes after the enter of "b" and must not clear it: a leave counts only for
    // the row that is hovered.
    focus.hover("a", false);
    EXPECT_EQ(focus.hovered(), "b");
    focus.setSelected("b");
    focus.setReveal("b");
    // No row is kept, so selection and hover are dropped, while the row to reveal stays as it was
    // set.
    focus.keepOnly({});
    EXPECT_EQ(focus.selected(), std::nullopt);
    EXPECT_EQ(focus.hovered(), std::nullopt);
    EXPECT_EQ(focus.reveal(), "b");
}

}  // namespace
}  // namespace tambri
