// Sync's requests from intake while server sync is not running: each answers false, and only the
// resync says why.
#include <gtest/gtest.h>

#include "support/dm_fixture.h"
#include "sync/qzsync_requests.h"

namespace qz {
namespace {

class SyncRequests : public test::DmTest {};

TEST_F(SyncRequests, NothingIsDoneWhileSyncIsNotRunning) {
    EXPECT_FALSE(syncResyncAll());
    EXPECT_EQ(log.count("[WARNING] qzsync: resync requested but sync is not running"), 1u);
    EXPECT_FALSE(syncRequestDisplay(String("p"), 0));
    EXPECT_FALSE(syncRequestDisplay(String(), 30));
    EXPECT_FALSE(syncCheckHolders(String("p")));
    EXPECT_FALSE(syncCheckHolders(String()));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM holder_checks"), 0);  // no question recorded
    EXPECT_EQ(log.count("qzsync: "), 1u);
}

}  // namespace
}  // namespace qz
