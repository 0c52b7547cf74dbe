// Opens the core's log with a sink that keeps every line, and closes it again at the end of scope.
// Safe to read while other threads log.
#pragma once

#include <mutex>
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

    std::vector<LoggedLine> lines() const;
    // How many lines hold the text, matched against "[LEVEL] text".
    size_t count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }

private:
    mutable std::mutex m_mutex;
    std::vector<LoggedLine> m_lines;
};

}  // namespace qz::test
