// How a change the user makes is sent and answered: each request is followed until the core
// answers it, a change of several steps sends each only once the one before it was done, and a
// refusal (or a request that could not be sent) is kept to be told on the notice with why. Only a
// few are followed at once, the others queued, so that the session never drops an answer unread.
#include "model/app_model.h"

namespace tambri {

namespace {

// Changes followed at once: well under the answers the session keeps unread (32).
constexpr size_t kChangesFollowedAtOnce = 12;

}  // namespace

void AppModel::followChange(uint64_t request, RefusedChange::What what) { followSteps({[request] { return request; }}, what); }

void AppModel::followSteps(std::vector<ChangeStep> steps, RefusedChange::What what) {
    if (steps.empty())
        return;
    if (m_changesFollowed.size() >= kChangesFollowedAtOnce) {
        m_changesQueued.push_back(FollowedChange{what, std::move(steps)});
        return;
    }
    const uint64_t request = steps.front()();
    if (request != 0) {
        m_session.waitFor(request);
        m_changesFollowed[request] = FollowedChange{what, std::vector<ChangeStep>(steps.begin() + 1, steps.end())};
        return;
    }
    m_refused = RefusedChange{what, {}, PhotoFolderState::Problem::none};
    followFolders();
}

void AppModel::followChanges() {
    std::vector<FollowedChange> due;  // whose step just done has more to send
    for (auto followed = m_changesFollowed.begin(); followed != m_changesFollowed.end();) {
        const std::optional<ListingEnd> end = m_session.awaitedEnd(followed->first);
        // Unanswered and no longer awaited: its answer was among events the core dropped, or the core
        // closed; the rows show what became of it, and nothing is sent after it.
        if (!end && m_session.isAwaited(followed->first)) {
            ++followed;
            continue;
        }
        if (end && end->status != ListingEnd::Status::ok)
            m_refused = RefusedChange{followed->second.what, end->folder, end->problem};
        else if (end && !followed->second.next.empty())
            due.push_back(std::move(followed->second));
        followed = m_changesFollowed.erase(followed);
    }
    for (FollowedChange& change : due)
        followSteps(std::move(change.next), change.what);
    while (!m_changesQueued.empty() && m_changesFollowed.size() < kChangesFollowedAtOnce) {
        FollowedChange change = std::move(m_changesQueued.front());
        m_changesQueued.pop_front();
        followSteps(std::move(change.next), change.what);
    }
}

}  // namespace tambri
