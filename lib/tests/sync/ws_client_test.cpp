// The relay WebSocket client against the loopback account server, on a clock scaled down to a unit
// of 30 ms: the upgrade and its token, how each end of a connection is noticed and followed by a
// new attempt, the back-off of refused handshakes, one true and one false per connection whatever
// races, close at any moment, messages one at a time and in order, sending, and TLS. The client's
// waits never end early, so lower bounds are exact; upper bounds allow a loaded machine's lateness
// and still tell the right wait from the wrong one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/account_server.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "sync/qzsync_ws.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::AccountServer;
using test::RelayFault;
using test::waitUntil;

// The clock's unit, stretched with everything else for a sanitizer build, so that every bound
// below keeps its distance from a wrong wait in any build.
constexpr uint32_t kUnitMs = uint32_t(test::waitGuard(milliseconds(30)).count());
constexpr milliseconds kUnit{kUnitMs};
// How late a step of the client (a wake-up, a connect, the server reading the upgrade) may come on
// a loaded machine. Every wait an upper bound tells apart from a wrong one differs by more.
constexpr milliseconds kLate = test::waitGuard(milliseconds(150));

// The Part's clock with 1 s as one unit, except that silence ends a connection after 15 units
// (not 90) and is looked for every half unit (not every 5).
WsTimings scaledTimings() {
    return WsTimings{.deadAfterMs = 15 * kUnitMs,
                     .watchEveryMs = kUnitMs / 2,
                     .firstRetryMs = kUnitMs,
                     .longestRetryMs = 32 * kUnitMs,
                     .longAttemptMs = 10 * kUnitMs};
}

// The same clock for a test whose subject is not silence: a connection stays up however long a
// loaded machine keeps the test (or the reading of a large message) from going on.
WsTimings patientTimings() {
    WsTimings timings = scaledTimings();
    timings.deadAfterMs = 60'000;
    return timings;
}

// Waits until the log holds the text at least `count` times.
bool waitForLog(const test::LogCapture& log, const std::string& text, size_t count = 1) {
    return waitUntil([&] { return log.count(text) >= count; });
}

// The most attempts a client on the scaled clock can have begun within this time of its open: they
// begin at 0, 1, 3, 7, ... units, the waits doubling up to 32 units, and no wait ends early.
size_t mostAttemptsWithin(milliseconds elapsed) {
    size_t attempts = 1;
    long begins = 0;
    for (long wait = 1; (begins + wait) * long(kUnitMs) <= elapsed.count(); wait = std::min(2 * wait, 32L)) {
        begins += wait;
        ++attempts;
    }
    return attempts;
}

long msBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

// What the client's two handlers heard, with the time of each connection notice.
class Heard {
public:
    WsMessageHandler messages() {
        return [this](std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_texts.emplace_back(text);
            m_changed.notify_all();
        };
    }
    WsConnectionHandler notices() {
        return [this](bool connected) {
            std::lock_guard lock(m_mutex);
            m_states.push_back(connected);
            m_times.push_back(Clock::now());
            m_changed.notify_all();
        };
    }
    std::vector<bool> states() const {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    Clock::time_point timeOf(size_t notice) const {
        std::lock_guard lock(m_mutex);
        return m_times.at(notice);
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    bool waitForStates(size_t count, milliseconds timeout = test::kWaitGuard) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, test::waitGuard(timeout), [&] { return m_states.size() >= count; });
    }
    bool waitForTexts(size_t count, milliseconds timeout = test::kWaitGuard) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, test::waitGuard(timeout), [&] { return m_texts.size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<bool> m_states;
    std::vector<Clock::time_point> m_times;
    std::vector<std::string> m_texts;
};

class WsClientTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        token = server.addDevice("account-1", "laptop");
    }

    bool open(WsClient& ws, Heard& heard) {
        return ws.open(server.relayUrl(), token, heard.messages(), heard.notices());
    }
    std::vector<test::RecordedRequest> upgrades() const { return server.requestsTo("/ws/device"); }
    bool waitForUpgrades(size_t count, milliseconds timeout = test::kWaitGuard) const {
        return server.waitForRequestsTo("/ws/device", count, timeout);
    }

    test::LogCapture log;
    AccountServer server;
    std::string token;
};

