// The library row and the nodes: the node uuid is made once, the library binds to one account
// only, the sync state and the relay flag are written only when they change, and a node keeps its
// first-seen time.
#include <gtest/gtest.h>

#include "db/qzdb_context.h"
#include "db/qzdm_library.h"
#include "db/qzdm_nodes.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

using test::Events;

// Calls the dm functions for the library row and the node rows, then checks the returned value,
// the stored columns and the row events that delivered() hands over. Each delivered() covers what
// happened since the one before, so an empty Events{} shows that the calls in between wrote
// nothing, and a bare delivered() drops the events of the setup. The order of the calls within a
// test therefore matters: one added between a write and its check changes the expected events.
class Library : public test::DmTest {};

TEST_F(Library, NodeUuidIsMadeOnFirstUseAndNeverChanges) {
    const std::optional<String> first = dmLibraryNodeUuid();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 36u);
    // The text form has groups of 8, 4, 4, 4 and 12 digits, so index 8 + 1 + 4 + 1 = 14 is the
    // version digit of the uuid.
    EXPECT_EQ(first->view()[14], '7');  // time-ordered
    EXPECT_EQ(dmLibraryNodeUuid(), first);
    EXPECT_EQ(delivered(), Events{"RowInserted Library 1"});  // the second call wrote nothing
    // Unlike dbClose() in the last test, this leaves the library usable: the uuid has to come back
    // the same once the connection it was made on is gone.
    dbCloseConnection();
    EXPECT_EQ(dmLibraryNodeUuid(), first);
}

TEST_F(Library, BindsToTheFirstAccountAndRefusesEveryOther) {
    EXPECT_EQ(dmBindLibrary(String("P"), String("acct-1")), LibraryBinding::Bound);
    // The first binding makes the missing row and then updates it, hence two events from one call.
    EXPECT_EQ(delivered(), (Events{"RowInserted Library 1", "RowUpdated Library 1"}));
    EXPECT_EQ(dmBindLibrary(String("P"), String("acct-1")), LibraryBinding::SameAccount);
    // Server and account are compared together: a difference in either one is enough to be
    // refused.
    EXPECT_EQ(dmBindLibrary(String("S"), String("acct-1")), LibraryBinding::OtherAccount);
    EXPECT_EQ(dmBindLibrary(String("P"), String("acct-2")), LibraryBinding::OtherAccount);
    EXPECT_EQ(dmBindLibrary(String("P"), String("ACCT-1")), LibraryBinding::OtherAccount);  // byte for byte
    EXPECT_EQ(delivered(), Events{});
    EXPECT_EQ(queryText("SELECT server || '/' || account_id FROM library"), "P/acct-1");
}

TEST_F(Library, ABindingThatCannotBeWrittenFailsAndLeavesNoRow) {
    // The insert of the row passes and the update after it is refused. ABORT undoes just the
    // failing statement, so the count of 0 below shows that the binding rolls back its whole
    // transaction.
    ASSERT_TRUE(execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON main.library "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_EQ(dmBindLibrary(String("P"), String("acct-1")), LibraryBinding::Failed);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM library"), 0);  // the row made inside went with it
    EXPECT_EQ(delivered(), Events{});
}

TEST_F(Library, SyncStateIsWrittenOnlyWhenItChanges) {
    EXPECT_TRUE(dmSetSyncState(SyncState::On));
    EXPECT_EQ(delivered(), (Events{"RowInserted Library 1", "RowUpdated Library 1"}));
    EXPECT_TRUE(dmSetSyncState(SyncState::On));
    EXPECT_EQ(delivered(), Events{});
    EXPECT_TRUE(dmSetSyncState(SyncState::OtherAccount));
    EXPECT_EQ(queryText("SELECT sync_state FROM library"), "other_account");
    EXPECT_EQ(delivered(), Events{"RowUpdated Library 1"});
}

TEST_F(Library, RelayStateIsWrittenOnlyWhenItChangesAndNeverMakesTheRow) {
    // With no library row yet the call still succeeds but stores nothing, so true does not mean
    // that the flag was kept. The row made below starts at 0 although true was set before.
    EXPECT_TRUE(dmSetRelayConnected(true));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM library"), 0);
    EXPECT_EQ(delivered(), Events{});
    ASSERT_TRUE(dmLibraryNodeUuid());
    EXPECT_EQ(queryInt("SELECT relay_connected FROM library"), 0);
    delivered();
    // The cases run in order on one row, each starting from the flag the one before left: 0 stays
    // 0 without an event, 0 to 1 writes, 1 stays 1, 1 to 0 writes.
    const struct {
        bool connected;
        int64_t stored;
        Events events;
    } cases[] = {{false, 0, {}},
                 {true, 1, {"RowUpdated Library 1"}},
                 {true, 1, {}},
                 {false, 0, {"RowUpdated Library 1"}}};
    for (const auto& [connected, stored, events] : cases) {
        EXPECT_TRUE(dmSetRelayConnected(connected));
        EXPECT_EQ(queryInt("SELECT relay_connected FROM library"), stored);
        EXPECT_EQ(delivered(), events);
    }
}

