// The card watcher's worker: one thread that lists the cards whenever a look was asked for, and a
// queued call back to the main thread, guarded so that a watcher already gone hears nothing.
#include "model/card_watch.h"

#include <QMetaObject>
#include <QPointer>

namespace tambri {

CardWatcher::CardWatcher(std::unique_ptr<VolumeSource> source, std::function<void(std::vector<MountedCard>)> found,
                         QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_found(std::move(found)) {
    m_worker = std::thread([this] { work(); });
}

CardWatcher::~CardWatcher() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_worker.join();  // a listing under way ends first: it only reads the file system
}

void CardWatcher::watch() {
    const QPointer<CardWatcher> self(this);
    m_source->watch([self] {
        if (self)
            self->look();
    });
}

void CardWatcher::look() {
    {
        std::lock_guard lock(m_lock);
        m_wanted = true;
    }
    m_wake.notify_one();
}

void CardWatcher::work() {
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_wanted || m_stopping; });
            if (m_stopping)
                return;
            m_wanted = false;
        }
        std::vector<MountedCard> cards = m_source->cards();
        const QPointer<CardWatcher> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, cards = std::move(cards)]() mutable {
                if (self)
                    self->deliver(std::move(cards));
            },
            Qt::QueuedConnection);
    }
}

void CardWatcher::deliver(std::vector<MountedCard> cards) { m_found(std::move(cards)); }

}  // namespace tambri
