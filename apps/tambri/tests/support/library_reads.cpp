// A read-only connection per read, as another process would read the library.
#include "support/library_reads.h"

#include <sqlite3.h>

#include <chrono>

#include "qzlib.h"
#include "support/library_text.h"

namespace tambri::test {

std::string firstText(const std::string& database, const std::string& sql) { return qz::test::firstText(database, sql); }

bool writeLibrary(const std::string& database, const std::string& sql) {
    sqlite3* db = nullptr;
    bool written = sqlite3_open(database.c_str(), &db) == SQLITE_OK;
    if (written) {
        sqlite3_busy_timeout(db, 5000);
        written = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    return written;
}

bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        qzUpdate(5);
    }
    return true;
}

}  // namespace tambri::test
