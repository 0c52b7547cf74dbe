// The log capture: the core's log with an in-memory sink.
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qz::test {

LogCapture::LogCapture() {
    EXPECT_TRUE(logOpen(String(), [this](QzLogLevel level, int64_t, int32_t, const char* text) {
        m_lines.push_back({level, text});
    }));
}

LogCapture::~LogCapture() { logClose(); }

size_t LogCapture::count(const std::string& text) const {
    size_t found = 0;
    for (const LoggedLine& line : m_lines)
        found += line.text.find(text) != std::string::npos ? 1 : 0;
    return found;
}

}  // namespace qz::test
