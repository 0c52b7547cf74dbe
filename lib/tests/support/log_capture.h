// Opens the core's log with a sink that keeps every line, for tests that check log texts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/qzcore_log.h"

namespace qz::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    // How many lines contain the text.
    int count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace qz::test
