// Reading one profile file (TOML) into a profile layer. Unknown keys are ignored and a value of the
// wrong type counts as absent; a file is refused only when it does not parse, an entry lacks a
// valid code, or an operation names an unknown data phase. Logs nothing and never throws.
#pragma once

#include <optional>
#include <set>
#include <string_view>

#include "core/qzcore_string.h"
#include "ptp/qzptp_profile.h"

namespace qz {

struct PtpTextLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};

// The texts of one load, shared by all its files so that equal names are one shared String.
using PtpTextPool = std::set<String, PtpTextLess>;

// The layer the whole file describes; no value when the file is refused. Files are refused also
// when they hold text the TOML parser mishandles (ptpTomlWouldMisread); profile files are ASCII.
std::optional<PtpProfileLayer> ptpLoadProfileLayer(std::string_view text, PtpTextPool& pool);

}  // namespace qz
