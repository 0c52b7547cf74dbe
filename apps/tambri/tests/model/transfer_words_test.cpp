// The Transfers page's sentences and the batch line, and the row buttons' guard against the empty
// uuid that would stop every transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "model/transfer_words.h"
#include "model/transfers_model.h"
#include "support/fake_scheduler.h"
#include "support/transfer_requests.h"

namespace tambri {
namespace {

TEST(TransferWords, HowLongAFinishedTransferStays) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {1, "It stays for 1 day afterwards; Settings changes that."},
        {7, "It stays for 7 days afterwards; Settings changes that."},
        {0, "It stays until the history is cleared."},
        {-3, "It stays until the history is cleared."},
    };
    for (const auto& [days, sentence] : cases)
        EXPECT_EQ(transferStays(days), sentence) << days;
}

TEST(TransferWords, BatchFacts) {
    struct Case {
        const char* name;
        Batch batch;
        std::string facts;
    };
    // Nothing done yet: each queued file is taken at the size of the flight.
    const Batch early{0, 4, 3, 4'000'000, 10'000'000, 0, std::nullopt};
    const auto at = [](Batch batch, std::optional<double> rate) {
        batch.rate = rate;
        return batch;
    };
    // One file in flight of 1,000,000 bytes with nothing moved yet, at 1,000 bytes a second: s = 1,000 × seconds.
    const auto seconds = [](int64_t s) { return Batch{0, 1, 0, 0, s * 1000, 0, 1000.0}; };
    const std::vector<Case> cases = {
        {"360 s", at(early, 100'000.0), "100 KB/s \u00b7 4 MB of 10 MB \u00b7 about 6 min left"},
        {"36 s", at(early, 1'000'000.0), "1 MB/s \u00b7 4 MB of 10 MB \u00b7 under a minute left"},
        {"600 s", seconds(600), "1 KB/s \u00b7 0 KB of 600 KB \u00b7 about 10 min left"},
        {"5,399 s", seconds(5399), "1 KB/s \u00b7 0 KB of 5.4 MB \u00b7 about 90 min left"},
        {"5,400 s", seconds(5400), "1 KB/s \u00b7 0 KB of 5.4 MB \u00b7 about 2 h left"},
        {"59 s", seconds(59), "1 KB/s \u00b7 0 KB of 59 KB \u00b7 under a minute left"},
        {"60 s", seconds(60), "1 KB/s \u00b7 0 KB of 60 KB \u00b7 about 1 min left"},
        {"rate none", early, "4 MB of 10 MB"},
        {"rate 0", at(early, 0.0), "4 MB of 10 MB"},
        {"nothing in flight, rate none", Batch{2, 3, 3, 0, 0, 0, std::nullopt}, ""},
        // Files done give the size per file: 2 queued × 500,000 + 0 left in flight.
        {"per file from the done", Batch{2, 2, 2, 0, 0, 1'000'000, 1000.0}, "1 KB/s \u00b7 about 17 min left"},
        // Queued files of no known size: no time left.
        {"queued of no size", Batch{0, 2, 2, 0, 0, 0, 1000.0}, "1 KB/s"},
        // More moved than announced: no bytes left.
        {"flight overrun", Batch{0, 1, 0, 12'000, 10'000, 0, 1000.0}, "1 KB/s \u00b7 12 KB of 10 KB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(batchFacts(c.batch), c.facts) << c.name;
}

TEST(TransferWords, TheBarDrawsAgainstAtLeastOne) {
    EXPECT_EQ(batchTotal(Batch{0, 1, 0, 0, 0, 0, {}}), 1);
    EXPECT_EQ(batchTotal(Batch{1, 0, 0, 0, 0, 0, {}}), 1);
    EXPECT_EQ(batchTotal(Batch{12, 28, 0, 0, 0, 0, {}}), 40);
    EXPECT_EQ(batchShare(Batch{0, 1, 0, 0, 0, 0, {}}), 0);
    EXPECT_EQ(batchShare(Batch{12, 28, 0, 250, 1000, 0, {}}), 12.25);
    EXPECT_EQ(batchShare(Batch{12, 28, 0, 2000, 1000, 0, {}}), 13);  // the flight counts once at most
}

TEST(TransferButtons, ARowNeverSendsTheEmptyUuid) {
    std::vector<test::TransferRequest>& sent = test::transferRequests();
    sent.clear();
    const RequestSender previous = setRequestSender(test::keepTransferRequest);
    test::FakeScheduler clock;
    TransfersModel model(clock);
    model.retry("");
    model.stop("");
    EXPECT_TRUE(sent.empty());
    model.retry("p1");
    model.stop("p2");
    model.stopAll();
    model.clearHistory();
    setRequestSender(previous);
    const std::vector<test::TransferRequest> expected = {
        {qz::RequestOp::RequestOriginal, "p1"},
        {qz::RequestOp::StopTransfer, "p2"},
        {qz::RequestOp::StopTransfer, ""},
        {qz::RequestOp::ClearTransferHistory, ""},
    };
    EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace tambri
