// The log capture: the core's log with an in-memory sink.
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qz::test {

// Collects the lines the log hands to its sink under a mutex that the readers take too. The sink
// holds a pointer to this object, so the destructor closes the log before the members go.
LogCapture::LogCapture() {
    EXPECT_TRUE(logOpen(String(), [this](QzLogLevel level, int64_t, int32_t, const char* text) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({level, text});
    }));
}

LogCapture::~LogCapture() { logClose(); }

std::vector<LoggedLine> LogCapture::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

size_t LogCapture::count(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    size_t found = 0;
    // A line counts once, however often it holds the text.
    for (const LoggedLine& line : m_lines)
        found += (std::string("[") + logLevelName(line.level) + "] " + line.text).find(text) != std::string::npos;
    return found;
}

}  // namespace qz::test
