// The Photos page model over a query function that records its calls and answers canned rows:
// the arguments the pills and needle make, the counts and the count line, typing, keeping and
// dropping pills, the arrow keys, and a failed read that leaves the page as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/photos_model.h"
#include "model/row_items.h"
#include "support/fake_scheduler.h"

namespace tambri {
namespace {

using Calls = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The model's reads go to a lambda that logs each call and answers from a map, so a test sets the
// answers, acts on the model, then looks at the arguments sent or the state kept. Work the model
// posts waits in the fake clock until runPosted().
class PhotosModelTest : public testing::Test {
protected:
    PhotosModelTest() : model(defaults, clock) {
        model.query = [this](const std::string& name, const std::vector<std::string>& arguments) {
            calls.emplace_back(name, arguments);
            // The call is logged before it fails, so failed reads still count. An empty optional
            // means the read failed, while an empty vector means it found no rows.
            if (failing)
                return std::optional<std::vector<Row>>();
            // A query with no canned answer gets an empty list from the map's operator[], which is
            // a successful read of nothing.
            return std::optional<std::vector<Row>>(answers[name]);
        };
    }
    // n rows of photos p0..p(n-1), each carrying the match count in column 20.
    void page(int rows, int64_t matched, int64_t total) {
        // The rows are 21 wide so that column 20 exists. The match count is given apart from the
        // row count because a page can be cut short: 1,000 rows of 2,345 matches.
        answers["library_page"].clear();
        for (int i = 0; i < rows; ++i) {
            Row row(21, "");
            row[0] = "p" + std::to_string(i);
            row[20] = std::to_string(matched);
            answers["library_page"].push_back(row);
        }
        answers["library_count"] = {{std::to_string(total)}};
    }
    std::vector<std::string> pageArguments() const {
        // Searched from the end, so a test sees the latest page read even when other queries ran
        // after it.
        for (auto call = calls.rbegin(); call != calls.rend(); ++call)
            if (call->first == "library_page")
                return call->second;
        return {};
    }
    int pageReads() const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.first == "library_page"; }));
    }

    // Members are built in this order, so the defaults and the clock must stand before the model
    // that is given them.
    MemoryDefaults defaults;
    test::FakeScheduler clock;
    PhotosModel model;
    Calls calls;
    std::map<std::string, std::vector<Row>> answers;
    bool failing = false;
};

TEST_F(PhotosModelTest, PillsAndTheNeedleBecomeThePageArguments) {
    model.reread();
    // The order comes first, then the tags and the words as JSON lists, the marked flag fourth and
    // the stars last.
    EXPECT_EQ(pageArguments(), (std::vector<std::string>{"newest", "[]", "[]", "0", "0", "0", "0"}));
    model.setPills({Pill::tagged("Family"), Pill::word("Sky"), Pill::of(Pill::Kind::marked), Pill::starred(4)});
    model.setNeedle("Blue ");
    model.setOrder(PhotosModel::Order::oldest);
    // The clock is not run here: the read comes with setOrder() and already carries the needle.
    // Words and needle are lowercased, the tag keeps its case, and the needle keeps its trailing
    // space.
    EXPECT_EQ(pageArguments(),
              (std::vector<std::string>{"oldest", R"(["Family"])", R"(["sky","blue "])", "1", "0", "0", "4"}));
    model.setPills({Pill::starred(2), Pill::starred(5)});
    model.reread();
    // Two star pills make one argument: 2 and 5 send 5.
    EXPECT_EQ(pageArguments().back(), "5");
}

TEST_F(PhotosModelTest, CountsAndTheCountLine) {
    struct Case {
        int rows;
        int64_t matched, total;
        PhotosModel::Order order;
        std::vector<Pill> pills;
        std::string line;
    };
    // The line says the page is cut when matches exceed rows. With a pill and nothing cut it sets
    // matches against the total, and the noun follows the total, hence "3 of 1 photo".
    const std::vector<Case> cases = {
        {1000, 2345, 9000, PhotosModel::Order::newest, {}, "the newest 1,000 of 2,345 photos — filter to find older ones"},
        {1000, 2345, 9000, PhotosModel::Order::best, {}, "the first 1,000 of 2,345 photos"},
        {3, 3, 1, PhotosModel::Order::newest, {Pill::of(Pill::Kind::marked)}, "3 of 1 photo"},
        {2, 2, 12, PhotosModel::Order::newest, {Pill::of(Pill::Kind::marked)}, "2 of 12 photos"},
        {1, 1, 1, PhotosModel::Order::newest, {}, "1 photo"},
        {0, 0, 0, PhotosModel::Order::newest, {}, "0 photos"},
    };
    for (const Case& c : cases) {
        // The answers must be in place before the setters, which do the reading. The third and
        // fourth cases share pills and order, so the new counts also rely on a read when neither
        // changed.
        page(c.rows, c.matched, c.total);
        model.setPills(c.pills);
        model.setOrder(c.order);
        EXPECT_EQ(model.countText(), c.line);
    }
    // A first row of 20 columns: no match count, so the total shows.
    page(2, 0, 7);
    for (Row& row : answers["library_page"])
        row.resize(20);
    model.setPills({});
    model.reread();
    EXPECT_EQ(model.matched(), 0);
    EXPECT_EQ(model.countText(), "7 photos");
    model.setPills({Pill::of(Pill::Kind::unrated)});
    EXPECT_EQ(model.nothingMatches(), "No photos match all of these — take a filter off above.");
    model.setPills({});
    // The message quotes the needle as typed, capital included, and needs no read to do so.
    model.setNeedle("Sky");
    EXPECT_EQ(model.nothingMatches(), "No photos match “Sky”.");
}

