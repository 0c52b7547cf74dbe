// The import page's sources: the cards the watcher finds, the folders the user adds and forgets,
// the attached camera's card; each read once per mount, addition, connection and run; the chosen
// source's objects loaded in full once per reading and state, patched by listing number between;
// and thumbnails asked for at most once per key and reading, one request per main-thread pass. A
// card or folder whose listing ended without a row of its own is not listed, never still read.
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/app_model.h"
#include "model/folder_words.h"

namespace tambri {

namespace {

constexpr double kShortestImportGap = 0.3;  // seconds between change-driven looks, at least
constexpr double kDeferredLookSlack = 0.02;  // seconds after the wait that a deferred look runs
constexpr const char* kCameraPrefix = "camera:";
constexpr const char* kFoldersWaitingKey = "importFoldersWaiting";  // a JSON list of paths

// A signed decimal 64-bit number, or 0 for anything else (an empty listing among them).
int64_t listingNumber(const std::string& text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::string lastComponent(const std::string& path) {
    const std::filesystem::path whole(path);
    return whole.has_filename() ? whole.filename().string() : whole.parent_path().filename().string();
}

// The entry of a source, its figures from the library's row (none yet: empty and 0).
ImportSource sourceEntry(std::string id, ImportSource::Kind kind, std::string name, const ImportSourceRow* row) {
    ImportSource source{std::move(id), kind, std::move(name)};
    if (row) {
        source.state = row->state;
        source.scannedAt = row->scannedAt;
        source.files = row->objects;
        source.fresh = row->newPhotos;
        source.folders = row->folders;
        source.listing = row->listing;
    }
    return source;
}

}  // namespace

// --- Cards ---

void AppModel::watchCards() {
    if (m_cardWatch || !m_volumes)
        return;
    m_cardWatch = std::make_unique<CardWatcher>(std::move(m_volumes), [this](std::vector<MountedCard> cards) {
        cardsFound(cards);  // the watcher is this model's and drops what arrives after it went
    });
    m_cardWatch->watch();
    lookForCards();
}

void AppModel::lookForCards() {
    if (m_cardWatch)
        m_cardWatch->look();
}

void AppModel::cardsFound(const std::vector<MountedCard>& cards) {
    if (cards == m_cardsMounted)
        return;
    for (const MountedCard& card : cards) {
        const bool known = std::any_of(m_cardsMounted.begin(), m_cardsMounted.end(),
                                       [&](const MountedCard& mounted) { return mounted.path == card.path; });
        if (!known && m_importScanOnAttach) {
            m_importRead.insert(card.path);
            listFiles(card.path, true);
        }
    }
    for (const MountedCard& mounted : m_cardsMounted) {
        const bool still = std::any_of(cards.begin(), cards.end(),
                                       [&](const MountedCard& card) { return card.path == mounted.path; });
        if (!still)
            m_importRead.erase(mounted.path);  // put in again, it is read again
    }
    m_cardsMounted = cards;
    if (m_mode == Mode::importing)
        refresh(false);
}

// --- Listing cards and folders ---

void AppModel::listFiles(const std::string& source, bool card) {
    const int64_t askedAt = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    const uint64_t request = Commands::scanFiles(source, card);
    if (request == 0) {
        // No core took it (the library is not open: held by another program, or not yet opened):
        // the source stays unread, and the first look at the page once the library opens reads it.
        // A folder waits for the library, across a quit too, until a core takes its listing.
        m_importRead.erase(source);
        if (!card && std::find(m_foldersWaiting.begin(), m_foldersWaiting.end(), source) == m_foldersWaiting.end()) {
            std::vector<std::string> waiting = m_foldersWaiting;
            waiting.push_back(source);
            keepFoldersWaiting(std::move(waiting));
        }
        return;
    }
    m_session.trackListing(request, source, askedAt);
    if (!card && std::find(m_foldersWaiting.begin(), m_foldersWaiting.end(), source) != m_foldersWaiting.end()) {
        std::vector<std::string> waiting = m_foldersWaiting;
        std::erase(waiting, source);
        keepFoldersWaiting(std::move(waiting));  // the library keeps it from here on
    }
}

ImportSource AppModel::fileSourceEntry(std::string id, ImportSource::Kind kind, std::string name,
                                       const ImportSourceRow* row) const {
    const std::optional<ListingEnd> ended = m_session.listingEnd(id);
    // The core stamps a row when its listing begins, so a row stamped before the ask is older.
    const bool rowOfItsOwn = row && ended && row->scannedAt >= ended->askedAt && row->state != "scanning";
    if (!ended || ended->status == ListingEnd::Status::ok || rowOfItsOwn)
        return sourceEntry(std::move(id), kind, std::move(name), row);
    ImportSource source = sourceEntry(std::move(id), kind, std::move(name), nullptr);
    source.state = ended->status == ListingEnd::Status::cancelled ? "stopped" : "failed";
    source.unlisted = true;
    // Told as it stands while the core's last word of that folder is still what kept it out.
    const FailedFolder folder = folderAt(ended->folder);
    const std::string since =
        folder == FailedFolder::none ? "" : FolderWords::since(ended->problem, folderNow(folder));
    source.why = keptOut(*ended, !since.empty());
    source.whySince = since;
    source.whyBack = !since.empty() && folderNow(folder) == PhotoFolderState::Problem::none;
    return source;
}

std::string AppModel::dataFolderPath() const {
    return std::filesystem::path(m_session.databasePath()).parent_path().string();
}

std::string AppModel::keptOut(const ListingEnd& end, bool past) const {
    return FolderWords::keptOut(end, dataFolderPath(), m_session.photoDir(), past);
}

void AppModel::keepWhy(ImportPlan& plan, const std::optional<ListingEnd>& end) const {
    plan.why = end ? keptOut(*end) : "";
    plan.whyThen = end ? keptOut(*end, true) : "";
    plan.whyFolder = end ? folderAt(end->folder) : FailedFolder::none;
    plan.whyCause = end ? end->problem : PhotoFolderState::Problem::none;
}

FailedFolder AppModel::folderAt(const std::string& path) const {
    return path.empty()                 ? FailedFolder::none
           : path == dataFolderPath()     ? FailedFolder::data
           : path == m_session.photoDir() ? FailedFolder::photo
                                          : FailedFolder::none;
}

std::optional<PhotoFolderState::Problem> AppModel::folderNow(FailedFolder folder) const {
    const std::optional<PhotoFolderState>& photo = m_camera->folder();
    if (folder == FailedFolder::photo && photo)
        return photo->problem;
    if (folder == FailedFolder::data && m_dataFolder)
        return m_dataFolder->problem;
    return std::nullopt;
}

// --- Looking at the page ---

void AppModel::refreshImport(const std::optional<CameraRow>& attached, bool changed) {
    const Scheduler::Clock::time_point now = m_scheduler.now();
    if (changed && m_importLookedAt) {
        const auto wait = std::chrono::duration_cast<Scheduler::Clock::duration>(
            std::chrono::duration<double>(std::max(3 * m_importCost, kShortestImportGap)));
        const auto since = now - *m_importLookedAt;
        if (since < wait) {
            if (m_importLookWaiting)
                return;
            m_importLookWaiting = true;
            const QPointer<AppModel> self(this);
            m_scheduler.after(wait - since + std::chrono::duration<double>(kDeferredLookSlack), this, [self] {
                if (!self)
                    return;
                self->m_importLookWaiting = false;
                if (self->m_mode == Mode::importing)
                    self->refresh(false);
            });
            return;
        }
    }
    lookAtImport(attached);
    const Scheduler::Clock::time_point ended = m_scheduler.now();
    m_importLookedAt = ended;
    m_importCost = std::chrono::duration<double>(ended - now).count();
}

std::optional<std::vector<Row>> AppModel::runImportQuery(const std::string& name,
                                                         const std::vector<std::string>& arguments) {
    if (!importQuery)
        return std::nullopt;
    return importQuery(name, arguments);
}

std::optional<std::vector<ImportObject>> AppModel::importObjects(const std::string& name,
                                                                 const std::vector<std::string>& arguments) {
    const std::optional<std::vector<Row>> rows = runImportQuery(name, arguments);
    if (!rows)
        return std::nullopt;
    std::vector<ImportObject> objects;
    objects.reserve(rows->size());
    for (const Row& row : *rows)
        objects.push_back(ImportObject::fromRow(row));
    return objects;
}

void AppModel::lookAtImport(const std::optional<CameraRow>& attached) {
    const std::optional<std::vector<Row>> rows = runImportQuery("import_sources", {});
    if (!rows)
        return;  // a busy moment: the page keeps what it shows, the next look reads again
    std::vector<ImportSourceRow> sourceRows;
    sourceRows.reserve(rows->size());
    std::map<std::string, const ImportSourceRow*> byId;
    for (const Row& row : *rows)
        sourceRows.push_back(ImportSourceRow::fromRow(row));
    for (const ImportSourceRow& row : sourceRows)
        byId.emplace(row.source, &row);  // the first row of a repeated id wins
    const auto rowOf = [&](const std::string& id) {
        const auto found = byId.find(id);
        return found == byId.end() ? nullptr : found->second;
    };

    std::vector<ImportSource> list;
    const std::optional<Session::AttachedCamera> device = m_session.attachedCamera();
    if (attached && device) {
        const std::string id = kCameraPrefix + attached->uuid;
        list.push_back(sourceEntry(id, ImportSource::Kind::camera, attached->model.empty() ? attached->make : attached->model,
                                   rowOf(id)));
        if (m_importRead.insert(id).second)
            tambriScanCard(device->device);
    }
    for (const MountedCard& card : m_cardsMounted) {
        list.push_back(fileSourceEntry(card.path, ImportSource::Kind::card, card.name, rowOf(card.path)));
        if (m_importRead.insert(card.path).second)
            listFiles(card.path, true);
    }
    std::vector<std::string> kept;
    for (const ImportSourceRow& row : sourceRows)
        if (row.kind == "folder" && row.kept)
            kept.push_back(row.source);
    const auto isKept = [&](const std::string& path) { return std::find(kept.begin(), kept.end(), path) != kept.end(); };
    std::erase_if(m_foldersAdded, isKept);
    std::erase_if(m_foldersForgotten, [&](const std::string& path) { return !isKept(path); });
    std::vector<std::string> folders = kept;
    folders.insert(folders.end(), m_foldersAdded.begin(), m_foldersAdded.end());
    for (const std::string& path : folders)
        if (!m_foldersForgotten.count(path))
            list.push_back(fileSourceEntry(path, ImportSource::Kind::folder, lastComponent(path), rowOf(path)));

    // A failure a folder caused follows each later word of the core on that folder.
    m_imports->setFoldersNow(folderNow(FailedFolder::photo), folderNow(FailedFolder::data));
    m_imports->offer(list);
    refreshSessionCard();
    const std::optional<ImportSource> chosen = m_imports->source();
    if (!chosen) {
        m_importListing.clear();
        if (!m_imports->all().empty())
            m_imports->load({});
        stepImport(&sourceRows, nullptr);
        return;
    }
    if (chosen->kind == ImportSource::Kind::folder && m_importRead.insert(chosen->id).second)
        listFiles(chosen->id, false);
    const std::string scan = chosen->id + "|" + std::to_string(chosen->scannedAt);
    if (scan != m_importScan) {
        m_importScan = scan;
        m_importThumbsWanted.clear();
        m_imports->forgetPictures();
    }
    const bool listed = !chosen->reading() && !chosen->unlisted;
    bool current = false;  // the page's objects are the ones of the row read above
    if (!listed) {
        m_importListing.clear();  // while the source is read the page shows no objects
        if (!m_imports->all().empty())
            m_imports->load({});
    } else {
        const std::string listing = scan + "|" + chosen->state;
        const int64_t number = listingNumber(chosen->listing);
        if (listing != m_importListing) {
            if (std::optional<std::vector<ImportObject>> objects = importObjects("import_objects", {chosen->id})) {
                m_importListing = listing;
                m_importListedAt = number;
                m_imports->load(std::move(*objects));
            }
        } else if (number != m_importListedAt) {
            if (const std::optional<std::vector<ImportObject>> changed =
                    importObjects("import_objects_since", {chosen->id, std::to_string(m_importListedAt)})) {
                m_importListedAt = number;
                if (!m_imports->patch(*changed)) {
                    m_importListing.clear();
                    if (std::optional<std::vector<ImportObject>> objects = importObjects("import_objects", {chosen->id})) {
                        m_importListing = listing;
                        m_imports->load(std::move(*objects));
                    }
                }
            }
        }
        current = m_importListing == listing && m_importListedAt == number;  // no read failed
    }
    const std::set<std::string> onScreen = m_imports->inView;
    for (const std::string& key : onScreen)
        if (!m_imports->pictures().count(key))
            lookForThumbnail(key);
    // The run counts the page's objects only as read at the row it is given; else it reads them.
    const bool ownObjects = current && m_imports->plan().source == chosen->id;
    stepImport(&sourceRows, ownObjects ? &m_imports->all() : nullptr);
}

// --- Thumbnails ---

void AppModel::lookForThumbnail(const std::string& key) {
    const std::string& chosen = m_imports->chosen();
    if (chosen.empty() || m_imports->pictures().count(key))
        return;
    if (const std::optional<std::vector<DataRow>> rows = m_read.queryData("import_thumbnail", {chosen, key});
        rows && !rows->empty() && !rows->front().empty() && !rows->front().front().empty()) {
        const std::vector<uint8_t>& stored = rows->front().front();
        QByteArray bytes(reinterpret_cast<const char*>(stored.data()), static_cast<qsizetype>(stored.size()));
        if (makesPicture && makesPicture(bytes)) {
            m_imports->setPicture(key, std::move(bytes));
            return;
        }
    }
    const ImportObject* object = m_imports->row(key);
    if (!object || object->state == ImportState::unsupported)
        return;
    if (!m_importThumbsAsked.insert(m_importScan + "|" + key).second)
        return;  // once per key and reading
    m_importThumbsWanted.push_back(key);
    if (m_importThumbsQueued)
        return;
    m_importThumbsQueued = true;
    const QPointer<AppModel> self(this);
    m_scheduler.post(this, [self] {
        if (self)
            self->requestImportThumbnails();
    });
}

void AppModel::requestImportThumbnails() {
    m_importThumbsQueued = false;
    const std::vector<std::string> keys = std::exchange(m_importThumbsWanted, {});
    const std::optional<ImportSource> source = m_imports->source();
    if (keys.empty() || !source)
        return;
    if (source->kind != ImportSource::Kind::camera) {
        Commands::requestFileThumbnails(source->id, keys);
        return;
    }
    const std::optional<Session::AttachedCamera> device = m_session.attachedCamera();
    if (!device)
        return;  // the keys stay marked as asked until the next reading
    const std::vector<uint32_t> handles = objectHandles(keys);
    if (!handles.empty())  // an empty list would ask for every thumbnail of the card
        tambriRequestCardThumbnails(device->device, handles.data(), handles.size());
}

// --- Folders ---

void AppModel::addImportFolder() {
    if (!m_folderChooser)
        return;
    const QPointer<AppModel> self(this);
    m_folderChooser->choose(picturesFolder(), [self](const std::string& path) {
        if (!self || path.empty())
            return;
        if (std::find(self->m_foldersAdded.begin(), self->m_foldersAdded.end(), path) == self->m_foldersAdded.end())
            self->m_foldersAdded.push_back(path);
        self->m_foldersForgotten.erase(path);
        self->m_importRead.insert(path);
        self->listFiles(path, false);  // also when listed already: adding again reads again
        self->m_imports->choose(path);
        self->refresh(false);
    });
}

void AppModel::readWaitingFolders() {
    for (const std::string& path : std::vector<std::string>(m_foldersWaiting)) {
        if (std::find(m_foldersAdded.begin(), m_foldersAdded.end(), path) == m_foldersAdded.end())
            m_foldersAdded.push_back(path);
        m_foldersForgotten.erase(path);
        m_importRead.insert(path);
        listFiles(path, false);
    }
}

void AppModel::keepFoldersWaiting(std::vector<std::string> folders) {
    QJsonArray paths;
    for (const std::string& path : folders)
        paths.append(QString::fromStdString(path));
    m_defaults.setText(kFoldersWaitingKey,
                       folders.empty() ? std::string() : QJsonDocument(paths).toJson(QJsonDocument::Compact).toStdString());
    m_foldersWaiting = std::move(folders);
    emit foldersWaitingChanged();
}

std::vector<std::string> AppModel::storedFoldersWaiting(const Defaults& defaults) {
    std::vector<std::string> folders;
    const QJsonArray paths = QJsonDocument::fromJson(QByteArray::fromStdString(defaults.text(kFoldersWaitingKey))).array();
    for (const QJsonValue& path : paths)
        if (path.isString() && !path.toString().isEmpty())
            folders.push_back(path.toString().toStdString());
    return folders;
}

QStringList AppModel::foldersWaitingNames() const {
    QStringList names;
    for (const std::string& path : m_foldersWaiting)
        names.append(QString::fromStdString(lastComponent(path)));
    return names;
}

void AppModel::forgetImportFolder() {
    const std::optional<ImportSource> source = m_imports->source();
    if (!source || source->kind != ImportSource::Kind::folder)
        return;
    Commands::forgetFileSource(source->id);
    std::erase(m_foldersAdded, source->id);
    m_foldersForgotten.insert(source->id);
    m_importRead.erase(source->id);
    m_imports->choose("");
    refresh(false);
}

}  // namespace tambri
