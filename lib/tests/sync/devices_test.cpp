// The account's devices and a photo's holders against the loopback account server, stored in a
// real library: the limits on devices and camera names, members of the wrong JSON type, answers
// that empty the list or fail the check, and holders kept in the byte order of their kinds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/qzcore_uuid.h"
#include "db/qzdm_account_devices.h"
#include "db/qzdm_holders.h"
#include "support/account_server.h"
#include "support/dm_fixture.h"
#include "sync/qzsync_devices.h"

namespace qz {
namespace {

using nlohmann::json;

// Devices registered under this account share one listing; a device added under another account
// must stay out of it.
constexpr const char* kAccount = "account-1";

// The fixture starts with one registered device, the laptop, whose token goes out with the pulls.
// Counts in the tests therefore begin at one before a test adds devices of its own.
class Devices : public test::DmTest {
protected:
    // A fatal failure here keeps the test body from running, so no test pulls from a server that
    // did not start or through a null client.
    void SetUp() override {
        test::DmTest::SetUp();
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(client);
        token = server.addDevice(kAccount, "laptop", "device-laptop");
    }

    // Returns what the pull reports: true when a listing was stored, false when the stored list
    // was emptied instead. The tests read the library afterwards to tell what was kept.
    bool pullDevices() { return syncPullDevices(*client, server.baseUrl(), token); }
    bool pullHolders(const String& photo) { return syncPullHolders(*client, server.baseUrl(), token, photo); }
    // The next answer of the route is this JSON.
    void answer(const std::string& path, const json& body) {
        // With times at 1 the fault is spent on one request, and the request after it gets the
        // server's own answer again.
        server.addFault({.path = path, .times = 1, .status = 200, .body = body.dump(), .contentType = "application/json"});
    }
    // A well-formed entry whose numbers all differ (10, 20, 3, 4096, 5), so a member read into the
    // wrong field shows up. Tests spoil single members of it to see what the reader makes of them.
    static json deviceEntry(const std::string& id) {
        return {{"id", id}, {"name", "Studio " + id}, {"platform", "linux"}, {"is_live", true},
                {"reports_cameras", true}, {"cameras", json::array()}, {"paired_at", 10}, {"last_seen_at", 20},
                {"held_originals", 3}, {"held_original_bytes", 4096}, {"held_displays", 5}};
    }
    // The check's (answered, failed) state; (-1, -1) when there is none.
    static std::pair<int64_t, int64_t> check(const String& photo) {
        // The uuid is pasted into the SQL text, so this helper serves plain uuids and not names
        // holding a quote.
        const std::string where = " FROM holder_checks WHERE photo_uuid = '" + photo.str() + "'";
        // The answer time is reduced to 0 or 1, since the moment itself differs from run to run.
        return {queryInt("SELECT answered_at > 0" + where), queryInt("SELECT failed" + where)};
    }

