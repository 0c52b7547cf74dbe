// The application's handle on the core, one for the life of the process. Its first half lays out
// the library and photo folders, opens the core with what it needs, closes it, reopens it for
// pairing, and hands it a new photo folder (main thread only). Its second half follows the core's events on
// the event thread: which cameras are connecting or attached, and which requests the application
// waits for; the main thread reads that picture under the session lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/credentials.h"
#include "link/defaults.h"
#include "link/server.h"

namespace tambri {

enum class CameraDoing { takingPhoto, focusing };

// What the core last said of the photo folder: why it cannot take files (none: it can), the bytes
// free in it, and the frames waiting on the attached cameras, to be kept there.
struct PhotoFolderState {
    // otherLibrary: the data folder holds a library file that is not the one in use.
    enum class Problem { none, readOnly, noPermission, full, missing, other, otherLibrary };
    std::string folder;
    Problem problem = Problem::none;
    uint64_t freeBytes = 0;
    uint64_t waiting = 0;
    // Of those waiting, how many the camera keeps for its next connection and how many stay on its
    // card if it closes first; the others are lost then.
    uint64_t keptByCamera = 0;
    uint64_t onCard = 0;
    bool operator==(const PhotoFolderState&) const = default;
};

// What the core last said of the data folder, where the library and its log are kept: why it
// cannot take files (none: it can) and the bytes free in it.
struct DataFolderState {
    std::string folder;
    PhotoFolderState::Problem problem = PhotoFolderState::Problem::none;
    uint64_t freeBytes = 0;
    // While another file stands in the library's place: where the library in use was kept ("": not).
    std::string kept;
    bool operator==(const DataFolderState&) const = default;
};

// How a listing or an import of a card or folder ended: done, failed or stopped, the folder that
// kept it from being done with why ("" and none when no folder did), and, for a listing, when it
// was asked for (microseconds since the epoch, as the asker said).
struct ListingEnd {
    enum class Status { ok, failed, cancelled };
    Status status = Status::ok;
    std::string folder;
    PhotoFolderState::Problem problem = PhotoFolderState::Problem::none;
    int64_t askedAt = 0;
    bool operator==(const ListingEnd&) const = default;
};

class Session {
public:
    using Clock = std::chrono::steady_clock;

    // Where the application keeps things: the data folder and the default photo folder (none when
    // the system gives none), and the resource folder that may hold "ptp/standard.toml".
    struct Places {
        std::optional<std::filesystem::path> data;
        std::optional<std::filesystem::path> photos;
        std::filesystem::path resources;
    };

    struct AttachedCamera {
        uint32_t device = 0;
        int64_t rowid = 0;
        bool operator==(const AttachedCamera&) const = default;
    };

    // One capture or focus request tracked since `since`.
    struct Asked {
        CameraDoing what = CameraDoing::takingPhoto;
        Clock::time_point since;
        bool answered = false;
    };

    Session(Places places, Defaults& defaults, CredentialStore& credentials);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // --- The core's life (main thread) ---

    // Lays out the folders and opens the core; false with lastError() saying why.
    bool open(bool virtualCamera, std::function<void()> onChanged);
    // Closes the core when open and forgets every camera and request; safe when closed.
    void close();
    // Stores the credentials under the letter's slot, moves the local library into the account's
    // folder when needed, remembers the slot and reopens the core.
    bool pair(const std::string& letter, const Pairing::Stored& stored);
    // Remembers an existing folder as the photo folder and hands it to the open core (opening it
    // again only when it would not take the request).
    bool setPhotoDir(const std::filesystem::path& folder);
    // Closes and opens the core again with the same camera choice and change callback; false,
    // doing nothing, when it was never opened.
    bool restart();

    const Places& places() const { return m_places; }
    const std::string& databasePath() const { return m_databasePath; }
    const std::string& photoDir() const { return m_photoDir; }
    const std::string& lastError() const { return m_lastError; }
    const std::string& account() const { return m_account; }
    bool isPaired() const { return m_isPaired; }
    const std::string& deviceId() const { return m_deviceId; }
    const Library& library() const { return m_library; }
    const std::optional<Server>& server() const { return m_server; }
    // At the last opening: whether the slot's credentials could be read (open also when there were
    // none to read), and the ones read, which the core was given.
    KeyringState keyring() const { return m_keyring; }
    const std::optional<Pairing::Stored>& stored() const { return m_stored; }
    const std::string& website() const { return m_website; }
    bool isOpen() const { return m_isOpen; }
    bool virtualCamera() const { return m_virtualCamera; }

    // --- Cameras and requests ---

