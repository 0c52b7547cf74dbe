// The loopback account server as the development server: one per process, started at the first
// ask, its address put in TAMBRI_DEV_SERVER for the core. The core reads that variable once, so the
// first ask must come before the core opens.
#pragma once

#include "support/account_server.h"

namespace tambri::test {

// The process's development server, started once whichever thread or test asks first; it lives
// until the process ends. When it could not start, `running()` is false and the variable is unset.
qz::test::AccountServer& devServer();

}  // namespace tambri::test
