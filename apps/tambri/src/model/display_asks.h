// The register of asks for other devices' viewing copies: which photo was asked for and when, how
// long the devices are given, and a call once that time (and a second) has run out. One register,
// shared by the live page and the photo page.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "model/scheduler.h"

namespace tambri {

class DisplayAsks : public QObject {
    Q_OBJECT
public:
    explicit DisplayAsks(Scheduler& scheduler, QObject* parent = nullptr) : QObject(parent), m_scheduler(scheduler) {}

    double patience = 120;  // seconds

    // Records the ask, sends the display request, and calls expired once, patience + 1 s later.
    void ask(const std::string& uuid, std::function<void()> expired);
    // Sends the display request for a photo whose original is on this computer, once per photo:
    // the core makes the viewing copy from it, so no wait is recorded and no device is asked.
    void derive(const std::string& uuid);
    bool asked(const std::string& uuid) const { return m_started.count(uuid) != 0; }
    // Puts an ask on record as made at that moment, sending nothing (for a register set by hand).
    void record(const std::string& uuid, Scheduler::Clock::time_point at) { m_started[uuid] = at; }
    // Seconds since the recorded ask; none without one.
    std::optional<double> wait(const std::string& uuid, Scheduler::Clock::time_point now) const;
    // Drops every ask whose age has reached the patience.
    void forgetExpired();
    void forgetAll() { m_started.clear(); }

private:
    Scheduler& m_scheduler;
    std::map<std::string, Scheduler::Clock::time_point> m_started;
    std::set<std::string> m_derived;
};

}  // namespace tambri
