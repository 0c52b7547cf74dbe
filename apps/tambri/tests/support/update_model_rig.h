// An UpdatesModel over the test release server, started as a copy signed for release: its running
// tree holds a manifest signed with the test's key.
#pragma once

#include <memory>

#include "support/release_server.h"
#include "update/updates_model.h"

namespace tambri::test {

// Writes a signed "tambri.manifest" into the trust's running tree.
void signRunningTree(const ReleaseServer& releases);
// A model over `releases`, started; returns once the first check has ended (or 20 s passed).
std::unique_ptr<UpdatesModel> startedModel(const ReleaseServer& releases);
// Turns the event loop until the model leaves `checking`; false when it does not.
bool checkEnds(const UpdatesModel& model);
// Turns the event loop until no download runs.
bool downloadEnds(const UpdatesModel& model);

}  // namespace tambri::test
