// The Transfers page model over a query function with canned rows: counts by state and the three
// flags, the page arguments, rates on the hand-driven clock, retry all, the count line, the arrow
// keys, and a failed read that leaves everything as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "model/row_items.h"
#include "model/transfers_model.h"
#include "qz_generated.h"
#include "support/fake_scheduler.h"

namespace tambri {
namespace {

using namespace std::chrono_literals;

// Uuids from the RequestOriginal messages caught so far, in sending order. It outlives a single
// test, so the fixture clears it before each one.
std::vector<std::string> originalsAskedFor;
// Takes the place of the real sender. Requests with another op are let through without being
// recorded. The answer is one more than the number caught so far, 2 after the first original, so
// it is never 0.
uint64_t catchRequest(const void* bytes, size_t) {
    const auto* request = flatbuffers::GetRoot<qz::Request>(bytes);
    if (request->op_type() == qz::RequestOp::RequestOriginal)
        originalsAskedFor.push_back(request->op_as_RequestOriginal()->uuid()->str());
    return originalsAskedFor.size() + 1;
}

class TransfersModelTest : public testing::Test {
protected:
    // Every query is recorded before its outcome is decided, so a failing read still shows up in
    // calls. A name without a canned answer reads as success with no rows, because answers[name]
    // makes an empty entry; only failing gives nullopt.
    TransfersModelTest() : model(clock) {
        model.query = [this](const std::string& name, const std::vector<std::string>& arguments) {
            calls.emplace_back(name, arguments);
            if (failing)
                return std::optional<std::vector<Row>>();
            return std::optional<std::vector<Row>>(answers[name]);
        };
        originalsAskedFor.clear();
        previous = setRequestSender(catchRequest);
    }
    ~TransfersModelTest() override { setRequestSender(previous); }
    // Searches from the newest call back, so it gives the arguments of the latest query by that
    // name, or an empty list when there was none.
    std::vector<std::string> last(const std::string& name) const {
        for (auto call = calls.rbegin(); call != calls.rend(); ++call)
            if (call->first == name)
                return call->second;
        return {};
    }
    // Fills only the uuid in column 0 and the number of matches in column 35, which is repeated on
    // each row. With rows at 0 there is no row to carry matched.
    void page(int rows, int64_t matched) {
        answers["transfer_page"].clear();
        for (int i = 0; i < rows; ++i) {
            Row row(36, "");
            row[0] = "t" + std::to_string(i);
            row[35] = std::to_string(matched);
            answers["transfer_page"].push_back(row);
        }
    }

