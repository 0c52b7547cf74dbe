// The stage follows the newest frame until the user holds another; while held, each load counts
// the frames that came in ahead of the previous newest.
#include "model/live_model.h"
#include "model/preview_facts.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>

#include "model/formats.h"
#include "model/row_items.h"

namespace tambri {

namespace {

// Both limits are read by activity(): a wait of 14 seconds is "loading", 15 up to just under 21 is
// "slow", and from 21 on the line stops mentioning the wait.
constexpr double kSlowAfterSeconds = 15;
constexpr double kGiveUpTextAfterSeconds = 21;

}  // namespace

LiveModel::LiveModel(DisplayAsks& asks, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_asks(asks), m_scheduler(scheduler) {}

// Like the two setters below, it emits only on a real change, so load() can call them on each
// refresh without waking the views for nothing.
void LiveModel::setFollowing(bool following) {
    if (m_following == following)
        return;
    m_following = following;
    emit followingChanged();
}

void LiveModel::setPresented(std::optional<std::string> uuid) {
    if (m_presented == uuid)
        return;
    m_presented = std::move(uuid);
    emit presentedChanged();
}

void LiveModel::setNewCaptures(int count) {
    if (m_newCaptures == count)
        return;
    m_newCaptures = count;
    emit newCapturesChanged();
}

// The order matters: new captures are counted against the previous m_newest, then m_frames is
// replaced, and only then is the held frame looked up, since presentedFrame() searches m_frames.
// The ask for the viewing copy comes last, when the stage is settled.
void LiveModel::load(const std::vector<LiveFrame>& frames, const std::vector<LiveDevice>& devices, bool paired,
                     int kept) {
    // A negative kept counts as 0, and the copy below stops at the end of a shorter list.
    const size_t keep = static_cast<size_t>(std::max(0, kept));
    const std::vector<LiveFrame> keptFrames(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(keep, frames.size())));
    if (devices != m_devices) {
        m_devices = devices;
        emit devicesChanged();
    }
    if (paired != m_paired) {
        m_paired = paired;
        emit pairedChanged();
    }
    if (!keptFrames.empty()) {
        const std::string& first = keptFrames.front().uuid;
        // The first frame ever seen only sets the mark; nothing is counted as new. An empty
        // refresh leaves the mark as it was.
        if (!m_newest) {
            m_newest = first;
        } else if (first != *m_newest) {
            if (!m_following) {
                const auto old = std::find_if(keptFrames.begin(), keptFrames.end(),
                                              [&](const LiveFrame& frame) { return frame.uuid == *m_newest; });
                // Frames are newest first, so the old newest frame's index is the number that came
                // in ahead of it: with C the newest before and E, D, C now, 2 is added. If it is
                // no longer among the kept frames, the search ends at end() and the whole kept
                // list is added.
                setNewCaptures(m_newCaptures + static_cast<int>(old - keptFrames.begin()));
            }
            m_newest = first;
        }
    }
    if (keptFrames != m_frames) {
        m_frames = keptFrames;
        emit framesChanged();
    }
    // A held frame that has dropped out of the kept list cannot stay on the stage, so the model
    // goes back to following and the count starts over.
    if (!m_following && (!m_presented || !presentedFrame())) {
        setFollowing(true);
        setNewCaptures(0);
    }
    if (m_following)
        setPresented(m_frames.empty() ? std::nullopt : std::optional(m_frames.front().uuid));
    askForDisplay(presentedFrame());
}

void LiveModel::present(const std::string& uuid) {
    setPresented(uuid);
    // Picking the newest frame by hand resumes following; any other uuid holds the stage, and
    // load() then counts new captures.
    setFollowing(!m_frames.empty() && m_frames.front().uuid == uuid);
    if (m_following)
        setNewCaptures(0);
    askForDisplay(presentedFrame());
}

void LiveModel::step(bool towardsNewest) {
    const auto at = std::find_if(m_frames.begin(), m_frames.end(),
                                 [&](const LiveFrame& frame) { return m_presented && frame.uuid == *m_presented; });
    // With nothing on the stage, or a frame no longer listed, a step in either direction goes to
    // the newest frame.
    if (at == m_frames.end()) {
        if (!m_frames.empty())
            present(m_frames.front().uuid);
        return;
    }
    const std::ptrdiff_t index = at - m_frames.begin();
    // Index 0 is the newest frame, so towards the newest means a smaller index. The range check
    // below stops at both ends instead of wrapping round.
    const std::ptrdiff_t target = towardsNewest ? index - 1 : index + 1;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(m_frames.size()))
        return;
    present(m_frames[static_cast<size_t>(target)].uuid);
}

