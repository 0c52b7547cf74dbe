// Reading the library the core writes, as a test checks it (and seeding what only a camera body
// or the server writes), and waiting for the core's work.
#pragma once

#include <functional>
#include <string>

namespace tambri::test {

// Column 0 of the first row of the SQL, read-only; "" when there is none.
std::string firstText(const std::string& database, const std::string& sql);
// Runs SQL on the library with a connection of its own, as only a test writes beside the core;
// false when it failed.
bool writeLibrary(const std::string& database, const std::string& sql);
// Runs the core's main-thread work until done() holds; false after the guard of qz::test::waitUntil.
bool pumpUntil(const std::function<bool()>& done);

}  // namespace tambri::test
