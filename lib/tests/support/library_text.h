// Reading the library a core writes, as another process would: one read-only connection per read.
#pragma once

#include <filesystem>
#include <string>

namespace qz::test {

// Column 0 of the query's first row as text; "" when there is none or the query failed.
std::string firstText(const std::filesystem::path& library, const std::string& sql);

}  // namespace qz::test
