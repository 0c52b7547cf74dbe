// The development server of the tests: the loopback account server, started once per process.
#include "support/dev_server.h"

#include <cstdlib>

namespace tambri::test {

qz::test::AccountServer& devServer() {
    // Never destroyed: the core's sync threads may still reach it while the process ends.
    static qz::test::AccountServer* running = [] {
        auto* made = new qz::test::AccountServer();
        if (made->start())
            setenv("TAMBRI_DEV_SERVER", made->baseUrl().c_str(), 1);
        return made;
    }();
    return *running;
}

}  // namespace tambri::test