TEST_F(Library, SyncStateNames) {
    // The last case casts a bare 9 to the enum: a state without a name of its own reads as "off".
    const struct {
        SyncState state;
        std::string_view name;
    } cases[] = {{SyncState::Off, "off"},
                 {SyncState::On, "on"},
                 {SyncState::Unauthorized, "unauthorized"},
                 {SyncState::OtherAccount, "other_account"},
                 {static_cast<SyncState>(9), "off"}};
    for (const auto& [state, name] : cases)
        EXPECT_EQ(dmSyncStateName(state), name);
}

TEST_F(Library, RegisteringANodeAgainKeepsItsFirstSeenTime) {
    ASSERT_TRUE(dmRegisterNode(NodeT{String("n1"), String("Desk"), String("linux"), String("0.1.0"), 100, 100}));
    // The second call brings 500 as the first-seen time too, so the 100 read back below shows that
    // the stored time wins over the caller's.
    ASSERT_TRUE(dmRegisterNode(NodeT{String("n1"), String("Studio"), String("macos"), String("0.2.0"), 500, 500}));
    EXPECT_EQ(delivered(), (Events{"RowInserted Nodes 1", "RowUpdated Nodes 1"}));
    const std::optional<NodeT> node = dmGetNode(String("n1"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name, "Studio");
    EXPECT_EQ(node->platform, "macos");
    EXPECT_EQ(node->app_version, "0.2.0");
    EXPECT_EQ(node->first_seen_at, 100);
    EXPECT_EQ(node->last_seen_at, 500);
    EXPECT_EQ(dmGetNodeUuidByRowid(1), String("n1"));
    EXPECT_FALSE(dmGetNodeUuidByRowid(2));
    EXPECT_FALSE(dmGetNode(String("n2")));
}

TEST_F(Library, TouchingMovesLastSeenAndAnUnknownNodeChangesNothing) {
    ASSERT_TRUE(dmRegisterNode(NodeT{String("old"), String("A"), String("linux"), String("1"), 1, 10}));
    ASSERT_TRUE(dmRegisterNode(NodeT{String("new"), String("B"), String("linux"), String("1"), 2, 20}));
    ASSERT_TRUE(dmRegisterNode(NodeT{String("tie"), String("C"), String("linux"), String("1"), 3, 20}));
    delivered();
    // Touching a node that has no row counts as success, not as a failure.
    EXPECT_TRUE(dmTouchNode(String("nobody"), 99));
    EXPECT_EQ(delivered(), Events{});
    EXPECT_TRUE(dmTouchNode(String("old"), 30));
    EXPECT_EQ(delivered(), Events{"RowUpdated Nodes 1"});
    std::vector<std::string> order;
    for (const NodeT& node : dmListNodes())
        order.push_back(node.uuid.str());
    // The touch lifts "old" from 10 to 30, past the two at 20; of those, "new" was first seen at 2
    // and "tie" at 3.
    EXPECT_EQ(order, (std::vector<std::string>{"old", "new", "tie"}));  // latest first, ties by age
}

TEST_F(Library, OperationsOnAClosedLibraryFail) {
    // Each call reports the closed library in its own return type. The node list is merely empty,
    // which a caller cannot tell from a library without nodes.
    dbClose();
    EXPECT_FALSE(dmLibraryNodeUuid());
    EXPECT_EQ(dmBindLibrary(String("P"), String("a")), LibraryBinding::Failed);
    EXPECT_FALSE(dmSetSyncState(SyncState::On));
    EXPECT_FALSE(dmSetRelayConnected(true));
    EXPECT_FALSE(dmRegisterNode(NodeT{String("n1"), String("A"), String("linux"), String("1"), 1, 1}));
    EXPECT_FALSE(dmTouchNode(String("n1"), 1));
    EXPECT_TRUE(dmListNodes().empty());
}

}  // namespace
}  // namespace qz