TEST_F(PhotosModelTest, TypingReadsOncePerTurnAndOnlyANewNeedle) {
    model.reread();
    const int before = pageReads();
    model.setNeedle("s");
    model.setNeedle("sk");
    model.setNeedle("sky");
    // Three keystrokes leave one posted read, which takes the needle as it stands when it runs:
    // "sky".
    EXPECT_EQ(clock.postedCount(), 1u);
    clock.runPosted();
    EXPECT_EQ(pageReads(), before + 1);
    EXPECT_EQ(pageArguments()[2], R"(["sky"])");
    // The needle is compared when the turn comes, so a detour through "sk" costs no read.
    model.setNeedle("sk");
    model.setNeedle("sky");  // back to what the last read used
    clock.runPosted();
    EXPECT_EQ(pageReads(), before + 1);

    model.setNeedle("   ");
    clock.runPosted();
    const int reads = pageReads();
    // A blank needle makes no pill, stays in the field and causes no read.
    model.keepTyped();
    EXPECT_EQ(model.needle(), "   ");
    EXPECT_EQ(pageReads(), reads);
    model.setNeedle("Sky");
    model.keepTyped();
    // Trimmed, this equals the pill already there, so no second pill is added, yet the needle is
    // still cleared.
    model.setNeedle(" Sky\t");
    model.keepTyped();
    EXPECT_EQ(model.pills(), (std::vector<Pill>{Pill::word("Sky")}));
    EXPECT_EQ(model.needle(), "");
    model.removeLastPill();
    const int afterRemove = pageReads();
    // The only pill went with the first call; on an empty list there is nothing to drop and
    // nothing to read.
    model.removeLastPill();
    EXPECT_EQ(pageReads(), afterRemove);
}

TEST_F(PhotosModelTest, ArrowKeysMoveByTilesOrLines) {
    page(12, 12, 12);
    model.reread();
    model.setGrid(true);
    EXPECT_EQ(defaults.storedFlag("photosGrid"), true);
    // Up and down move by a whole row of tiles, so five across takes p0 to p5 and then p10.
    model.across = 5;
    model.step(0, 1);  // nothing selected: the first
    EXPECT_EQ(model.focus().selected(), "p0");
    model.step(0, 1);
    EXPECT_EQ(model.focus().selected(), "p5");
    model.step(0, 1);
    EXPECT_EQ(model.focus().selected(), "p10");
    // From p10 a row down would be p15, past the last photo p11. The selection stays put instead
    // of jumping to the end.
    model.step(0, 1);  // fewer than 5 follow
    EXPECT_EQ(model.focus().selected(), "p10");
    model.step(1, 0);
    EXPECT_EQ(model.focus().selected(), "p11");
    model.setGrid(false);
    model.step(-1, 0);  // the list ignores left and right
    EXPECT_EQ(model.focus().selected(), "p11");
    // In the list a vertical step is one line, whatever the tiles across.
    model.step(0, -1);
    EXPECT_EQ(model.focus().selected(), "p10");
    // Only p0 and p1 remain, so the selected p10 is dropped and the next step starts from the
    // first photo again.
    page(2, 2, 12);
    model.reread();  // the selected photo left the page
    EXPECT_EQ(model.focus().selected(), std::nullopt);
    model.step(0, 1);
    EXPECT_EQ(model.focus().selected(), "p0");
}

TEST_F(PhotosModelTest, AFailedReadLeavesThePageAsItWas) {
    page(3, 3, 10);
    answers["library_marked"] = {{"p1"}};
    model.reread();
    model.focus().setSelected("p2");
    failing = true;
    // The new filter's reads fail too, so rows, counts, marks and selection must all still be
    // those of the last good read.
    model.setPills({Pill::of(Pill::Kind::marked)});
    model.reread();
    EXPECT_EQ(model.shown().size(), 3u);
    EXPECT_EQ(model.matched(), 3);
    EXPECT_EQ(model.total(), 10);
    EXPECT_EQ(model.marked(), (std::vector<std::string>{"p1"}));
    EXPECT_EQ(model.focus().selected(), "p2");
}

TEST_F(PhotosModelTest, TheViewReadsRowsAsGadgets) {
    page(2, 2, 2);
    // Column 10 carries the rating as text, and the gadget hands it to the view as a number.
    answers["library_page"][0][10] = "4";
    model.reread();
    const QVariantList items = model.property("shown").toList();
    ASSERT_EQ(items.size(), 2);
    const PhotoRowItem first = qvariant_cast<PhotoRowItem>(items[0]);
    EXPECT_EQ(first.uuid(), "p0");
    EXPECT_EQ(first.rating(), 4);
    EXPECT_EQ(model.property("countText").toString(), "2 photos");
}

TEST(PhotosModelGrid, TheStoredChoiceIsRead) {
    MemoryDefaults defaults;
    test::FakeScheduler clock;
    // The choice is read when a model is built, and an unset flag means the list. A second model
    // is therefore made after the flag is stored.
    EXPECT_FALSE(PhotosModel(defaults, clock).grid());
    defaults.setFlag("photosGrid", true);
    EXPECT_TRUE(PhotosModel(defaults, clock).grid());
}

}  // namespace
}  // namespace tambri
