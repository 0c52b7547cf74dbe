// The library's schema as its ordered list of migrations, and the table ids that row events of
// the library's tables carry.
#pragma once

#include <span>
#include <string_view>

#include "db/qzdb_context.h"

namespace qz {

// The 50 migrations, versions 1 to 50 in ascending order.
std::span<const DbMigration> dmMigrations();

// The table id of a table name: exact, case-sensitive; TableId::None for every other name.
TableId dmTableIdLookup(std::string_view table);

}  // namespace qz
