// The Transfers page's re-read: counts by state from one query, a page of photos from another.
#include "model/transfers_model.h"

#include <set>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/formats.h"
#include "model/preview_facts.h"
#include "model/row_items.h"

namespace tambri {

namespace {

constexpr double kShortestSampleGap = 0.25;  // seconds
// Counted from 0: where a row of the page query holds the number of matches. reread looks for it
// in the first row only.
constexpr size_t kMatchColumn = 35;

}  // namespace

// The first call only sets the baseline, as one value gives no rate. A counter that goes from
// 1,000,000 to 3,000,000 in half a second then gives 4,000,000 per second.
void RateSample::fold(int64_t value, Scheduler::Clock::time_point now) {
    if (moved && at) {
        const double elapsed = std::chrono::duration<double>(now - *at).count();
        // The baseline stays as it was, so growth seen in a call that comes too soon is counted by
        // the next one that is late enough.
        if (elapsed < kShortestSampleGap)
            return;
        const int64_t increase = value - *moved;
        moved = value;
        at = now;
        // A counter that stood still or went back clears the rate, yet its value is already the
        // new baseline, so growth is measured from there next time.
        rate = increase < 1 ? std::nullopt : std::optional(static_cast<double>(increase) / elapsed);
        return;
    }
    moved = value;
    at = now;
}

// The order's name as the page query takes it, in reread's first argument. A value outside the
// enum falls back to latest.
const char* TransfersModel::queryKey(Order order) {
    switch (order) {
    case Order::latest: return "latest";
    case Order::oldest: return "oldest";
    case Order::largest: return "largest";
    case Order::state: return "state";
    }
    return "latest";
}

TransfersModel::TransfersModel(Scheduler& scheduler, QObject* parent)
    : FilteredPage(scheduler, transfersContradict, parent), m_clock(scheduler), m_focus(new PreviewFocus(this)) {
    // countText and nothingMatches have countsChanged as their notify signal, so passing on these
    // two signals makes their texts follow the filter even when a re-read brings the same numbers.
    connect(this, &FilteredPage::pillsChanged, this, &TransfersModel::countsChanged);
    connect(this, &FilteredPage::needleChanged, this, &TransfersModel::countsChanged);
}

void TransfersModel::load(const ActivityStatus& status) {
    if (!(status == m_status)) {
        m_status = status;
        emit statusChanged();
    }
    const Scheduler::Clock::time_point now = m_clock.now();
    m_downSample.fold(status.downMoved, now);
    m_upSample.fold(status.upMoved, now);
    // The samples hold the working rates, m_downRate and m_upRate the published ones. A refresh
    // too soon for a new sample leaves them equal and emits nothing; a change in either emits one
    // signal for both.
    if (m_downSample.rate != m_downRate || m_upSample.rate != m_upRate) {
        m_downRate = m_downSample.rate;
        m_upRate = m_upSample.rate;
        emit ratesChanged();
    }
    reread();
}

// Runs two queries: the first takes no arguments and feeds the counts and flags, the second takes
// the order, pills and words and feeds the list. Each fails on its own, so new counts can stand
// beside an older page. Values are compared before they are replaced, so a re-read that finds
// nothing new emits none of the signals here.
void TransfersModel::reread() {
    if (const std::optional<std::vector<Row>> states = query("transfer_states", {})) {
        std::map<ActivityState, int64_t> inState;
        int64_t listed = 0;
        bool retriable = false;
        bool stoppable = false;
        bool finished = false;
        for (const Row& row : *states) {
            const Columns c(row);
            // A state that cannot be read counts as waiting, and so makes the list both retriable
            // and stoppable.
            const ActivityState state = activityStateFromRaw(c.text(0)).value_or(ActivityState::waiting);
            const int64_t count = c.number(2);
            const std::string& direction = c.text(1);
            // Added up, not assigned, because rows also differ by direction: 3 failed downloads
            // and 2 failed uploads make 5 failed.
            inState[state] += count;
            listed += count;
            // The direction decides what a failure means: a failed download can be asked for
            // again, while a failed upload counts below as finished.
            retriable = retriable || state == ActivityState::waiting ||
                        (state == ActivityState::failed && direction == "down");
            stoppable = stoppable || state == ActivityState::downloading || state == ActivityState::queued ||
                        state == ActivityState::waiting;
            finished = finished || state == ActivityState::stopped || state == ActivityState::rest ||
                       (state == ActivityState::failed && direction == "up");
        }
        if (inState != m_inState) {
            m_inState = std::move(inState);
            emit inStateChanged();
        }
        if (listed != m_listed) {
            m_listed = listed;
            emit listedChanged();
            emit countsChanged();
        }
        if (retriable != m_hasRetriable || stoppable != m_hasStoppable || finished != m_hasFinished) {
            m_hasRetriable = retriable;
            m_hasStoppable = stoppable;
            m_hasFinished = finished;
            emit flagsChanged();
        }
    }
    std::vector<std::string> states;
    for (const Pill& pill : pills())
        if (pill.kind == Pill::Kind::state)
            states.emplace_back(rawValueOf(kActivityStateTexts, pill.state));
    const std::vector<std::string> words = wordsToRead();
    const std::optional<std::vector<Row>> page =
        query("transfer_page", {queryKey(m_order), jsonArray(states), jsonArray(words)});
    if (!page)
        return;  // a busy moment: keep what is shown
    std::vector<Activity> shown;
    for (const Row& row : *page)
        shown.push_back(Activity::fromRow(row));
    // An empty page, or a first row too short to have the column, means 0 matches. The number can
    // be larger than the page, which is when countText says "the first".
    const int64_t matched =
        !page->empty() && page->front().size() > kMatchColumn ? readNumber(page->front()[kMatchColumn]) : 0;
    if (shown != m_shown) {
        m_shown = std::move(shown);
        emit shownChanged();
        emit countsChanged();
    }
    if (matched != m_matched) {
        m_matched = matched;
        emit matchedChanged();
        emit countsChanged();
    }
    // Comes after m_shown is replaced, so the focus is given the uuids of the page now listed. It
    // runs after each successful page read, whether or not the list changed.
    std::set<std::string> uuids;
    for (const Activity& activity : m_shown)
        uuids.insert(activity.uuid);
    m_focus->keepOnly(uuids);
}

// Re-reads even when the order is the same, so choosing the current order again refreshes the
// page.
void TransfersModel::setOrder(Order order) {
    if (order != m_order) {
        m_order = order;
        emit orderChanged();
    }
    reread();
}

// Passes the uuids as a vector in the order shown, not as the sorted set reread uses, because a
// step depends on which row follows which.
void TransfersModel::step(int dy) {
    std::vector<std::string> uuids;
    for (const Activity& activity : m_shown)
        uuids.push_back(activity.uuid);
    m_focus->step(dy, uuids);
}

// Takes the photos from a query of its own, without pills or words, and not from m_shown, so
// neither the filter nor the end of the page limits what is retried.
void TransfersModel::retryAll() {
    const std::optional<std::vector<Row>> rows = query("transfer_retriable", {});
    if (!rows)
        return;
    for (const Row& row : *rows) {
        const std::string uuid = row.empty() ? std::string() : row[0];
        // The uuid is captured by value, so the request does not depend on the row still being
        // there when it runs.
        follow([uuid] { return Commands::requestOriginal(uuid); }, RefusedChange::What::retry);
    }
}

// The cut-off page is tested first, so a narrowed list that does not fit also reads "the first 50
// of 80 photos". When all matches are shown, a filter sets them against the whole list, and
// without one the whole list's count stands alone.
std::string TransfersModel::countText() const {
    const int64_t shown = static_cast<int64_t>(m_shown.size());
    if (shown < m_matched)
        return "the first " + Formats::grouped(shown) + " of " + Formats::grouped(m_matched) + " photos";
    if (narrowed())
        return Formats::grouped(m_matched) + " of " + photoCount(m_listed);
    return photoCount(m_listed);
}

QVariantList TransfersModel::shownItems() const { return itemsOf<ActivityItem>(m_shown); }

QStringList TransfersModel::shownUuidList() const {
    QStringList uuids;
    for (const Activity& activity : m_shown)
        uuids.push_back(QString::fromStdString(activity.uuid));
    return uuids;
}

// The keys of a QVariantMap are strings, so the number is written as text, "0" for the first value
// of an enum counted from 0. A state with no row in the last count has no entry, so a reader must
// take a missing key as none.
QVariantMap TransfersModel::inStateMap() const {
    QVariantMap counts;
    for (const auto& [state, count] : m_inState)
        counts.insert(QString::number(static_cast<int>(state)), qlonglong(count));
    return counts;
}

QVariantMap TransfersModel::statusMap() const {
    const ActivityStatus& s = m_status;
    // int64_t is a plain long on some platforms, which matches no QVariant constructor exactly;
    // the cast to qlonglong keeps the call from being ambiguous.
    const auto number = [](int64_t value) { return QVariant(qlonglong(value)); };
    return {{"downActive", number(s.downActive)},         {"downQueued", number(s.downQueued)},
            {"downDone", number(s.downDone)},             {"downDoneBytes", number(s.downDoneBytes)},
            {"downFlightDone", number(s.downFlightDone)}, {"downFlightTotal", number(s.downFlightTotal)},
            {"upActive", number(s.upActive)},             {"upDone", number(s.upDone)},
            {"upFlightDone", number(s.upFlightDone)},     {"upFlightTotal", number(s.upFlightTotal)},
            {"waiting", number(s.waiting)},               {"failed", number(s.failed)},
            {"notUploaded", number(s.notUploaded)},       {"todayFiles", number(s.todayFiles)},
            {"todayBytes", number(s.todayBytes)},         {"lastFinishedAt", number(s.lastFinishedAt)},
            {"syncState", static_cast<int>(s.syncState)}, {"connected", s.connected}, {"serverInTrouble", s.serverInTrouble}};
}

void TransfersModel::retry(const QString& uuid) {
    if (!uuid.isEmpty())
        follow([photo = uuid.toStdString()] { return Commands::requestOriginal(photo); }, RefusedChange::What::retry);
}

void TransfersModel::stop(const QString& uuid) {
    if (!uuid.isEmpty())
        follow([photo = uuid.toStdString()] { return Commands::stopTransfer(photo); }, RefusedChange::What::stop);
}

// The empty uuid stands for every transfer, which is why stop turns one away before it gets this
// far.
void TransfersModel::stopAll() {
    follow([] { return Commands::stopTransfer(std::string()); }, RefusedChange::What::stopAll);
}

void TransfersModel::clearHistory() { follow(tambriClearTransferHistory, RefusedChange::What::clearing); }

QVariantMap TransfersModel::previewFacts(const QString& uuid) const { return previewFactsIn(m_shown, uuid); }

namespace {

// A missing count converts to 0. A missing rate defaults to -1 and so becomes none, in line with
// downRateValue and upRateValue, which give -1 for no rate.
Batch batchOf(const QVariantMap& map) {
    const double rate = map.value("rate", -1).toDouble();
    return Batch{map.value("done").toLongLong(),       map.value("left").toLongLong(),
                 map.value("queued").toLongLong(),     map.value("flightDone").toLongLong(),
                 map.value("flightTotal").toLongLong(), map.value("doneBytes").toLongLong(),
                 rate < 0 ? std::nullopt : std::optional(rate)};
}

}  // namespace

// The tambri:: prefix is needed here and in the two methods below: inside the class the bare name
// finds the member, which takes a map and not a Batch.
QString TransfersModel::batchFacts(const QVariantMap& batch) const {
    return QString::fromStdString(tambri::batchFacts(batchOf(batch)));
}

double TransfersModel::batchShare(const QVariantMap& batch) const { return tambri::batchShare(batchOf(batch)); }

double TransfersModel::batchTotal(const QVariantMap& batch) const { return tambri::batchTotal(batchOf(batch)); }

}  // namespace tambri