void LiveModel::showLatest() {
    setFollowing(true);
    setNewCaptures(0);
    setPresented(m_frames.empty() ? std::nullopt : std::optional(m_frames.front().uuid));
    askForDisplay(presentedFrame());
}

// Called after each load and each change of stage, so it has to bear being repeated for the same
// frame. Nothing is asked when there is no frame, its viewing copy is already here, or it is away.
void LiveModel::askForDisplay(const std::optional<LiveFrame>& frame) {
    if (!frame || frame->displayHere() || frame->away())
        return;
    if (frame->originalHere()) {  // made from the original here: nothing to ask other devices for
        m_asks.derive(frame->uuid);
        return;
    }
    // A repeat for the same frame is dropped while m_asks still reports it as asked; once that
    // ends, the next call asks again.
    if (m_stageAsked == frame->uuid && m_asks.asked(frame->uuid))
        return;
    m_stageAsked = frame->uuid;
    // The callback may run after this model is destroyed; QPointer turns null then, so the signal
    // is not emitted on a dead object.
    QPointer<LiveModel> self(this);
    m_asks.ask(frame->uuid, [self] {
        if (self)
            emit self->changed();
    });
}

QVariantList LiveModel::frameList() const { return itemsOf<LiveFrameItem>(m_frames); }

QVariantList LiveModel::deviceList() const {
    QVariantList list;
    for (const LiveDevice& device : m_devices)
        list.push_back(QVariantMap{{"name", QString::fromStdString(device.name)},
                                   {"reportsCameras", device.reportsCameras},
                                   {"cameras", QString::fromStdString(device.cameras)}});
    return list;
}

QVariant LiveModel::presentedItem() const {
    const std::optional<LiveFrame> frame = presentedFrame();
    return frame ? QVariant::fromValue(LiveFrameItem{*frame}) : QVariant();
}

QVariantMap LiveModel::presentedFacts() const {
    const std::optional<LiveFrame> frame = presentedFrame();
    if (!frame)
        return {};
    return previewFactsMap(previewFactsOf(*frame));
}

QStringList LiveModel::stripOrderList() const {
    QStringList list;
    for (const std::string& uuid : stripOrder())
        list << QString::fromStdString(uuid);
    return list;
}

double LiveModel::waitSeconds(const QString& uuid) const {
    return m_asks.wait(uuid.toStdString(), m_scheduler.now()).value_or(-1);
}

QString LiveModel::activityNow() const {
    // The scheduler's clock measures waits, while the age of the last capture needs wall time;
    // milliseconds times 1000 give the microseconds activity() takes.
    return QString::fromStdString(activity(m_scheduler.now(), QDateTime::currentMSecsSinceEpoch() * 1000));
}

std::optional<LiveFrame> LiveModel::presentedFrame() const {
    if (!m_presented)
        return std::nullopt;
    for (const LiveFrame& frame : m_frames)
        if (frame.uuid == *m_presented)
            return frame;
    return std::nullopt;
}

std::optional<LiveFrame> LiveModel::newestFrame() const {
    return m_frames.empty() ? std::nullopt : std::optional(m_frames.front());
}

std::vector<std::string> LiveModel::stripOrder() const {
    std::vector<std::string> order;
    for (auto frame = m_frames.rbegin(); frame != m_frames.rend(); ++frame)
        order.push_back(frame->uuid);
    return order;
}

std::optional<double> LiveModel::displayWait(const std::optional<LiveFrame>& frame,
                                             Scheduler::Clock::time_point now) const {
    // A frame whose original is here has no wait, matching askForDisplay(), which derives its copy
    // locally instead of asking for it.
    if (!frame || frame->displayHere() || frame->originalHere())
        return std::nullopt;
    return m_asks.wait(frame->uuid, now);
}

// The first text that applies wins: uncounted new captures, then the staged frame's wait when
// paired, then the age of the newest frame, whichever frame is on the stage.
std::string LiveModel::activity(Scheduler::Clock::time_point now, int64_t nowMicros) const {
    if (m_newCaptures == 1)
        return "1 new capture";
    if (m_newCaptures >= 2)
        return std::to_string(m_newCaptures) + " new captures";
    if (m_paired) {
        if (const std::optional<double> wait = displayWait(presentedFrame(), now)) {
            if (*wait < kSlowAfterSeconds)
                return "loading full size…";
            if (*wait < kGiveUpTextAfterSeconds)
                return "full size is slow — still trying";
        }
    }
    // Reached also when a wait has passed the upper limit. A capture time of 0 or less counts as
    // unknown and gives the waiting text.
    if (const std::optional<LiveFrame> newest = newestFrame(); newest && newest->capturedAt >= 1)
        return "last capture " + Formats::ago(newest->capturedAt, nowMicros);
    return "waiting for a capture";
}

}  // namespace tambri
