// The cards as the kernel's mount table has them, heard through the table itself: the file
// /proc/self/mountinfo reports a priority event after every mount and unmount, which a socket
// notifier on the main thread turns into a call. Linux has no event for a new volume label; a
// renamed card shows its new name at the next change of the table.
#pragma once

#include <QSocketNotifier>

#include <filesystem>
#include <functional>
#include <memory>

#include "model/card_watch.h"

namespace tambri {

class MountInfoSource : public MountTableSource {
public:
    explicit MountInfoSource(std::filesystem::path table = "/proc/self/mountinfo") : m_table(std::move(table)) {}
    ~MountInfoSource() override;
    // Opens the table and listens on it; when it cannot be opened, cards are found only at start.
    void watch(std::function<void()> changed) override;

private:
    std::filesystem::path m_table;
    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace tambri
