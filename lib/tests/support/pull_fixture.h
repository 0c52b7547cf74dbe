// A real library and photo folder with the camera component open and one camera registered, beside
// the loopback account server and an HTTP client: where the pull side's tests run.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/account_server.h"
#include "support/dm_fixture.h"
#include "sync/qzsync_http.h"

namespace qz::test {

class PullStoreTest : public DmTest {
protected:
    static constexpr const char* kAccount = "account-1";

    void SetUp() override;
    void TearDown() override;

    String folder() const { return String(photos.string()); }
    std::string base() const { return server.baseUrl(); }

    AccountServer server;
    // Stalls long against a loaded machine's pauses, so that only a server that stalls on purpose
    // is cut; a test of such a server makes a client of its own with short ones.
    std::unique_ptr<HttpClient> client = makeHttpClient({20'000, 20'000});
    std::string token;  // this device's, of kAccount
    std::filesystem::path photos;
    String camera;
};

}  // namespace qz::test
