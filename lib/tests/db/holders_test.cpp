// Holder checks and the account's device list: asking, answers and failures replacing a photo's
// holders, and a device list that is rewritten only when it differs.
#include <gtest/gtest.h>

#include "core/qzcore_format.h"
#include "db/qzdm_account_devices.h"
#include "db/qzdm_holders.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

using test::Events;

class Holders : public test::DmTest {
protected:
    // "asked_at answered_at failed" of the photo's check, or "".
    static std::string check(const char* uuid) {
        // Joining the three columns lets one comparison cover the whole row. The uuid goes into
        // the SQL as it is, so it must not contain a quote.
        return queryText(qz::format("SELECT asked_at || ' ' || answered_at || ' ' || failed FROM holder_checks"
                                    " WHERE photo_uuid = '{}'",
                                    uuid)
                             .str());
    }
    // Keeps the order in which dmListHolders returns the holders, so comparisons with these names
    // check the order too.
    static std::vector<std::string> holderNames(const char* uuid) {
        std::vector<std::string> names;
        for (const PhotoHolderT& holder : dmListHolders(String(uuid)))
            names.push_back(holder.name.str());
        return names;
    }
};

// The values are positional: kind, device_id, name, live, is_you, last_seen_at. The two holders
// differ in every one, so a mixed-up column or row shows.
const PhotoHolderT kLaptop{"originals", "d1", "Laptop", true, false, 50};
const PhotoHolderT kPhone{"displays", "d2", "Phone", false, true, 60};

TEST_F(Holders, AskingAgainWaitsAgainAndKeepsTheEarlierHolders) {
    ASSERT_TRUE(dmAskHolders(String("p"), 10));
    ASSERT_TRUE(dmAskHolders(String("q"), 5));
    // The check asked at 5 comes before the one asked at 10, although p was asked about first: the
    // list follows asked_at and not the order of the calls.
    EXPECT_EQ(dmGetUnansweredHolderChecks(), (std::vector<String>{"q", "p"}));
    const PhotoHolderT holders[] = {kLaptop, kPhone};
    ASSERT_TRUE(dmSetHolders(String("p"), holders, 20));
    // An answer fills in answered_at and keeps the time of the asking.
    EXPECT_EQ(check("p"), "10 20 0");
    EXPECT_EQ(dmGetUnansweredHolderChecks(), (std::vector<String>{"q"}));
    const auto listed = dmListHolders(String("p"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].kind, "displays");
    EXPECT_EQ(listed[1].device_id, "d2");
    EXPECT_FALSE(listed[1].live);
    EXPECT_TRUE(listed[1].is_you);
    EXPECT_EQ(listed[1].last_seen_at, 60);

    ASSERT_TRUE(dmFailHolderCheck(String("q"), 25));
    EXPECT_EQ(check("q"), "5 25 1");
    ASSERT_TRUE(dmAskHolders(String("q"), 30));
    // Asking again resets both the answer time and the failed mark; a failed mark left over would
    // make the new wait look like a failure.
    EXPECT_EQ(check("q"), "30 0 0");
    ASSERT_TRUE(dmAskHolders(String("p"), 40));
    EXPECT_EQ(check("p"), "40 0 0");
    // The holders from the answer at 20 stay listed while the question asked at 40 is open.
    EXPECT_EQ(holderNames("p"), (std::vector<std::string>{"Laptop", "Phone"}));
    // Four askings about two photos leave two rows, as asking again updates the photo's check.
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM holder_checks"), 2);
}

// Follows one photo through answers of two, one and no holders and then a failure, with a second
// photo beside it to show that only the named photo's rows are replaced.
TEST_F(Holders, AnswersAndFailuresReplaceThePhotosHolders) {
    const PhotoHolderT both[] = {kLaptop, kPhone};
    ASSERT_TRUE(dmSetHolders(String("p"), both, 20));  // no check row yet: made with the answer time
    ASSERT_TRUE(dmSetHolders(String("q"), both, 20));
    EXPECT_EQ(check("p"), "20 20 0");
    const PhotoHolderT one[] = {kPhone};
    ASSERT_TRUE(dmSetHolders(String("p"), one, 30));
    EXPECT_EQ(holderNames("p"), (std::vector<std::string>{"Phone"}));
    ASSERT_TRUE(dmSetHolders(String("p"), {}, 40));  // nobody holds it: answered, not failed
    EXPECT_EQ(holderNames("p"), std::vector<std::string>{});
    // asked_at is still the 20 that the first answer put there; later answers move only
    // answered_at.
    EXPECT_EQ(check("p"), "20 40 0");
    ASSERT_TRUE(dmSetHolders(String("p"), both, 50));
    ASSERT_TRUE(dmFailHolderCheck(String("p"), 60));
    EXPECT_EQ(holderNames("p"), std::vector<std::string>{});
    EXPECT_EQ(check("p"), "20 60 1");
    EXPECT_EQ(holderNames("q").size(), 2u);  // other photos untouched

    // q still has its check and two holders here, so the sum reaches 0 only if both tables are
    // emptied.
    ASSERT_TRUE(dmClearHolderChecks());
    EXPECT_EQ(queryInt("SELECT (SELECT COUNT(*) FROM holder_checks) + (SELECT COUNT(*) FROM photo_holders)"), 0);
}

