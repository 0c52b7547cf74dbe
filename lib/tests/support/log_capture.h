// Opens the core's log with a sink that keeps every line, and closes it again at the end of scope.
#pragma once

#include <string>
#include <vector>

#include "core/qzcore_log.h"

namespace qz::test {

struct LoggedLine {
    QzLogLevel level;
    std::string text;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LoggedLine>& lines() const { return m_lines; }
    // How many lines hold the text.
    size_t count(const std::string& text) const;

private:
    std::vector<LoggedLine> m_lines;
};

}  // namespace qz::test
