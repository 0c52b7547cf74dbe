// The event recorder's decoding and bounded waits.
#include "support/event_recorder.h"

#include <thread>

#include "event/qzevent_message.h"
#include "support/wait_until.h"

namespace qz::test {

// The callback holds a bare pointer to this recorder, which must outlive whatever calls it.
std::function<void(const uint8_t*, size_t)> EventRecorder::callback() {
    return [this](const uint8_t* data, size_t size) { record(data, size); };
}

void EventRecorder::cCallback(void* context, const uint8_t* data, size_t size) {
    static_cast<EventRecorder*>(context)->record(data, size);
}

void EventRecorder::record(const uint8_t* data, size_t size) {
    // The delay is slept before the mutex is taken, so a slow host does not block tests that read
    // or wait.
    if (const std::chrono::milliseconds delay = m_delay; delay.count() > 0)
        std::this_thread::sleep_for(delay);
    const Event* event = eventFromMessage(data, size);
    {
        std::lock_guard lock(m_mutex);
        // Texts are copied into the record, a missing one as an empty string. A message that
        // cannot be decoded is counted and leaves no record.
        if (!event)
            ++m_invalid;
        else
            m_events.push_back({event->kind(), event->device(), event->request(), event->status(), event->rowid(),
                                event->table(), event->text() ? event->text()->str() : std::string(),
                                event->problem(), event->free_bytes(), event->waiting_kept(),
                                event->waiting_on_card(), event->kept() ? event->kept()->str() : std::string()});
    }
    m_changed.notify_all();
}

// Returns a copy, so a test can go through it while more events arrive.
std::vector<RecordedEvent> EventRecorder::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<RecordedEvent> EventRecorder::completionsOf(uint64_t request) const {
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& e : events())
        if (e.kind == EventKind::CompletedRequest && e.request == request)
            found.push_back(e);
    return found;
}

bool EventRecorder::waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& predicate,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The predicate runs with m_mutex held and must look only at the vector it is given: calling
    // events() or another locking method from it would deadlock. At the timeout it is tried once
    // more and its result returned.
    return m_changed.wait_for(lock, waitGuard(timeout), [&] { return predicate(m_events); });
}

// A completion recorded before the call counts too, so a request may finish before the wait
// begins.
bool EventRecorder::waitForCompletion(uint64_t request, std::chrono::milliseconds timeout) const {
    return waitFor(
        [request](const std::vector<RecordedEvent>& events) {
            for (const RecordedEvent& e : events)
                if (e.kind == EventKind::CompletedRequest && e.request == request)
                    return true;
            return false;
        },
        timeout);
}

// The count of undecodable messages is kept.
void EventRecorder::clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

int EventRecorder::invalidCount() const {
    std::lock_guard lock(m_mutex);
    return m_invalid;
}

}  // namespace qz::test
