// The import side's requests on their way to the core, as the tests see them: each kept as a line
// of what it asks, passed on to the core, dropped, or refused (answered 0) by kind. Only one
// recorder is installed at a time; it puts the core's sender back when it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/event_bridge.h"

namespace tambri::test {

struct SentRequest {
    std::string op;  // "ScanFiles", "ImportFiles", "OpenSession", ...
    uint32_t device = 0;
    std::string source;                // or the session's name, or the uuid made current
    std::vector<std::string> keys;     // keys, or handles in decimal
    bool card = false;
    bool restore = false;
    bool reference = false;
    std::string session;
    uint64_t id = 0;  // what the sender answered: 0 refused
};

class ImportRequests {
public:
    ImportRequests();
    ~ImportRequests();

    // Requests of these kinds answer 0 and never reach the core.
    std::set<std::string> refused;
    // Requests of these kinds never reach the core; each answers an id the core never completes.
    std::set<std::string> dropped;
    // Runs after a request of this kind was sent, with the id the core answered; its result is
    // what the caller gets.
    std::map<std::string, std::function<uint64_t(uint64_t)>> after;

    const std::vector<SentRequest>& sent() const { return m_sent; }
    std::vector<SentRequest> of(const std::string& op) const;
    size_t count(const std::string& op) const { return of(op).size(); }
    void clear() { m_sent.clear(); }

private:
    static uint64_t send(const void* bytes, size_t size);
    uint64_t take(const void* bytes, size_t size);

    std::vector<SentRequest> m_sent;
    RequestSender m_previous = nullptr;
};

}  // namespace tambri::test