// A refused insert must undo the whole answer, the removal of the old holders and the new check
// time included.
TEST_F(Holders, FailedAnswerChangesNothing) {
    const PhotoHolderT both[] = {kLaptop, kPhone};
    ASSERT_TRUE(dmSetHolders(String("p"), both, 20));
    // Made after the first answer, so that one is stored. ABORT undoes only the statement that
    // failed, so the earlier steps of the answer go back only if dmSetHolders rolls them back.
    ASSERT_TRUE(
        execute("CREATE TRIGGER refuse BEFORE INSERT ON photo_holders WHEN NEW.name = 'Phone'"
                " BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    const PhotoHolderT changed[] = {kLaptop, kPhone};
    EXPECT_FALSE(dmSetHolders(String("p"), changed, 30));
    // An answered_at of 30 here would mean the check was updated although its holders were
    // refused.
    EXPECT_EQ(check("p"), "20 20 0");
    EXPECT_EQ(holderNames("p"), (std::vector<std::string>{"Laptop", "Phone"}));
}

// The numbers run from 1 to 5, so two swapped columns show up when a stored device is compared
// with its source.
AccountDeviceT device(const char* id, std::vector<String> cameras = {}) {
    AccountDeviceT d;
    d.device_id = id;
    d.name = qz::format("Device {}", id);
    d.platform = "linux";
    d.live = true;
    // Has to be read before the next line moves the cameras away; afterwards the list could be
    // empty for any device.
    d.reports_cameras = !cameras.empty();
    d.cameras = std::move(cameras);
    d.paired_at = 1;
    d.last_seen_at = 2;
    d.held_originals = 3;
    d.held_original_bytes = 4;
    d.held_displays = 5;
    return d;
}

TEST_F(Holders, SameDeviceListWritesNothing) {
    const std::vector<AccountDeviceT> devices{device("a", {"R5", "Z9"}), device("b")};
    ASSERT_TRUE(dmSetAccountDevices(devices));
    EXPECT_EQ(dmListAccountDevices(), devices);
    // delivered() hands over the events since its last call, so this also clears the way for the
    // check that the second, equal list raises none.
    EXPECT_EQ(delivered().size(), 4u);  // two devices and two camera names
    ASSERT_TRUE(dmSetAccountDevices(devices));
    EXPECT_EQ(delivered(), Events{});

    // A different camera order is a different list.
    const std::vector<AccountDeviceT> swapped{device("a", {"Z9", "R5"}), device("b")};
    ASSERT_TRUE(dmSetAccountDevices(swapped));
    EXPECT_EQ(dmListAccountDevices(), swapped);
    // Takes the events of the swapped list as well, so that the count after the last call covers
    // the deletions alone: two devices and two cameras.
    EXPECT_FALSE(delivered().empty());

    ASSERT_TRUE(dmSetAccountDevices({}));
    EXPECT_TRUE(dmListAccountDevices().empty());
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM account_device_cameras"), 0);
    EXPECT_EQ(delivered().size(), 4u);  // every row deleted raises its event
}

// device_position is the zero-based place in the device list. With three devices 0 to 2 are valid,
// so 5 and -1 belong to no device and must be dropped, while 2 adds a camera to c.
TEST_F(Holders, CameraRowsOfUnlistedDevicesAreLeftOut) {
    ASSERT_TRUE(dmSetAccountDevices({device("a", {"R5"}), device("b"), device("c")}));
    ASSERT_TRUE(
        execute("INSERT INTO account_device_cameras (device_position, position, name)"
                " VALUES (5, 0, 'ghost'), (-1, 0, 'ghost'), (2, 0, 'X100');"));
    const auto listed = dmListAccountDevices();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].cameras, std::vector<String>{"R5"});
    EXPECT_TRUE(listed[1].cameras.empty());
    EXPECT_EQ(listed[2].cameras, std::vector<String>{"X100"});
}

}  // namespace
}  // namespace qz
