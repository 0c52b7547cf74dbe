// Asks recorded by time; the expiry rides on the scheduler and drops with the register.
#include "model/display_asks.h"

#include <cstdint>

#include "link/commands.h"

namespace tambri {

// A repeated ask for the same photo overwrites its time, so its wait counts from the latest one.
void DisplayAsks::ask(const std::string& uuid, std::function<void()> expired) {
    m_started[uuid] = m_scheduler.now();
    Commands::requestDisplay(uuid, static_cast<int64_t>(patience));
    // With patience 120 the call falls due at 121 s, when the ask's age has already met the >= 120
    // test of forgetExpired().
    m_scheduler.after(std::chrono::duration<double>(patience + 1), this, std::move(expired));
}

void DisplayAsks::derive(const std::string& uuid) {
    // Neither forgetAll() nor forgetExpired() touches m_derived, so a uuid sent once is not sent
    // again by this register.
    if (m_derived.insert(uuid).second)
        Commands::requestDisplay(uuid, static_cast<int64_t>(patience));
}

std::optional<double> DisplayAsks::wait(const std::string& uuid, Scheduler::Clock::time_point now) const {
    const auto found = m_started.find(uuid);
    if (found == m_started.end())
        return std::nullopt;
    return std::chrono::duration<double>(now - found->second).count();
}

void DisplayAsks::forgetExpired() {
    const Scheduler::Clock::time_point now = m_scheduler.now();
    std::erase_if(m_started, [&](const auto& entry) {
        return std::chrono::duration<double>(now - entry.second).count() >= patience;
    });
}

}  // namespace tambri
