// The session's picture of cameras and requests, written on the core's event thread and read on the
// main thread, each under the session lock; the change callback runs after the lock is released.
// A completion that arrives before its id is tracked or awaited waits among the 32 early answers.
// The photo folder is as its newest report says, whoever met it (the core's folder watch as device
// 0, or a camera), with the frames waiting on every camera; a cause another path still meets stays
// over a report that the folder takes files. The data folder is as its newest report says. A
// listing's end is kept for its source until the next listing of it is asked for; an awaited
// request's end among the newest 32.
#include <algorithm>
#include <utility>

#include "link/event_bridge.h"
#include "link/session.h"

namespace tambri {

namespace {

constexpr size_t kEarlyAnswersKept = 32;
constexpr auto kAnsweredShownFor = std::chrono::milliseconds(1500);
constexpr size_t kLostFramesKept = 100;

// A problem as the core numbers it; one this version does not know is another cause.
PhotoFolderState::Problem problemOf(uint8_t raw) {
    return raw <= static_cast<uint8_t>(PhotoFolderState::Problem::otherLibrary)
               ? static_cast<PhotoFolderState::Problem>(raw)
               : PhotoFolderState::Problem::other;
}

// A completion as a listing's end; a status this version does not know is a failure.
ListingEnd listingEndOf(const uint8_t* bytes, size_t size) {
    uint8_t status = 0;
    const char* folder = nullptr;
    uint8_t problem = 0;
    if (!tambriEventCompletion(bytes, size, &status, &folder, &problem))
        return {};
    ListingEnd end;
    end.status = status == 0 ? ListingEnd::Status::ok
                 : status == 2 ? ListingEnd::Status::cancelled
                               : ListingEnd::Status::failed;
    end.folder = folder;
    end.problem = problemOf(problem);
    return end;
}

}  // namespace

void Session::eventCallback(void* context, const uint8_t* bytes, size_t size) {
    if (context != nullptr && bytes != nullptr && size > 0)
        static_cast<Session*>(context)->handleEvent(bytes, size);
}

void Session::handleEvent(const uint8_t* bytes, size_t size) {
    const uint32_t device = tambriEventDeviceId(bytes, size);
    const uint64_t request = tambriEventCompletedRequest(bytes, size);
    const char* folder = nullptr;
    uint8_t problem = 0;
    PhotoFolderState report;
    const bool folderReport = tambriEventPhotoFolder(bytes, size, &folder, &problem, &report.freeBytes, &report.waiting) &&
                              tambriEventWaitingFates(bytes, size, &report.keptByCamera, &report.onCard);
    DataFolderState data;
    const bool dataReport = !folderReport && tambriEventDataFolder(bytes, size, &folder, &problem, &data.freeBytes);
    const char* lost = tambriEventLostFrame(bytes, size);
    ListingEnd ended = request != 0 ? listingEndOf(bytes, size) : ListingEnd{};
    {
        std::lock_guard lock(m_attachedLock);
        if (folderReport) {
            report.folder = folder;
            report.problem = problemOf(problem);
            recordPhotoFolder(device, std::move(report));
        } else if (dataReport) {
            data.folder = folder;
            data.problem = problemOf(problem);
            const char* kept = tambriEventKeptLibrary(bytes, size);
            data.kept = kept != nullptr ? kept : "";
            m_dataFolder = std::move(data);
        } else if (lost != nullptr) {
            if (m_lostFrames.count++ < kLostFramesKept)
                m_lostFrames.names.emplace_back(lost);
        } else if (tambriEventIsConnecting(bytes, size)) {
            m_connecting.insert(device);
        } else if (tambriEventIsAttach(bytes, size)) {
            m_attached[device] = 0;
            m_connecting.erase(device);
        } else if (tambriEventIsDetach(bytes, size)) {
            m_attached.erase(device);
            m_connecting.erase(device);
            if (const auto found = m_folderReports.find(device); found != m_folderReports.end())
                found->second.state.waiting = found->second.state.keptByCamera = found->second.state.onCard =
                    0;  // its waiting frames were reported lost, or stay on it
        } else if (tambriEventIsResync(bytes, size)) {
            // Events were dropped, completions perhaps among them: nothing tracked may wait forever.
            for (auto& [id, asked] : m_asked)
                asked.answered = true;
            m_awaited.clear();
            m_listings.clear();
        } else if (request != 0) {
            recordCompletion(request, std::move(ended));
        } else if (const int64_t rowid = tambriEventCameraRowid(bytes, size); rowid > 0) {
            if (const auto found = m_attached.find(device); found != m_attached.end())
                found->second = rowid;
        }
    }
    if (m_onChanged)
        m_onChanged();
}

void Session::recordPhotoFolder(uint32_t device, PhotoFolderState report) {
    m_folderReports[device] = FolderReport{std::move(report), ++m_folderReportsSeen};
}

std::optional<PhotoFolderState> Session::photoFolder() const {
    std::lock_guard lock(m_attachedLock);
    const FolderReport* newest = nullptr;
    for (const auto& [device, report] : m_folderReports)
        if (newest == nullptr || report.order > newest->order)
            newest = &report;
    if (newest == nullptr)
        return std::nullopt;
    PhotoFolderState state = newest->state;
    state.waiting = 0;
    state.keptByCamera = 0;
    state.onCard = 0;
    const FolderReport* cause = nullptr;  // the newest path that still meets a cause in this folder
    for (const auto& [device, report] : m_folderReports) {
        if (device != 0) {
            state.waiting += report.state.waiting;
            state.keptByCamera += report.state.keptByCamera;
            state.onCard += report.state.onCard;
        }
        const bool meets = report.state.folder == state.folder &&
                           report.state.problem != PhotoFolderState::Problem::none &&
                           (device == 0 || report.state.waiting > 0);
        if (meets && (cause == nullptr || report.order > cause->order))
            cause = &report;
    }
    if (state.problem == PhotoFolderState::Problem::none && cause != nullptr) {
        state.problem = cause->state.problem;
        state.freeBytes = cause->state.freeBytes;
    }
    return state;
}

std::optional<DataFolderState> Session::dataFolder() const {
    std::lock_guard lock(m_attachedLock);
    return m_dataFolder;
}

Session::LostFrames Session::takeLostFrames() {
    std::lock_guard lock(m_attachedLock);
    return std::exchange(m_lostFrames, {});
}

void Session::recordCompletion(uint64_t request, ListingEnd end) {
    if (const auto listing = m_listings.find(request); listing != m_listings.end()) {
        end.askedAt = listing->second.askedAt;
        m_listingEnds[listing->second.source] = std::move(end);
        m_listings.erase(listing);
        return;
    }
    if (const auto found = m_asked.find(request); found != m_asked.end()) {
        found->second.answered = true;
        return;
    }
    if (m_awaited.erase(request) != 0) {
        keepAwaitedEnd(request, std::move(end));
        return;
    }
    m_answeredFirst.push_back(Answer{request, std::move(end)});
    if (m_answeredFirst.size() > kEarlyAnswersKept)
        m_answeredFirst.pop_front();
}

std::optional<Session::AttachedCamera> Session::attachedCamera() const {
    std::lock_guard lock(m_attachedLock);
    for (const auto& [device, rowid] : m_attached)  // by device id, lowest first
        if (rowid > 0)
            return AttachedCamera{device, rowid};
    return std::nullopt;
}

void Session::track(uint64_t request, CameraDoing what) {
    const Clock::time_point now = m_clock();
    std::lock_guard lock(m_attachedLock);
    const bool answered = std::any_of(m_answeredFirst.begin(), m_answeredFirst.end(),
                                      [&](const Answer& answer) { return answer.request == request; });
    m_asked[request] = Asked{what, now, answered};
}

void Session::waitFor(uint64_t request) {
    std::lock_guard lock(m_attachedLock);
    if (const auto early = std::find_if(m_answeredFirst.begin(), m_answeredFirst.end(),
                                        [&](const Answer& answer) { return answer.request == request; });
        early != m_answeredFirst.end()) {
        keepAwaitedEnd(request, std::move(early->end));
        m_answeredFirst.erase(early);
    } else {
        m_awaited.insert(request);
    }
}

void Session::keepAwaitedEnd(uint64_t request, ListingEnd end) {
    m_awaitedEnds[request] = std::move(end);
    if (m_awaitedEnds.size() > kEarlyAnswersKept)
        m_awaitedEnds.erase(m_awaitedEnds.begin());  // ids grow: the first is the oldest
}

std::optional<ListingEnd> Session::awaitedEnd(uint64_t request) const {
    std::lock_guard lock(m_attachedLock);
    const auto found = m_awaitedEnds.find(request);
    return found == m_awaitedEnds.end() ? std::nullopt : std::optional(found->second);
}

bool Session::isAwaited(uint64_t request) const {
    std::lock_guard lock(m_attachedLock);
    return m_awaited.count(request) != 0;
}

void Session::trackListing(uint64_t request, const std::string& source, int64_t askedAt) {
    std::lock_guard lock(m_attachedLock);
    m_listingEnds.erase(source);
    std::erase_if(m_listings, [&](const auto& entry) { return entry.second.source == source; });
    const auto early = std::find_if(m_answeredFirst.begin(), m_answeredFirst.end(),
                                    [&](const Answer& answer) { return answer.request == request; });
    if (early == m_answeredFirst.end()) {
        m_listings[request] = Listing{source, askedAt};
        return;
    }
    ListingEnd end = std::move(early->end);
    end.askedAt = askedAt;
    m_listingEnds[source] = std::move(end);
    m_answeredFirst.erase(early);
}

std::optional<ListingEnd> Session::listingEnd(const std::string& source) const {
    std::lock_guard lock(m_attachedLock);
    const auto found = m_listingEnds.find(source);
    return found == m_listingEnds.end() ? std::nullopt : std::optional(found->second);
}

bool Session::anyConnecting() const {
    std::lock_guard lock(m_attachedLock);
    return !m_connecting.empty();
}

std::optional<CameraDoing> Session::cameraDoing(Clock::time_point now) const {
    std::lock_guard lock(m_attachedLock);
    std::erase_if(m_asked, [&](const auto& entry) {
        return entry.second.answered && now - entry.second.since >= kAnsweredShownFor;
    });
    const Asked* newest = nullptr;
    for (const auto& [id, asked] : m_asked)
        if (newest == nullptr || asked.since > newest->since)
            newest = &asked;
    return newest ? std::optional(newest->what) : std::nullopt;
}

void Session::forgetTracking() {
    std::lock_guard lock(m_attachedLock);
    m_attached.clear();
    m_connecting.clear();
    m_asked.clear();
    m_awaited.clear();
    m_awaitedEnds.clear();
    // The core counts request ids from 1 again at its next open: an answer kept from before
    // would stand for a new request.
    m_answeredFirst.clear();
    // The next core reports its folder afresh; frames lost meanwhile are still to be told.
    m_folderReports.clear();
    m_dataFolder.reset();
    m_listings.clear();
    m_listingEnds.clear();
}

}  // namespace tambri
