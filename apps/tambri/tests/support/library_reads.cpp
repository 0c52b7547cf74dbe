// A read-only connection per read, as another process would read the library.
#include "support/library_reads.h"

#include <sqlite3.h>

#include <chrono>

#include "qzlib.h"
#include "support/library_text.h"
#include "support/wait_until.h"

namespace tambri::test {

std::string firstText(const std::string& database, const std::string& sql) { return qz::test::firstText(database, sql); }

bool writeLibrary(const std::string& database, const std::string& sql) {
    sqlite3* db = nullptr;
    bool written = sqlite3_open(database.c_str(), &db) == SQLITE_OK;
    if (written) {
        // The core writes to the same library and may hold its lock, so SQLite retries for up to
        // 5000 ms before it reports busy.
        sqlite3_busy_timeout(db, 5000);
        written = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Also runs after a failed open, because sqlite3_open can hand back a handle even then and it
    // has to be released; closing a null handle does nothing.
    sqlite3_close(db);
    return written;
}

bool pumpUntil(const std::function<bool()>& done) {
    return qz::test::waitUntil(done, qz::test::kWaitGuard, [] { qzUpdate(5); });
}

}  // namespace tambri::test