    // Declared before the client, so it is destroyed after it: members go in reverse order, and
    // the client is gone before its server.
    test::AccountServer server;
    // Stalls long against a loaded machine's pauses: no test here has a server stall.
    std::unique_ptr<HttpClient> client = makeHttpClient({20'000, 20'000});
    // Names the laptop to the server, which is also why the laptop is the holder marked as "you"
    // in the holder tests.
    std::string token;
};

TEST_F(Devices, TheListingIsStoredAsTheServerGivesIt) {
    server.addDevice(kAccount, "Studio", "device-studio");
    server.addDevice("account-2", "Elsewhere", "device-elsewhere");

    EXPECT_TRUE(pullDevices());

    const std::vector<AccountDeviceT> devices = dmListAccountDevices();
    // The laptop from SetUp and the studio; the device of account-2 is not among them.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].device_id, "device-laptop");
    EXPECT_EQ(devices[1].device_id, "device-studio");
    EXPECT_EQ(devices[1].name, "Studio");
    EXPECT_FALSE(devices[1].live);
    EXPECT_GT(devices[1].paired_at, 0);
    ASSERT_EQ(server.requestsTo("/api/devices").size(), 1u);
    // The recorded target carries no query, so the listing is asked for in one plain request.
    EXPECT_EQ(server.requestsTo("/api/devices").front().target, "/api/devices");
    EXPECT_EQ(server.requestsTo("/api/devices").front().token, token);
}

TEST_F(Devices, At256DevicesTheListIsStoredAndAt257ItIsEmptied) {
    // Adds 255 devices, numbered 1 to 255, which with the laptop makes exactly the 256 that are
    // still accepted.
    for (int i = 1; i < 256; ++i)
        server.addDevice(kAccount, fmt::format("device {}", i), fmt::format("device-{:03}", i));

    EXPECT_TRUE(pullDevices());
    EXPECT_EQ(dmListAccountDevices().size(), 256u);

    server.addDevice(kAccount, "one too many", "device-257");
    // The 257th device costs the whole list and not just itself: the 256 stored a moment ago are
    // gone as well, rather than the first 256 being kept.
    EXPECT_FALSE(pullDevices());
    EXPECT_TRUE(dmListAccountDevices().empty());
    // A count of one over both pulls also shows that the pull at exactly 256 gave no warning.
    EXPECT_EQ(log.count("[WARNING] qzsync/pull: device listing has more than the 256 entries believed"), 1u);
}

// A list far past the limit is not read past it: what follows the 257th device is never looked at,
// even where it is no JSON at all.
TEST_F(Devices, AListOfAHundredThousandIsReadNoFurtherThanTheLimit) {
    // The array is never closed, and its last comma is followed by plain text. A reader that went
    // on to the end would find no valid JSON and give the other warning, whose count is checked to
    // be zero below.
    std::string body = "[";
    for (int i = 0; i < 100'000; ++i)
        body += fmt::format(R"({{"id":"device-{}","name":"d","platform":"linux"}},)", i);
    body += "this is where reading would fail";
    server.addFault({.path = "/api/devices", .status = 200, .body = body, .contentType = "application/json"});

    EXPECT_FALSE(pullDevices());
    EXPECT_TRUE(dmListAccountDevices().empty());
    // The same refusal as for 257 real devices, which shows that reading stopped at the limit and
    // not at the broken end.
    EXPECT_EQ(log.count("[WARNING] qzsync/pull: device listing has more than the 256 entries believed"), 1u);
    EXPECT_EQ(log.count("[WARNING] qzsync/pull: device listing was not an array"), 0u);
}

TEST_F(Devices, OnlyAJsonTrueReadsLive) {
    const struct {
        const char* name;
        json value;
        // Expected for both is_live and reports_cameras, which get the same value and follow the
        // same rule.
        bool live;
    } cases[] = {
        {"true", true, true},     {"the text true", "true", false}, {"1", 1, false},
        {"null", nullptr, false}, {"false", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json entry = deviceEntry("device-a");
        entry["is_live"] = c.value;
        entry["reports_cameras"] = c.value;
        answer("/api/devices", json::array({entry}));

        EXPECT_TRUE(pullDevices());

        const std::vector<AccountDeviceT> devices = dmListAccountDevices();
        // A member of the wrong type reads as false but does not cost the device its place in the
        // list.
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].live, c.live);
        EXPECT_EQ(devices[0].reports_cameras, c.live);
    }
}

TEST_F(Devices, SeventyCameraNamesKeepTheFirst64AndANumberTakesNoPlace) {
    // Ends up with 71 elements: the number stands at index 10, between "Camera 9" and "Camera 10".
    json cameras = json::array();
    for (int i = 0; i < 70; ++i) {
        cameras.push_back(fmt::format("Camera {}", i));
        if (i == 9)
            cameras.push_back(42);  // not a name
    }
    json entry = deviceEntry("device-a");
    entry["cameras"] = cameras;
    answer("/api/devices", json::array({entry}));

    EXPECT_TRUE(pullDevices());

    const std::vector<AccountDeviceT> devices = dmListAccountDevices();
    ASSERT_EQ(devices.size(), 1u);
    // Names count towards the 64 and the number does not: had it taken a place, either 63 names
    // would remain or those from index 10 on would be shifted by one.
    ASSERT_EQ(devices[0].cameras.size(), 64u);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(devices[0].cameras[i], fmt::format("Camera {}", i));
}

TEST_F(Devices, EveryMemberIsReadAndAnEntryWithoutAnIdIsLeftOut) {
    json withoutId = deviceEntry("x");
    withoutId.erase("id");
    json numberId = deviceEntry("x");
    numberId["id"] = 7;
    // Keeps its id, so the entry is stored, with each spoiled member falling back alone: -5 and
    // 2.5 become 0, the numeric name becomes empty, and the cameras given as text become no
    // cameras.
    json odd = deviceEntry("device-b");
    odd["paired_at"] = -5;
    odd["held_originals"] = 2.5;
    odd["name"] = 12;
    odd["cameras"] = "Camera";
    // Unusable elements stand first and in the middle, so the test also shows that one of them
    // does not end the reading of those after it.
    answer("/api/devices", json::array({withoutId, deviceEntry("device-a"), 3, numberId, odd}));

    EXPECT_TRUE(pullDevices());

    const std::vector<AccountDeviceT> devices = dmListAccountDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], (AccountDeviceT{String("device-a"), String("Studio device-a"), String("linux"), true, true,
                                          {}, 10, 20, 3, 4096, 5}));
    EXPECT_EQ(devices[1], (AccountDeviceT{String("device-b"), String(), String("linux"), true, true, {}, 0, 20, 0,
                                          4096, 5}));
}