    // Declared before the model, which is built on it, so it is also destroyed after the model.
    test::FakeScheduler clock;
    TransfersModel model;
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    std::map<std::string, std::vector<Row>> answers;
    bool failing = false;
    RequestSender previous = nullptr;
};

TEST_F(TransfersModelTest, CountsByStateAndTheFlags) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::map<ActivityState, int64_t> inState;
        int64_t listed;
        bool retriable, stoppable, finished;
    };
    // Each row is state, direction and count. The unknown state "resting" is counted as waiting. A
    // row with no count column adds 0 to its state, yet still sets the finished flag.
    const std::vector<Case> cases = {
        {"three rows", {{"waiting", "down", "2"}, {"failed", "up", "1"}, {"uploading", "up", "3"}},
         {{ActivityState::waiting, 2}, {ActivityState::failed, 1}, {ActivityState::uploading, 3}}, 6, true, true, true},
        {"failed down", {{"failed", "down", "4"}}, {{ActivityState::failed, 4}}, 4, true, false, false},
        {"a state that names none", {{"resting", "", "1"}}, {{ActivityState::waiting, 1}}, 1, true, true, false},
        {"two columns", {{"stopped", "down"}}, {{ActivityState::stopped, 0}}, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers["transfer_states"] = c.rows;
        model.reread();
        // The whole map is compared, so a state left over from the case before would fail here.
        EXPECT_EQ(model.inState(), c.inState);
        EXPECT_EQ(model.listed(), c.listed);
        EXPECT_EQ(model.hasRetriable(), c.retriable);
        EXPECT_EQ(model.hasStoppable(), c.stoppable);
        EXPECT_EQ(model.hasFinished(), c.finished);
    }
}

TEST_F(TransfersModelTest, PillsAndTheNeedleBecomeThePageArguments) {
    model.setPills({Pill::inState(ActivityState::failed), Pill::word("Pic")});
    model.setNeedle("Ab");
    model.setOrder(TransfersModel::Order::largest);
    // The state pill goes into the second argument and the words into the third, lowercased, pills
    // before the needle. No reread is called here: the setters alone must have brought the query
    // about.
    EXPECT_EQ(last("transfer_page"), (std::vector<std::string>{"largest", R"(["failed"])", R"(["pic","ab"])"}));
    model.setPills({Pill::inState(ActivityState::notUploaded)});
    model.setNeedle("");
    model.reread();
    // The order is kept while the pills and needle are replaced, and an empty needle adds no word.
    EXPECT_EQ(last("transfer_page"), (std::vector<std::string>{"largest", R"(["not uploaded"])", "[]"}));
}

TEST_F(TransfersModelTest, RatesFromTheMovedCounters) {
    ActivityStatus status;
    status.downMoved = 1000;
    model.load(status);
    // One reading is only a starting point; a rate needs two.
    EXPECT_EQ(model.downRate(), std::nullopt);
    clock.advance(100ms);
    status.downMoved = 5000;
    model.load(status);  // too soon: ignored
    EXPECT_EQ(model.downRate(), std::nullopt);
    clock.advance(900ms);
    status.downMoved = 9000;
    model.load(status);
    ASSERT_TRUE(model.downRate().has_value());
    // 8,000 bytes over the full second since the first reading. Had the ignored reading at 100 ms
    // become the starting point, this would be 4,000 bytes over 0.9 s, about 4,444.
    EXPECT_DOUBLE_EQ(*model.downRate(), 8000);
    EXPECT_EQ(model.upRate(), std::nullopt);
    clock.advance(1s);
    status.downMoved = 8000;  // a counter that went back
    model.load(status);
    // Going from 9000 back to 8000 gives no rate instead of a negative one, while the status
    // itself is still taken over.
    EXPECT_EQ(model.downRate(), std::nullopt);
    EXPECT_EQ(model.status(), status);
}

TEST_F(TransfersModelTest, RetryAllAsksForEachRetriableOriginalInOrder) {
    answers["transfer_retriable"] = {{"b"}, {"a"}};
    const size_t reads = calls.size();
    model.retryAll();
    // The order of the query's rows is kept, not sorted.
    EXPECT_EQ(originalsAskedFor, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(calls.size(), reads + 1);  // the retriable query alone: no re-read
}

TEST_F(TransfersModelTest, CountLineArrowsAndAFailedRead) {
    answers["transfer_states"] = {{"waiting", "down", "1200"}};
    page(500, 1200);
    model.reread();
    // The 500 is the number of rows read, the 1,200 comes from their matched column.
    EXPECT_EQ(model.countText(), "the first 500 of 1,200 photos");
    answers["transfer_states"] = {{"waiting", "down", "1"}};
    page(1, 1);
    model.reread();
    EXPECT_EQ(model.countText(), "1 photo");
    model.step(-1);
    // With nothing selected before, a step backwards lands on the only row.
    EXPECT_EQ(model.focus().selected(), "t0");

    // From here each query gives nullopt. The rows, counts, flags and selection of the last good
    // read must survive both the changed pills and the reread.
    failing = true;
    model.setPills({Pill::inState(ActivityState::failed)});
    model.reread();
    EXPECT_EQ(model.shown().size(), 1u);
    EXPECT_EQ(model.listed(), 1);
    EXPECT_TRUE(model.hasRetriable());
    EXPECT_EQ(model.focus().selected(), "t0");
}

TEST_F(TransfersModelTest, TheViewReadsActivitiesAsGadgets) {
    page(1, 1);
    // Column 4 holds the state; the remaining cells stay empty, which is why the progress below is
    // -1.
    answers["transfer_page"][0][4] = "failed";
    model.reread();
    // Read by property name through Qt's meta-object, so this also fails if the property or the
    // item's metatype is not usable from there.
    const QVariantList items = model.property("shown").toList();
    ASSERT_EQ(items.size(), 1);
    const ActivityItem item = qvariant_cast<ActivityItem>(items[0]);
    EXPECT_EQ(item.state(), "failed");
    EXPECT_EQ(item.word(), "Failed");
    EXPECT_TRUE(item.retriable());
    EXPECT_EQ(item.progress(), -1);
}

}  // namespace
}  // namespace tambri
