// The guard in front of the TOML parser of profile files. toml++ 3.3 misbehaves on some text beyond
// ASCII (it reaches branches it marks unreachable, or fails its own assertions); a file holding
// such text is refused before the parser sees it. Valid TOML 1.0 is never refused for it unless it
// holds one of the few code points the parser's whitespace test cannot take.
#pragma once

#include <string_view>

namespace qz {

// True when the parser would mishandle the text: it holds a code point of the ranges the parser's
// whitespace test breaks on (anywhere: the test also runs inside multi-line strings), or any
// character beyond ASCII outside strings and comments (where TOML 1.0 allows none).
bool ptpTomlWouldMisread(std::string_view text);

}  // namespace qz