TEST_F(Devices, AListingThatCannotBeUsedEmptiesTheList) {
    const struct {
        const char* name;
        int status;
        const char* body;
        // The warning expected for an answer of status 200 that is no array; a refusing status
        // adds no warning.
        const char* line;  // "" for none
    } cases[] = {
        {"answered 500", 500, "{}", ""},
        {"answered 401", 401, "{}", ""},
        {"not JSON", 200, "<html>", "[WARNING] qzsync/pull: device listing was not an array"},
        {"an object", 200, "{\"devices\":[]}", "[WARNING] qzsync/pull: device listing was not an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good pull comes first in each case, so there is a stored device to lose; an empty list
        // afterwards then means emptied, not never filled.
        ASSERT_TRUE(pullDevices());
        ASSERT_EQ(dmListAccountDevices().size(), 1u);
        // The log runs on through the cases, so the check is on what this pull adds.
        const size_t warnings = log.count("[WARNING]");
        server.addFault({.path = "/api/devices", .times = 1, .status = c.status, .body = c.body});

        EXPECT_FALSE(pullDevices());

        EXPECT_TRUE(dmListAccountDevices().empty());
        EXPECT_EQ(log.count("[WARNING]"), warnings + (std::string(c.line).empty() ? 0 : 1));
        if (!std::string(c.line).empty()) {
            EXPECT_TRUE(log.contains(c.line));
        }
    }
    // Comes after the cases because each of them begins with a pull that needs the running server.
    server.stop();
    EXPECT_FALSE(pullDevices());
    EXPECT_TRUE(dmListAccountDevices().empty());
}

// --- holders ---

TEST_F(Devices, HoldersAreStoredKindByKindInByteOrder) {
    server.addDevice(kAccount, "Studio", "device-studio");
    server.addDevice(kAccount, "Tablet", "device-tablet");
    const String photo = uuidV7();
    server.addHolder(kAccount, photo.str(), "original-display", "device-tablet");
    server.addHolder(kAccount, photo.str(), "original", "device-studio");
    server.addHolder(kAccount, photo.str(), "original", "device-laptop");
    // Opens a question about the photo's holders, which the pull below has to close.
    ASSERT_TRUE(dmAskHolders(photo, 1));

    EXPECT_TRUE(pullHolders(photo));

    const std::vector<PhotoHolderT> holders = dmListHolders(photo);
    // "original" is a prefix of "original-display" and so sorts before it, although the display
    // holder was registered first. Within a kind the order of registration stays: studio, then
    // laptop.
    ASSERT_EQ(holders.size(), 3u);
    EXPECT_EQ(holders[0].kind, "original");
    EXPECT_EQ(holders[0].device_id, "device-studio");
    EXPECT_EQ(holders[0].name, "Studio");
    EXPECT_FALSE(holders[0].is_you);
    EXPECT_EQ(holders[1].kind, "original");
    EXPECT_EQ(holders[1].device_id, "device-laptop");
    EXPECT_TRUE(holders[1].is_you);
    EXPECT_EQ(holders[2].kind, "original-display");
    EXPECT_EQ(holders[2].device_id, "device-tablet");
    EXPECT_EQ(check(photo), (std::pair<int64_t, int64_t>{1, 0}));
    EXPECT_TRUE(dmGetUnansweredHolderChecks().empty());
    ASSERT_EQ(server.requestsTo("/api/photos/" + photo.str() + "/holders").size(), 1u);
}

TEST_F(Devices, HoldersFollowTheKeyOrderWhateverTheAnswerTextSays) {
    const String photo = uuidV7();
    // A good entry except for is_you, which is given as text.
    const auto holder = [](const char* id) {
        return json{{"id", id}, {"name", id}, {"is_live", true}, {"is_you", "true"}, {"last_seen_at", 5}};
    };
    json noId = holder("x");
    noId.erase("id");
    // Written by hand, so "original-display" comes first in the text.
    const std::string body = "{\"holders\":{\"original-display\":" + json::array({holder("c")}).dump() +
                             ",\"original\":" + json::array({holder("a"), noId, 4, holder("b")}).dump() +
                             ",\"original-preview\":{\"id\":\"d\"}}}";
    server.addFault({.path = "/api/photos/*", .times = 1, .status = 200, .body = body, .contentType = "application/json"});

    EXPECT_TRUE(pullHolders(photo));

    const std::vector<PhotoHolderT> holders = dmListHolders(photo);
    // Three remain of the six values: the entry without an id, the bare 4 and the kind whose value
    // is an object instead of an array give nothing.
    ASSERT_EQ(holders.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"original", "a"}, {"original", "b"}, {"original-display", "c"}};
    for (size_t i = 0; i < holders.size(); ++i) {
        EXPECT_EQ(holders[i].kind, expected[i].first);
        EXPECT_EQ(holders[i].device_id, expected[i].second);
        EXPECT_TRUE(holders[i].live);
        EXPECT_FALSE(holders[i].is_you);  // the text "true" is not true
        EXPECT_EQ(holders[i].last_seen_at, 5);
    }
}

