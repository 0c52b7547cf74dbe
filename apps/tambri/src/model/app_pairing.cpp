// Pairing by code, signing out, the photo folder and added photos: the four user actions that
// reopen the core or feed it files; and photos handed over while the library is not open, said not
// taken. A store that cannot keep credentials stops pairing before any
// claim; one that cannot forget them keeps this computer signed in, though the server is told. A
// device claimed for nothing, or replaced by pairing again, is revoked.
#include <QMimeDatabase>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "link/core_opening.h"
#include "link/event_bridge.h"
#include "model/app_model.h"
#include "model/publish.h"

namespace tambri {

namespace {

constexpr const char* kNoKeyring =
    "This computer has no keyring to keep the account's credentials, so it was not paired. Unlock or start the "
    "desktop's keyring and try again.";
constexpr const char* kStillSignedIn =
    "The keyring would not remove this computer's credentials, so it is still signed in: unlock the desktop's "
    "keyring and sign out again.";
constexpr const char* kNoExchange =
    "This build of Tambri cannot reach an account server, so it cannot pair.";
constexpr const char* kPhotoExtensions[] = {"jpg", "jpeg", "cr3", "nef", "arw", "hif", "heif", "png"};

}  // namespace

void AppModel::pair(const Pairing::Code& code) {
    publish(this, m_pairing, std::optional(PairingState::working()), &AppModel::pairingChanged);
    // Claiming makes a device on the account: only worth it when its credentials can be kept.
    if (!m_credentials.probe()) {
        publish(this, m_pairing, std::optional(PairingState::failed(kNoKeyring)), &AppModel::pairingChanged);
        return;
    }
    if (!m_exchange) {
        publish(this, m_pairing, std::optional(PairingState::failed(kNoExchange)), &AppModel::pairingChanged);
        return;
    }
    // Pairing again: the stored device goes first, so that it does not keep its place on the account.
    const Library library = m_session.library();
    if (const std::optional<Pairing::Stored> old = m_credentials.load(library)) {
        revokeInBackground(*old, apiUrlOf(library), [this, code] { claim(code); });
        return;
    }
    claim(code);
}

void AppModel::claim(const Pairing::Code& code) {
    const std::shared_ptr<Mailbox> mailbox = m_mailbox;
    m_exchange->claim(code, deviceName(), [mailbox, code](Pairing::Claimed claimed) {
        std::lock_guard lock(mailbox->lock);  // the model cannot go while its answer is posted
        if (AppModel* model = mailbox->model)
            model->m_scheduler.post(model, [model, code, claimed = std::move(claimed)] { model->takeClaim(code, claimed); });
    });
}

void AppModel::takeClaim(const Pairing::Code& code, const Pairing::Claimed& claimed) {
    if (!claimed.stored) {
        publish(this, m_pairing, std::optional(PairingState::failed(claimed.failure)), &AppModel::pairingChanged);
        return;
    }
    m_read.close();
    const bool paired = m_session.pair(code.server.letter, *claimed.stored);
    if (openRead())
        publish(this, m_startupError, std::string(), &AppModel::startupErrorChanged);
    takeSession();
    if (paired) {
        m_pair->code.clear();  // before the news, so that whoever hears it reads the empty code
        m_asks->forgetAll();
        publish(this, m_pairing, std::optional<PairingState>(), &AppModel::pairingChanged);
    } else {
        publish(this, m_pairing,
                std::optional(PairingState::failed("The code was accepted, but " + m_session.lastError() +
                                                   ". Get a new code from the website and try again.")),
                &AppModel::pairingChanged);
        // A device whose credentials no computer keeps would stay on the account for nothing.
        const std::optional<Library> slot = Library::fromSlot(code.server.letter + "/" + claimed.stored->accountId);
        if (!slot || m_credentials.load(*slot) != claimed.stored)
            revokeInBackground(*claimed.stored, code.server.apiUrl);
    }
    refresh(false);
}

void AppModel::signOut() {
    // Taken first: the reopened session has no server.
    const std::string apiUrl = m_session.server() ? m_session.server()->apiUrl : std::string();
    const Library library = m_session.library();
    // The token the core was given counts as read when the keyring no longer gives it (locked since).
    std::optional<Pairing::Stored> old = m_credentials.load(library);
    if (!old)
        old = m_session.stored();
    if (!m_credentials.forget(library)) {
        // Reopening would load them again: this computer stays paired, and the server is told all
        // the same, as the user asked.
        publish(this, m_pairing, std::optional(PairingState::failed(kStillSignedIn)), &AppModel::pairingChanged);
        if (old)
            revokeInBackground(*old, apiUrl);
        return;
    }
    reopened();
    publish(this, m_pairing, std::optional<PairingState>(), &AppModel::pairingChanged);
    refresh(false);
    if (old)
        revokeInBackground(*old, apiUrl);
}

void AppModel::readKeyringAgain() {
    const Library library = m_session.library();
    if (m_keyring == KeyringState::open ||
        (!m_credentials.load(library) && m_credentials.state(library) != KeyringState::open))
        return;  // nothing to read, or still shut (said once already)
    reopened();
    refresh(false);
}

void AppModel::reopened() {
    m_session.restart();
    publish(this, m_startupError, m_session.lastError(), &AppModel::startupErrorChanged);
    takeSession();
}

void AppModel::takeSession() {
    publish(this, m_account, m_session.isPaired() ? std::optional(m_session.account()) : std::nullopt,
            &AppModel::accountChanged);
    publish(this, m_serverLetter, m_session.library().server, &AppModel::serverLetterChanged);
    const KeyringState keyring = m_session.keyring();
    if (keyring != KeyringState::open && m_keyring == KeyringState::open)
        std::fprintf(stderr, "tambri: the keyring is %s, so this library's credentials were not read; they are "
                             "read again when the window is activated\n",
                     keyring == KeyringState::locked ? "locked" : "not answering");
    publish(this, m_keyring, keyring, &AppModel::keyringChanged);
    publish(this, m_libraryOpen, m_session.isOpen(), &AppModel::libraryOpenChanged);
    if (m_libraryOpen) {
        readWaitingFolders();
        publish(this, m_photosNotTaken, std::vector<std::string>(), &AppModel::photosNotTakenChanged);
    }
}

std::string AppModel::apiUrlOf(const Library& library) const {
    if (m_session.server())
        return m_session.server()->apiUrl;
    const std::optional<Server> server = Server::named(library.server);
    return server ? server->apiUrl : std::string();
}

void AppModel::chooseSyncLevel(SyncLevel level) {
    publish(this, m_syncLevel, level, &AppModel::syncLevelChanged);
    tambriSetSyncLevel(static_cast<int32_t>(level));
}

void AppModel::revokeInBackground(const Pairing::Stored& stored, const std::string& apiUrl,
                                  std::function<void()> then) {
    if (!m_exchange)
        return;
    // It touches nothing of the model and only `then` waits for it; the model joins it as it goes.
    m_revocations.emplace_back([exchange = m_exchange, stored, apiUrl, mailbox = m_mailbox, then = std::move(then)] {
        exchange->revoke(stored, apiUrl);
        std::lock_guard lock(mailbox->lock);
        if (AppModel* model = mailbox->model; model && then)
            model->m_scheduler.post(model, then);
    });
}

void AppModel::choosePhotoFolder(const std::filesystem::path& folder) {
    if (folder.empty())
        return;  // the panel was cancelled
    const bool taken = m_session.setPhotoDir(folder);
    publish(this, m_libraryOpen, m_session.isOpen(), &AppModel::libraryOpenChanged);  // it may have reopened
    if (!taken) {
        publish(this, m_startupError, m_session.lastError(), &AppModel::startupErrorChanged);
        return;
    }
    publish(this, m_startupError, std::string(), &AppModel::startupErrorChanged);
    emit photoFolderChanged();
    refresh(false);
}

void AppModel::addPhotos(const std::vector<std::string>& files) {
    m_pendingPhotos.insert(m_pendingPhotos.end(), files.begin(), files.end());
    sendPendingPhotos();
}

void AppModel::refuseHandedPhotos(const std::vector<std::string>& files) {
    std::vector<std::string> refused = m_photosNotTaken;
    for (const std::string& file : files)
        if (std::find(refused.begin(), refused.end(), file) == refused.end())
            refused.push_back(file);
    publish(this, m_photosNotTaken, refused, &AppModel::photosNotTakenChanged);
}

QString AppModel::photosNotTakenText() const {
    constexpr size_t kNamesSaid = 3;
    const size_t count = m_photosNotTaken.size();
    if (count == 0)
        return {};
    // The first few by name, the rest counted.
    const size_t named = count > kNamesSaid + 1 ? kNamesSaid : count;
    std::string names;
    for (size_t i = 0; i < named; ++i) {
        if (i > 0)
            names += i + 1 == count ? " and " : ", ";
        names += std::filesystem::path(m_photosNotTaken[i]).filename().string();
    }
    if (named < count)
        names += " and " + std::to_string(count - named) + " more photos";
    const bool one = count == 1;
    return QString::fromStdString(names + (one ? " was" : " were") +
                                  " not taken, as the library is not open. Start Tambri with " + (one ? "it" : "them") +
                                  " again once the library opens.");
}

std::optional<std::string> AppModel::picturesFolder() {
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    if (folders.isEmpty())
        return std::nullopt;
    return folders.front().toStdString();
}

std::vector<std::string> AppModel::photoExtensions() {
    const QMimeDatabase types;
    std::vector<std::string> kept;
    for (const char* extension : kPhotoExtensions)
        if (!types.mimeTypeForFile(QStringLiteral("photo.") + QLatin1String(extension), QMimeDatabase::MatchExtension)
                 .isDefault())
            kept.emplace_back(extension);
    return kept;
}

}  // namespace tambri
