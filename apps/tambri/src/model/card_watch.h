// Watching the computer's volumes for memory cards: a source that lists the cards and says when the
// mount table changed, and the watcher that lists them on its one worker thread and hands each
// listing back to the main thread. The watcher joins its thread when it goes; a listing that
// finishes after that is dropped, never delivered to a model that is gone.
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/mounted_cards.h"

namespace tambri {

// Where the cards come from: the kernel's mount table in the program, a fake in the tests.
class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // The cards mounted now, in mount order; empty when nothing can be read. Runs on the watcher's
    // worker thread.
    virtual std::vector<MountedCard> cards() = 0;
    // Main thread, once: changed() runs on the main thread after every change of the mount table
    // (a mount, an unmount; a new label shows at the next change) for as long as the source lives.
    virtual void watch(std::function<void()> changed) = 0;
};

// The cards read from /proc/self/mountinfo and sysfs (MountedCard::all); it never calls back, so a
// host that can hear the mount table (the shell) brings its own source.
class MountTableSource : public VolumeSource {
public:
    std::vector<MountedCard> cards() override { return MountedCard::all(); }
    void watch(std::function<void()>) override {}
};

class CardWatcher : public QObject {
    Q_OBJECT
public:
    // found runs on the main thread with each listing; the source is listed on the worker thread.
    CardWatcher(std::unique_ptr<VolumeSource> source, std::function<void(std::vector<MountedCard>)> found,
                QObject* parent = nullptr);
    ~CardWatcher() override;

    // Starts hearing the source's changes; each change asks for a listing.
    void watch();
    // Asks for one listing. Asks that come while one runs make one more listing after it.
    void look();

private:
    void work();
    void deliver(std::vector<MountedCard> cards);

    std::unique_ptr<VolumeSource> m_source;
    std::function<void(std::vector<MountedCard>)> m_found;
    std::mutex m_lock;  // guards m_wanted and m_stopping
    std::condition_variable m_wake;
    bool m_wanted = false;
    bool m_stopping = false;
    std::thread m_worker;
};

}  // namespace tambri