TEST_F(Devices, A404StoresNoHoldersAndAnswersTheCheck) {
    const String photo = uuidV7();
    // A holder stored earlier, so that the empty list below shows the 404 replacing it.
    ASSERT_TRUE(dmSetHolders(photo, std::vector<PhotoHolderT>{{String("original"), String("old"), String("Old"),
                                                               false, false, 1}},
                             1));
    ASSERT_TRUE(dmAskHolders(photo, 2));

    // The server knows nothing of this photo. Its 404 is a valid answer, "nobody holds it", so the
    // pull succeeds.
    EXPECT_TRUE(pullHolders(photo));

    EXPECT_TRUE(dmListHolders(photo).empty());
    EXPECT_EQ(check(photo), (std::pair<int64_t, int64_t>{1, 0}));
    EXPECT_TRUE(dmGetUnansweredHolderChecks().empty());
}

TEST_F(Devices, AnAnswerThatCannotBeUsedFailsTheCheck) {
    const struct {
        const char* name;
        int status;  // 0: the server is down
        const char* body;
        bool warns;
    } cases[] = {
        {"answered 500", 500, "{}", false},
        {"an array", 200, "[]", true},
        {"holders not an object", 200, "{\"holders\":[]}", true},
        {"not JSON", 200, "holders", true},
        {"no answer", 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh photo per case, so no check is found already closed by the case before.
        const String photo = uuidV7();
        ASSERT_TRUE(dmAskHolders(photo, 1));
        // The server is not started again, so this case has to stay last in the table.
        if (c.status == 0)
            server.stop();
        else
            server.addFault({.path = "/api/photos/*", .times = 1, .status = c.status, .body = c.body});
        const size_t warnings = log.count("[WARNING] qzsync/pull: holder answer was not an object");

        EXPECT_FALSE(pullHolders(photo));

        EXPECT_TRUE(dmListHolders(photo).empty());
        // A failed check also counts as answered, so it no longer waits; the second number is what
        // tells it from a 404, which gives (1, 0).
        EXPECT_EQ(check(photo), (std::pair<int64_t, int64_t>{1, 1}));
        EXPECT_EQ(log.count("[WARNING] qzsync/pull: holder answer was not an object"), warnings + (c.warns ? 1 : 0));
    }
}

TEST_F(Devices, APhotoUuidTravelsAsOneEscapedSegment) {
    // Unescaped, the slash would split the segment and the question mark would start a query.
    const String odd("a b/c?d");
    EXPECT_TRUE(pullHolders(odd));  // 404: no device holds it
    // The lookup goes by the decoded path, while target holds the text as it was sent.
    const std::vector<test::RecordedRequest> sent = server.requestsTo("/api/photos/a b/c?d/holders");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().target, "/api/photos/a%20b%2Fc%3Fd/holders");
}

TEST(DeviceReaders, AtMost1024HoldersAreKeptOverAllKinds) {
    json holders = json::object();
    // Two kinds of 600 make 1200 holders, more than the limit, while neither kind exceeds it
    // alone.
    for (const char* kind : {"a", "b"}) {
        json entries = json::array();
        for (int i = 0; i < 600; ++i)
            entries.push_back({{"id", fmt::format("{}{}", kind, i)}});
        holders[kind] = entries;
    }
    const std::optional<std::vector<PhotoHolderT>> read = pull::readHolders(json{{"holders", holders}}.dump());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1024u);
    // All 600 of "a" are kept, which leaves 1024 - 600 = 424 places for "b": b0 to b423.
    EXPECT_EQ(read->back().device_id, "b423");
}

}  // namespace
}  // namespace qz