TEST_F(WsClientTest, TheTokenTravelsOnTheUpgradeAndNeverInTheAddress) {
    auto ws = makeWsClient(patientTimings());
    Heard heard;
    ASSERT_TRUE(open(*ws, heard));
    ASSERT_TRUE(heard.waitForStates(1));
    EXPECT_EQ(heard.states(), std::vector<bool>{true});
    EXPECT_TRUE(ws->isConnected());
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));

    const std::vector<test::RecordedRequest> asked = upgrades();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "GET");
    EXPECT_EQ(asked[0].target, "/ws/device");
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(asked[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(asked[0].token, token);

    ws->close();
    EXPECT_EQ(heard.states(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(ws->isConnected());
    EXPECT_TRUE(server.waitForRelayClosed(token, test::kWaitGuard));
}

// What the server does to an open connection, and how the client takes it: when the connection
// ends, counted from the server's last traffic, the line it logs, and the new attempt one unit after
// the end.
TEST_F(WsClientTest, EachEndOfAConnectionIsToldOnceAndFollowedByANewAttempt) {
    const long deadMs = 15 * kUnitMs;
    const std::string deadLine =
        fmt::format("[INFO] ws: no traffic for {}s - treating the connection as dead", double(deadMs) / 1000.0);
    // What the server does, until the test stops it or the connection is gone. An act that sends
    // traffic the client must count keeps the time it last sent.
    using Act = std::function<void(AccountServer&, const std::string&, const std::atomic<bool>& stop,
                                   Clock::time_point& lastTraffic)>;
    const struct {
        const char* name;
        Act act;
        long endsAfterMs;  // after the last traffic: at least this; 0: at once, silence being given no say
        std::string logged;
    } cases[] = {
        {"a close frame 1008 with a reason",
         [](AccountServer& s, const std::string& t, const std::atomic<bool>&, Clock::time_point&) {
             s.closeRelay(t, 1008, "token revoked");
         },
         0, "[INFO] ws: close reason='token revoked' code=1008"},
        {"a dropped TCP connection",
         [](AccountServer& s, const std::string& t, const std::atomic<bool>&, Clock::time_point&) { s.dropRelay(t); },
         0, "[INFO] ws: disconnected: "},
        {"a server that sends nothing",
         [](AccountServer&, const std::string&, const std::atomic<bool>&, Clock::time_point&) {}, deadMs, deadLine},
        {"pings only",
         [](AccountServer& s, const std::string& t, const std::atomic<bool>& stop, Clock::time_point&) {
             while (!stop && s.sendPing(t, "are you there"))
                 std::this_thread::sleep_for(3 * kUnit);
         },
         deadMs, deadLine},
        // Frames every unit for twice the silence that would end the connection, then none: the
        // end comes only a whole silence after the last frame, so the frames kept it up.
        {"binary frames, then silence",
         [](AccountServer& s, const std::string& t, const std::atomic<bool>& stop, Clock::time_point& lastTraffic) {
             for (int sent = 0; sent < 30 && !stop; ++sent) {
                 lastTraffic = Clock::now();  // before the frame, so the client can only hear it later
                 if (!s.sendBinary(t, std::string("\x00\x01\x02", 3)))
                     return;
                 std::this_thread::sleep_for(kUnit);
             }
         },
         deadMs, deadLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        token = server.addDevice("account-1", c.name);
        server.clearRequests();
        const size_t loggedBefore = log.count(c.logged);
        auto ws = makeWsClient(c.endsAfterMs == 0 ? patientTimings() : scaledTimings());
        Heard heard;
        ASSERT_TRUE(open(*ws, heard));
        ASSERT_TRUE(heard.waitForStates(1));
        ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
        Clock::time_point lastTraffic = heard.timeOf(0);

        std::atomic<bool> stop{false};
        std::thread actor([&] { c.act(server, token, stop, lastTraffic); });
        ASSERT_TRUE(heard.waitForStates(2));
        // The line comes before the notice, and the next connection has not begun.
        EXPECT_EQ(log.count(c.logged), loggedBefore + 1);
        stop = true;
        actor.join();
        const long after = msBetween(lastTraffic, heard.timeOf(1));
        EXPECT_GE(after, c.endsAfterMs);
        EXPECT_LE(after, c.endsAfterMs == 0 ? deadMs / 2 : deadMs + long(kUnitMs) / 2 + kLate.count());
        // The next attempt starts one unit after the end.
        ASSERT_TRUE(waitForUpgrades(2));
        const long gap = msBetween(heard.timeOf(1), upgrades()[1].receivedAt);
        EXPECT_GE(gap, long(kUnitMs) - 2);
        EXPECT_LE(gap, long(kUnitMs) + kLate.count());
        ASSERT_TRUE(heard.waitForStates(3));
        if (std::string_view(c.name) == "pings only") {
            EXPECT_GT(server.relayPongs(token), 0u);
        }

        ws->close();
        const std::vector<bool> states = heard.states();
        ASSERT_EQ(states.size() % 2, 0u);
        for (size_t i = 0; i < states.size(); ++i)
            EXPECT_EQ(states[i], i % 2 == 0) << i;
        EXPECT_TRUE(heard.texts().empty());
    }
}

TEST_F(WsClientTest, RefusedHandshakesAreRetriedWithADoublingBackOffUpTo32Units) {
    server.setRelayFault(RelayFault{.refuseStatus = 503});
    auto ws = makeWsClient(scaledTimings());
    Heard heard;
    ASSERT_TRUE(open(*ws, heard));
    const long expected[] = {0, 1, 3, 7, 15, 31, 63, 95};
    const std::string refused = "[INFO] ws: disconnected: the server refused the upgrade (HTTP 503)";
    ASSERT_TRUE(waitForUpgrades(std::size(expected)));
    ASSERT_TRUE(waitForLog(log, refused, std::size(expected)));
    ws->close();

    const std::vector<test::RecordedRequest> asked = upgrades();
    for (size_t i = 1; i < std::size(expected); ++i) {
        const long gap = msBetween(asked[i - 1].receivedAt, asked[i].receivedAt);
        const long wanted = (expected[i] - expected[i - 1]) * long(kUnitMs);
        EXPECT_GE(gap, wanted - 2) << "attempt " << i + 1;
        // A doubling begun a step early, or one past the cap, waits at least twice as long.
        EXPECT_LE(gap, wanted + wanted / 2 + kLate.count()) << "attempt " << i + 1;
    }
    EXPECT_TRUE(heard.states().empty());
    EXPECT_LE(log.count(refused), asked.size());  // one line per refused attempt
}

TEST_F(WsClientTest, AnAttemptOfTenUnitsOrMoreIsFollowedByTheFirstWait) {
    // Four refusals grow the back-off to sixteen units; then a connection that lasts twelve units
    // ends, and the next attempt comes one unit later, not sixteen.
    server.setRelayFault(RelayFault{.times = 4, .refuseStatus = 503});
    auto ws = makeWsClient(patientTimings());
    Heard heard;
    ASSERT_TRUE(open(*ws, heard));
    ASSERT_TRUE(heard.waitForStates(1));
    std::this_thread::sleep_for(12 * kUnit);
    ASSERT_TRUE(server.dropRelay(token));
    ASSERT_TRUE(heard.waitForStates(2));
    ASSERT_TRUE(waitForUpgrades(6));
    const long gap = msBetween(heard.timeOf(1), upgrades()[5].receivedAt);
    EXPECT_GE(gap, long(kUnitMs) - 2);
    EXPECT_LE(gap, long(kUnitMs) + kLate.count());
    ws->close();
}

TEST_F(WsClientTest, EveryConnectionTellsOneTrueAndOneFalseWhenCloseRacesItsEnd) {
    const std::function<void(AccountServer&, const std::string&)> ends[] = {
        [](AccountServer& s, const std::string& t) { s.dropRelay(t); },
        [](AccountServer& s, const std::string& t) { s.closeRelay(t, 1001, "going away"); },
    };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        auto ws = makeWsClient(patientTimings());
        Heard heard;
        ASSERT_TRUE(open(*ws, heard));
        ASSERT_TRUE(heard.waitForStates(1));
        ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
        std::thread end([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(round * 300));
            ends[round % 2](server, token);
        });
        ws->close();
        end.join();
        EXPECT_EQ(heard.states(), (std::vector<bool>{true, false}));
        ASSERT_TRUE(server.waitForRelayClosed(token, test::kWaitGuard));
    }
}

TEST_F(WsClientTest, CloseDuringABackOffReturnsAtOnce) {
    server.setRelayFault(RelayFault{.refuseStatus = 503});
    WsTimings timings = scaledTimings();
    timings.firstRetryMs = 20'000;
    auto ws = makeWsClient(timings);
    Heard heard;
    ASSERT_TRUE(open(*ws, heard));
    ASSERT_TRUE(waitForUpgrades(1));
    ASSERT_TRUE(waitForLog(log, "the server refused the upgrade"));
    const Clock::time_point before = Clock::now();
    ws->close();
    EXPECT_LT(msBetween(before, Clock::now()), long(timings.firstRetryMs) / 4);  // not the wait's 20 s
    EXPECT_TRUE(heard.states().empty());
}

TEST_F(WsClientTest, AnEmptyAddressASecondOpenAndAnEarlySendAreRefused) {
    // Silence ends the attempt the server never answers, and only that one on a loaded machine.
    WsTimings timings = scaledTimings();
    timings.deadAfterMs = 2'000;
    auto ws = makeWsClient(timings);
    Heard heard;
    EXPECT_FALSE(ws->open("", token, heard.messages(), heard.notices()));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(ws->sendText("too early"));
    EXPECT_FALSE(ws->isConnected());

    // Nothing listens for the upgrade yet: the first attempt hangs until the server answers.
    server.setRelayFault(RelayFault{.times = 1, .silent = true});
    ASSERT_TRUE(open(*ws, heard));
    ASSERT_TRUE(waitForUpgrades(1));
    EXPECT_FALSE(ws->sendText("still too early"));
    Heard other;
    EXPECT_FALSE(open(*ws, other));
    EXPECT_EQ(log.count("[WARNING] ws: open called twice; close first"), 1u);

    // The first open goes on: after the silent attempt dies, the second connects.
    ASSERT_TRUE(heard.waitForStates(1));
    EXPECT_TRUE(ws->sendText("hello"));
    ASSERT_TRUE(server.waitForRequestsTo("/ws/device", 2, test::kWaitGuard));
    EXPECT_TRUE(waitUntil([&] { return !server.relayReceived(token).empty(); }));
    EXPECT_EQ(server.relayReceived(token), std::vector<std::string>{"hello"});
    EXPECT_FALSE(ws->sendText("\xC3\x28 is not UTF-8"));
    ws->close();
    ws->close();
    EXPECT_EQ(heard.states(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(other.states().empty());
    EXPECT_FALSE(ws->sendText("too late"));

    // Open again after close: a new connection.
    Heard again;
    ASSERT_TRUE(open(*ws, again));
    ASSERT_TRUE(again.waitForStates(1));
    ws.reset();  // the destructor closes
    EXPECT_EQ(again.states(), (std::vector<bool>{true, false}));
}

TEST_F(WsClientTest, ABadAddressIsLoggedOnEveryAttempt) {
    const char* addresses[] = {"http://127.0.0.1/ws/device", "ws://", "ws://user@127.0.0.1/ws", "ws://127.0.0.1:99999/",
                               "ws://127.0.0.1/a path", "ws://127.0.0.1:/x", "wss://[::1/x"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        auto ws = makeWsClient(scaledTimings());
        Heard heard;
        const Clock::time_point opened = Clock::now();
        ASSERT_TRUE(ws->open(address, token, heard.messages(), heard.notices()));
        // Every attempt is logged once: three lines come, and no more than attempts could begin.
        const std::string line = std::string("[WARNING] ws: bad url '") + address + "'";
        EXPECT_TRUE(waitForLog(log, line, 3));
        ws->close();
        EXPECT_GE(log.count(line), 3u);
        EXPECT_LE(log.count(line), mostAttemptsWithin(std::chrono::duration_cast<milliseconds>(Clock::now() - opened)));
        EXPECT_TRUE(heard.states().empty());
    }
    EXPECT_TRUE(upgrades().empty());
}

TEST_F(WsClientTest, MessagesArriveOneAtATimeInOrderAndBinaryOnesAreNotDelivered) {
    auto ws = makeWsClient(patientTimings());
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> texts;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    ASSERT_TRUE(ws->open(server.relayUrl(), token,
                         [&](std::string_view text) {
                             if (inside.fetch_add(1) != 0)
                                 overlapped = true;
                             std::this_thread::sleep_for(2ms);
                             inside.fetch_sub(1);
                             std::lock_guard lock(mutex);
                             texts.emplace_back(text);
                             arrived.notify_all();
                         },
                         {}));
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        sent.push_back("{\"type\":\"changed\",\"n\":" + std::to_string(i) + "}");
        ASSERT_TRUE(server.sendText(token, sent.back()));
        if (i % 10 == 0) {
            ASSERT_TRUE(server.sendBinary(token, "binary " + std::to_string(i)));
        }
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, test::waitGuard(test::kWaitGuard),
                                     [&] { return texts.size() >= sent.size(); }));
        EXPECT_EQ(texts, sent);
    }
    EXPECT_FALSE(overlapped);
    ws->close();
}

TEST_F(WsClientTest, AMessageOverOneMebibyteEndsTheConnection) {
    auto ws = makeWsClient(patientTimings());
    Heard heard;
    ASSERT_TRUE(open(*ws, heard));
    ASSERT_TRUE(heard.waitForStates(1));
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
    const std::string largest(kWsMessageLimitBytes, 'a');
    ASSERT_TRUE(server.sendText(token, largest));
    ASSERT_TRUE(heard.waitForTexts(1));
    EXPECT_EQ(heard.texts()[0].size(), largest.size());
    EXPECT_EQ(heard.states().size(), 1u);

    ASSERT_TRUE(server.sendText(token, largest + "b"));
    ASSERT_TRUE(heard.waitForStates(2));
    EXPECT_EQ(heard.texts().size(), 1u);
    ASSERT_TRUE(heard.waitForStates(3));  // and it connects again
    ws->close();
}

TEST_F(WsClientTest, AHandlerAtWorkIsNotSilence) {
    // The handler works three times as long as silence may last; nothing can be read meanwhile, so
    // the connection is not declared dead.
    auto ws = makeWsClient(scaledTimings());
    Heard heard;
    WsMessageHandler record = heard.messages();
    ASSERT_TRUE(ws->open(server.relayUrl(), token,
                         [&](std::string_view text) {
                             std::this_thread::sleep_for(45 * kUnit);
                             record(text);
                         },
                         heard.notices()));
    ASSERT_TRUE(heard.waitForStates(1));
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
    ASSERT_TRUE(server.sendText(token, "slow"));
    ASSERT_TRUE(heard.waitForTexts(1));
    EXPECT_EQ(heard.states().size(), 1u);
    EXPECT_EQ(log.count("treating the connection as dead"), 0u);
    ws->close();
}

class WsTlsTest : public testing::Test {
protected:
    test::LogCapture log;
};

TEST_F(WsTlsTest, WssWorksWithTheServersAuthorityAndRefusesACertificateForAnotherName) {
    const struct {
        const char* name;
        const char* certificateName;
        bool withAuthority;
        bool connects;
    } cases[] = {
        {"the server's authority", "", true, true},
        {"a certificate for another name", "relay.other.example", true, false},
        {"the system's authorities only", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountServer server(test::AccountServerOptions{.tls = true, .certificateName = c.certificateName});
        ASSERT_TRUE(server.start());
        const std::string token = server.addDevice("account-1", "laptop");
        ASSERT_EQ(server.relayUrl().rfind("wss://", 0), 0u);
        auto ws = makeWsClient(patientTimings(), c.withAuthority ? String(server.caFile()) : String());
        Heard heard;
        ASSERT_TRUE(ws->open(server.relayUrl(), token, heard.messages(), heard.notices()));
        if (c.connects) {
            ASSERT_TRUE(heard.waitForStates(1));
            ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
            ASSERT_TRUE(server.sendText(token, "{\"type\":\"changed\"}"));
            ASSERT_TRUE(heard.waitForTexts(1));
            EXPECT_EQ(heard.texts()[0], "{\"type\":\"changed\"}");
        } else {
            // Two attempts refused, each logged.
            const char* refused = "[INFO] ws: disconnected: TLS with 127.0.0.1:";
            EXPECT_TRUE(waitForLog(log, refused, 2));
            EXPECT_TRUE(heard.states().empty());
            EXPECT_TRUE(server.requestsTo("/ws/device").empty());
            EXPECT_GE(log.count(refused), 2u);
        }
        ws->close();
    }
}

}  // namespace
}  // namespace qz