    // The callback handed to the core: context is the Session.
    static void eventCallback(void* context, const uint8_t* bytes, size_t size);
    // Updates the picture from one event, then calls onChanged outside the lock. A host may watch
    // the events by overriding it (and calling it).
    virtual void handleEvent(const uint8_t* bytes, size_t size);

    // The attached camera with the lowest device id whose row is known.
    std::optional<AttachedCamera> attachedCamera() const;
    // A capture or focus request just sent.
    void track(uint64_t request, CameraDoing what);
    // A request whose completion the application waits for.
    void waitFor(uint64_t request);
    bool isAwaited(uint64_t request) const;
    // How an awaited request ended, once it has (the newest 32 are kept); none while it runs and
    // when its end was among events the core dropped.
    std::optional<ListingEnd> awaitedEnd(uint64_t request) const;
    bool anyConnecting() const;
    // A listing of the source just asked for at askedAt (request 0: it was not sent, nothing ends
    // it); how an earlier listing of the source ends no longer counts.
    void trackListing(uint64_t request, const std::string& source, int64_t askedAt);
    // How the newest listing asked for of the source ended; none while it runs, and when none was
    // asked for since the core opened or its end was among events the core dropped.
    std::optional<ListingEnd> listingEnd(const std::string& source) const;
    // What the camera is doing: the newest tracked request, until 1.5 s after its answer.
    std::optional<CameraDoing> cameraDoing(Clock::time_point now) const;

    // The photo folder as the newest report said it, with the frames waiting on every camera; none
    // before any report since the core opened. A report that the folder takes files leaves a cause
    // another path still meets there: the folder watch's (device 0) until it says the folder takes
    // files, a camera's while frames wait on it.
    std::optional<PhotoFolderState> photoFolder() const;
    // The data folder as the newest report said it; none before any report since the core opened
    // (the core reports it at open only when it cannot take files).
    std::optional<DataFolderState> dataFolder() const;
    // The frames lost since the last call: how many, and the names of the first 100, oldest first.
    struct LostFrames {
        uint64_t count = 0;
        std::vector<std::string> names;
        bool operator==(const LostFrames&) const = default;
    };
    LostFrames takeLostFrames();

    // The clock track() reads; tests set their own.
    void setClock(std::function<Clock::time_point()> clock) { m_clock = std::move(clock); }

private:
    void recordCompletion(uint64_t request, ListingEnd end);
    void keepAwaitedEnd(uint64_t request, ListingEnd end);  // under the lock
    bool reopen(const std::function<void()>& onChanged);
    void forgetTracking();

    std::optional<std::filesystem::path> chosenPhotoDir() const;
    Library storedLibrary(const std::filesystem::path& data) const;
    static bool gatherUnheld(const std::filesystem::path& data);
    void useBundledProfiles() const;

    Places m_places;
    Defaults& m_defaults;
    CredentialStore& m_credentials;

    std::string m_databasePath;
    std::string m_photoDir;
    std::string m_lastError;
    std::string m_account;
    bool m_isPaired = false;
    std::string m_deviceId;
    Library m_library;
    std::optional<Server> m_server;
    KeyringState m_keyring = KeyringState::open;
    std::optional<Pairing::Stored> m_stored;
    std::string m_website;
    std::function<void()> m_onChanged;
    bool m_isOpen = false;
    bool m_virtualCamera = false;
    std::function<Clock::time_point()> m_clock = [] { return Clock::now(); };

    void recordPhotoFolder(uint32_t device, PhotoFolderState report);

    // One path's newest photo folder report, numbered in the order the reports came.
    struct FolderReport {
        PhotoFolderState state;
        uint64_t order = 0;
    };

    // A listing asked for and not ended yet; an answer that came before its request was tracked.
    struct Listing {
        std::string source;
        int64_t askedAt = 0;
    };
    struct Answer {
        uint64_t request = 0;
        ListingEnd end;
    };

    mutable std::mutex m_attachedLock;  // guards the twelve members below
    std::map<uint32_t, int64_t> m_attached;
    std::set<uint32_t> m_connecting;
    mutable std::map<uint64_t, Asked> m_asked;
    std::set<uint64_t> m_awaited;
    std::map<uint64_t, ListingEnd> m_awaitedEnds;  // by request, the newest 32
    std::deque<Answer> m_answeredFirst;  // early answers, oldest first, at most 32
    std::map<uint32_t, FolderReport> m_folderReports;  // by device: 0 the folder watch, else a camera
    uint64_t m_folderReportsSeen = 0;
    std::optional<DataFolderState> m_dataFolder;    // the newest report
    LostFrames m_lostFrames;
    std::map<uint64_t, Listing> m_listings;  // by request
    std::map<std::string, ListingEnd> m_listingEnds;  // by source
};

}  // namespace tambri
