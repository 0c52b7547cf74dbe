// The capturing log sink.
#include "support/log_capture.h"

namespace qz::test {

LogCapture::LogCapture() {
    logOpen(String(), [this](QzLogLevel level, int64_t, int32_t, const char* text) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::string("[") + logLevelName(level) + "] " + text);
    });
}

LogCapture::~LogCapture() { logClose(); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

int LogCapture::count(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const std::string& line : m_lines)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

}  // namespace qz::test
