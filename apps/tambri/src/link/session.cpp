// The session's folders and the core's life: the local library in data/local, an account's in
// data/<letter>/<account>, the photo folder the user chose or the default one, and the reopening
// that pairing and a new photo folder need. A reopen keeps the change callback of the open before.
#include "link/session.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "link/core_opening.h"
#include "link/event_bridge.h"
#include "qzlib.h"

namespace tambri {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLibraryKey = "library";
constexpr const char* kPhotoDirKey = "photoDir";
constexpr const char* kDatabaseName = "tambri_db.sqlite";
constexpr const char* kNoPlace = "could not find a place to keep the library";
constexpr const char* kNotStored = "the keyring would not store the token";
constexpr const char* kNoPhotoFolder = "the chosen photo folder is not there";
constexpr const char* kNotStarted = "the core would not start";
constexpr const char* kOpenElsewhere =
    "the library is open in another program - quit the other Tambri, then try again";
constexpr const char* kCoreLockName = "tambri.lock";  // the core's: <library folder>/<app name>.lock

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

fs::path libraryFolder(const fs::path& data, const Library& library) {
    return library.held() ? data / library.server / library.account : data / "local";
}

// Whether another program holds the core's lock on the library: the core then refuses to open it
// and says so only on standard error. A shared lock, let go at once, cannot be taken beside it.
// Why the library's folder cannot take files, said as the window's start-up error; "" when it takes
// a block written to a nameless file (a disk too full for the database alone passes). The core
// cannot say why it did not open, so the folder is asked here.
std::string dataFolderTrouble(const fs::path& library) {
    int error = 0;
    std::error_code made;
    fs::create_directories(library, made);  // a folder that could not be made says why
    const int probe = made ? -1 : ::open(library.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (made) {
        error = made.value();
    } else if (probe < 0) {
        error = errno;
    } else {
        const std::vector<char> block(64 * 1024, 0);
        errno = 0;
        if (::write(probe, block.data(), block.size()) != static_cast<ssize_t>(block.size()) || ::fsync(probe) != 0)
            error = errno != 0 ? errno : ENOSPC;  // a short write: the disk took what it had room for
        ::close(probe);
    }
    const std::string folder = "the data folder " + library.string();
    switch (error) {
    case 0:
    case EOPNOTSUPP:
    case EISDIR:  // no nameless files on this file system: nothing is known
        return {};
    case EROFS:
        return folder + " is read-only - make it writable, then try again";
    case ENOSPC:
    case EDQUOT:
        return folder + " is full - free up space on its disk, then try again";
    case ENOENT:
        return folder + " is missing - connect its disk, then try again";
    default:
        return folder + " cannot be written - give yourself write access to it, then try again";
    }
}

bool openElsewhere(const fs::path& library) {
    const int lock = ::open((library / kCoreLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock < 0)
        return false;
    const bool held = ::flock(lock, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(lock);
    return held;
}

}  // namespace

Session::Session(Places places, Defaults& defaults, CredentialStore& credentials)
    : m_places(std::move(places)), m_defaults(defaults), m_credentials(credentials) {}

Session::~Session() { close(); }

bool Session::open(bool virtualCamera, std::function<void()> onChanged) {
    m_onChanged = std::move(onChanged);
    m_virtualCamera = virtualCamera;
    m_lastError.clear();
    if (!m_places.data || !m_places.photos || !gatherUnheld(*m_places.data)) {
        m_lastError = kNoPlace;
        return false;
    }
    const fs::path& data = *m_places.data;
    m_credentials.forgetUnnamed();
    m_library = storedLibrary(data);
    const fs::path library = libraryFolder(data, m_library);
    // The photo folder is the core's to judge and to make: only one never used is made, and one
    // away (renamed, its disk not plugged in) is said as missing, never replaced by another.
    const fs::path photos = chosenPhotoDir().value_or(*m_places.photos);
    m_photoDir = photos.string();
    m_databasePath = (library / kDatabaseName).string();

    const std::optional<Pairing::Stored> stored = m_credentials.load(m_library);
    // A keyring that cannot be read now keeps the slot paired, only not signed in.
    m_keyring = stored || !m_library.held() ? KeyringState::open : m_credentials.state(m_library);
    m_stored = stored;
    m_isPaired = stored.has_value();
    m_account = stored ? stored->email : "";
    m_deviceId = stored ? stored->deviceId : "";
    m_server = stored || m_keyring != KeyringState::open ? Server::named(m_library.server) : std::nullopt;
    if (m_server)
        m_website = m_server->webUrl;
    else if (const std::optional<Server> production = Server::named("P"))
        m_website = production->webUrl;
    else
        m_website.clear();

    if (m_library.held() && !isDirectory(library)) {
        // The account's library is away with its disk: an empty one made in its place, or the
        // local one opened instead, would read as the library lost.
        m_lastError = "the library folder " + library.string() + " is missing - connect its disk, then try again";
        return false;
    }
    std::error_code ignored;
    fs::create_directories(library, ignored);

    CoreOpening opening;
    opening.libraryFolder = library.string();
    opening.photoFolder = m_photoDir;
    opening.deviceName = deviceName();
    opening.virtualCamera = virtualCamera;
    opening.eventCallback = eventCallback;
    opening.eventContext = this;
    if (stored) {
        opening.token = stored->token;
        opening.serverLetter = m_library.server;
        opening.accountId = m_library.account;
    }
    useBundledProfiles();
    const QzOpenOptions options = openOptions(opening);
    m_isOpen = qzOpen(&options);
    if (!m_isOpen) {
        m_lastError = openElsewhere(library) ? kOpenElsewhere : dataFolderTrouble(library);
        if (m_lastError.empty())
            m_lastError = kNotStarted;
    }
    return m_isOpen;
}

void Session::close() {
    if (m_isOpen) {
        qzClose();  // no event callback runs after it returns
        m_isOpen = false;
    }
    m_onChanged = nullptr;
    forgetTracking();
}

bool Session::reopen(const std::function<void()>& onChanged) { return open(m_virtualCamera, onChanged); }

bool Session::pair(const std::string& letter, const Pairing::Stored& stored) {
    if (!m_onChanged)
        return false;
    // Only a valid slot names folders: an account id is server input and must not reach a path.
    const std::optional<Library> slot = Library::fromSlot(letter + "/" + stored.accountId);
    if (!slot) {
        m_lastError = kNotStored;
        return false;
    }
    if (!m_credentials.save(stored, *slot)) {
        m_lastError = kNotStored;
        return false;
    }
    if (!m_places.data)
        return false;
    const fs::path data = *m_places.data;
    const fs::path target = libraryFolder(data, *slot);
    const bool wasLocal = !m_library.held();
    const std::function<void()> onChanged = m_onChanged;  // close() drops it
    close();
    std::error_code error;
    if (wasLocal && !present(target)) {
        fs::create_directories(target.parent_path(), error);
        if (!error)
            fs::rename(data / "local", target, error);
        if (error) {
            m_credentials.forget(*slot);
            reopen(onChanged);
            m_lastError = "the library could not be moved";
            return false;
        }
    } else {
        fs::create_directories(target, error);
    }
    m_defaults.setText(kLibraryKey, slot->slot());
    return reopen(onChanged);
}

bool Session::setPhotoDir(const fs::path& folder) {
    if (!isDirectory(folder)) {
        m_lastError = kNoPhotoFolder;
        return false;
    }
    m_defaults.setText(kPhotoDirKey, folder.string());
    // The open core takes the folder as it runs: a camera stays attached, and frames waiting on it
    // for a folder that could not take them are kept in the new one.
    if (m_isOpen && tambriSetPhotoFolder(folder.string().c_str()) != 0) {
        m_photoDir = folder.string();
        return true;
    }
    return restart();
}

bool Session::restart() {
    if (!m_onChanged)
        return false;
    const std::function<void()> onChanged = m_onChanged;  // close() drops it
    close();
    return reopen(onChanged);
}

// The remembered photo folder whether it is there or not; none when none is remembered (or the
// text names no absolute path).
std::optional<fs::path> Session::chosenPhotoDir() const {
    if (!m_defaults.has(kPhotoDirKey))
        return std::nullopt;
    const fs::path folder = m_defaults.text(kPhotoDirKey);
    if (folder.empty() || !folder.is_absolute())
        return std::nullopt;
    return folder;
}

// The remembered slot. One whose folder is not there is kept (its disk may be away) unless the
// local library is there beside it: then its folder was removed, and the local library is used.
Library Session::storedLibrary(const fs::path& data) const {
    const std::optional<Library> slot = Library::fromSlot(m_defaults.text(kLibraryKey));
    if (!slot)
        return Library{};
    if (!isDirectory(libraryFolder(data, *slot)) && isDirectory(libraryFolder(data, Library{})))
        return Library{};
    return *slot;
}

// Moves the database of the old flat layout, which lay in the data folder itself, into "local",
// unless "local" holds a database already.
bool Session::gatherUnheld(const fs::path& data) {
    if (!present(data / kDatabaseName) || present(data / "local" / kDatabaseName))
        return true;
    std::error_code error;
    fs::create_directories(data / "local", error);
    if (error)
        return false;
    for (const char* name : {"tambri_db.sqlite-wal", "tambri_db.sqlite-shm", "tambri_log.txt", kDatabaseName}) {
        if (!present(data / name))
            continue;
        fs::rename(data / name, data / "local" / name, error);
        if (error)
            return false;
    }
    return true;
}

// Points the core at the profiles shipped with the application, unless QZ_PTP_DATA is set.
void Session::useBundledProfiles() const {
    if (m_places.resources.empty())
        return;
    const fs::path profiles = m_places.resources / "ptp";
    if (present(profiles / "standard.toml"))
        setenv("QZ_PTP_DATA", profiles.c_str(), 0);
}

}  // namespace tambri
