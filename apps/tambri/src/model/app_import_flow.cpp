// The import question and the run after it: what an import would bring, the answer turned into a
// plan, the session chosen or opened, the request sent, and the plan followed from the source's
// rows to its end, which the core's completion of the request marks, with the folder that stopped it
// short. However a run ends, its figures are what the library holds of its source once it is over,
// read then. A plan whose request the core refused ends at once, and a camera plan whose keys hold
// no object handle sends nothing, since an empty list would take every new object.
#include <chrono>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/app_model.h"

namespace tambri {

namespace {

constexpr const char* kRestoreDeleted = "importRestoreDeleted";
constexpr const char* kCameraPrefix = "camera:";

bool fromCamera(const std::string& source) { return source.rfind(kCameraPrefix, 0) == 0; }

}  // namespace

// --- Asking ---

void AppModel::askImport(const std::vector<std::string>& keys) {
    const std::optional<ImportSource> source = m_imports->source();
    if (m_imports->plan().active || m_notice || !source)
        return;
    ImportAsk ask = ImportAsk::make(*source, keys, m_imports->all(), {}, {});
    if (ask.photos == 0 && ask.deleted == 0)
        return;
    const std::optional<std::vector<Row>> current = m_read.query("session_current", {});
    const std::optional<std::vector<Row>> listed = m_read.query("library_sessions", {});
    if (!current || !listed)
        return;  // a busy moment: the user asks again
    std::vector<SessionRow> sessions;
    for (const Row& row : *listed)
        sessions.push_back(SessionRow::fromRow(row));
    const std::string inProgress = !current->empty() && !current->front().empty() ? current->front().front() : "";
    setNotice(Notice::importing(ImportAsk::make(*source, keys, m_imports->all(), std::move(sessions), inProgress)));
}

void AppModel::askImportOf(const QStringList& keys) {
    std::vector<std::string> list;
    for (const QString& key : keys)
        list.push_back(key.toStdString());
    askImport(list);
}

bool AppModel::importRestoreDeleted() const { return m_defaults.storedFlag(kRestoreDeleted).value_or(false); }

// --- Answering ---

void AppModel::answerImportAsk(ImportAsk ask, const std::optional<SessionAnswer>& answer, bool reference,
                               bool restore) {
    setNotice(std::nullopt);
    if (!answer || m_imports->plan().active)
        return;
    if (ask.deleted > 0)
        m_defaults.setFlag(kRestoreDeleted, restore);
    std::optional<std::vector<ImportObject>> read;
    if (ask.source != m_imports->chosen())
        read = importObjects("import_objects", {ask.source});
    const std::vector<ImportObject>& objects = read ? *read : m_imports->all();
    ImportPlan plan = ImportPlan::answered(ask, reference, restore, objects, std::chrono::system_clock::now());
    switch (answer->kind) {
    case SessionAnswer::Kind::continueSession:
        if (answer->text.empty() || answer->text == ask.inProgress) {
            m_imports->setPlan(plan);
            sendImport(answer->text);
            break;
        }
        // The import goes once the session is the current one: a session the library would not
        // make current takes no import.
        awaitSessionThenImport(plan, Commands::setCurrentSession(answer->text));
        break;
    case SessionAnswer::Kind::noSession:
        m_imports->setPlan(plan);
        sendImport("");  // the current session stays as it is
        break;
    case SessionAnswer::Kind::newSession:
        plan.intoNewSession = true;
        plan.sessionBefore = ask.inProgress;
        awaitSessionThenImport(plan, Commands::openSession(answer->text, {}));
        break;
    }
    refresh(false);
}

void AppModel::answerFromNotice(const std::optional<SessionAnswer>& answer, bool reference, bool restore) {
    if (!m_notice || m_notice->kind != Notice::Kind::importAsk)
        return;
    answerImportAsk(m_notice->importAsk, answer, reference, restore);
}

void AppModel::importIntoNewSession(const QString& name, bool reference, bool restore) {
    answerFromNotice(SessionAnswer{SessionAnswer::Kind::newSession, name.toStdString()}, reference, restore);
}

void AppModel::importIntoSession(const QString& uuid, bool reference, bool restore) {
    answerFromNotice(SessionAnswer{SessionAnswer::Kind::continueSession, uuid.toStdString()}, reference, restore);
}

void AppModel::importWithoutSession(bool reference, bool restore) {
    answerFromNotice(SessionAnswer{SessionAnswer::Kind::noSession, {}}, reference, restore);
}

// --- Sending, stepping and stopping ---

void AppModel::awaitSessionThenImport(ImportPlan& plan, uint64_t request) {
    plan.opening = request;
    if (plan.opening != 0)
        m_session.waitFor(plan.opening);  // consumes an answer that came first
    else
        endImportPlan(plan);  // nothing is awaited: while the library is busy a step ends it
    m_imports->setPlan(plan);
}

bool AppModel::countImportPlan(ImportPlan& plan) {
    const std::optional<std::vector<ImportObject>> objects = importObjects("import_objects", {plan.source});
    if (!objects)
        return false;
    plan.count(*objects, true);
    return true;
}

bool AppModel::endImportPlan(ImportPlan& plan) {
    if (!countImportPlan(plan))
        return false;
    plan.active = false;
    plan.ended = std::chrono::system_clock::now();
    return true;
}

void AppModel::settleImportPlan(ImportPlan& plan) {
    if (plan.settling && !m_session.isAwaited(plan.request) && countImportPlan(plan))
        plan.settling = false;
}

void AppModel::sendImport(const std::string& sessionUuid) {
    ImportPlan plan = m_imports->plan();
    if (fromCamera(plan.source)) {
        const std::optional<Session::AttachedCamera> device = m_session.attachedCamera();
        const std::vector<uint32_t> handles = objectHandles(plan.keys);
        if (plan.source != kCameraPrefix + m_attachedUuid || !device || (!plan.keys.empty() && handles.empty())) {
            endImportPlan(plan);
        } else {
            plan.request = Commands::importCardObjects(device->device, handles, plan.restore, sessionUuid);
            if (plan.request != 0)
                m_session.waitFor(plan.request);
            else
                endImportPlan(plan);
        }
    } else {
        plan.request = Commands::importFiles(plan.source, plan.keys, plan.restore, sessionUuid, plan.reference);
        if (plan.request != 0)
            m_session.waitFor(plan.request);
        else
            endImportPlan(plan);
    }
    m_imports->setPlan(std::move(plan));
}

void AppModel::stepImport(const std::vector<ImportSourceRow>* sources, const std::vector<ImportObject>* objects) {
    ImportPlan plan = m_imports->plan();
    if (!m_read.isOpen())
        return;
    if (!plan.active) {
        settleImportPlan(plan);
        takeBackEmptySession(plan);
        m_imports->setPlan(std::move(plan));
        return;
    }
    if (plan.opening != 0) {
        if (m_session.isAwaited(plan.opening))
            return;
        // Refused (or its answer lost): nothing is imported, into another session least of all.
        const std::optional<ListingEnd> end = m_session.awaitedEnd(plan.opening);
        if (!end || end->status != ListingEnd::Status::ok) {
            keepWhy(plan, end);
            endImportPlan(plan);
            m_imports->setPlan(std::move(plan));
            return;
        }
        const std::optional<std::vector<Row>> current = m_read.query("session_current", {});
        if (!current)
            return;  // read again at the next step
        plan.opening = 0;
        const std::string session = !current->empty() && !current->front().empty() ? current->front().front() : "";
        if (plan.intoNewSession)
            plan.opened = session;
        m_imports->setPlan(std::move(plan));
        sendImport(session);
        return;
    }
    std::vector<ImportSourceRow> read;
    if (!sources) {
        const std::optional<std::vector<Row>> rows = runImportQuery("import_sources", {});
        if (!rows)
            return;
        for (const Row& row : *rows)
            read.push_back(ImportSourceRow::fromRow(row));
        sources = &read;
    }
    const auto row = std::find_if(sources->begin(), sources->end(),
                                  [&](const ImportSourceRow& source) { return source.source == plan.source; });
    const std::string fingerprint = row == sources->end() ? "" : ImportPlan::marker(*row);
    // While the run goes the objects given are those read at this row (the caller's say), or they
    // are read now, which is no older.
    if (fingerprint != plan.listing) {
        std::optional<std::vector<ImportObject>> listed;
        if (!objects)
            listed = importObjects("import_objects", {plan.source});
        if (objects || listed) {
            plan.listing = fingerprint;
            plan.count(objects ? *objects : *listed, false);
        }
    }
    // The core completes every import it was sent, also one a folder stopped before any object's
    // state could be written; a folder's run ends too when its source is forgotten or every
    // target is done. The rows above may be older than the answer: the end counts anew.
    const bool answered = !m_session.isAwaited(plan.request);
    if (answered || (!fromCamera(plan.source) && (fingerprint.empty() || plan.done >= plan.total))) {
        if (const std::optional<ListingEnd> end = answered ? m_session.awaitedEnd(plan.request) : std::nullopt;
            end && end->status == ListingEnd::Status::failed)
            keepWhy(plan, end);
        if (endImportPlan(plan))
            m_imports->clearSelection();
        takeBackEmptySession(plan);
    }
    m_imports->setPlan(std::move(plan));
}

void AppModel::stopImport() {
    ImportPlan plan = m_imports->plan();
    if (!plan.active)
        return;
    if (fromCamera(plan.source)) {
        if (const std::optional<Session::AttachedCamera> device = m_session.attachedCamera())
            tambriStopCardImport(device->device);
    } else {
        Commands::stopFileImport(plan.source);
    }
    // Over at once for the user; the files under way as the stop came may still land, so the
    // figures wait for the core to let go of the request.
    plan.active = false;
    plan.ended = std::chrono::system_clock::now();
    plan.settling = true;
    settleImportPlan(plan);
    m_imports->setPlan(std::move(plan));
}

}  // namespace tambri
