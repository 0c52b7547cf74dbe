// The vendor camera fixture: the body plugged at construction, the profile folder named through
// $QZ_PTP_DATA before the core opens, and a scan asked for so that the camera attaches at once
// rather than at the next periodic scan.
#include "support/vendor_camera.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "qzlib.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "transport/qztransport_context.h"

namespace qz::test {

namespace fs = std::filesystem;

namespace {

// The test's bus as a second backend sees it: a core opened again lists its cameras afresh with a
// backend of its own, as at a program's start, while the first backend still owns the bus.
class SharedBus final : public UsbBus {
public:
    // Holds a plain reference, so the bus must outlive every backend built on this wrapper;
    // destroying the wrapper leaves the bus with its first owner.
    explicit SharedBus(FakeUsbBus& bus) : m_bus(bus) {}
    std::optional<std::vector<UsbDeviceDescriptor>> listDevices() override { return m_bus.listDevices(); }
    std::unique_ptr<UsbDeviceHandle> open(const UsbDeviceDescriptor& device, UsbStatus& status) override {
        return m_bus.open(device, status);
    }

private:
    FakeUsbBus& m_bus;
};

// Looks through everything recorded so far as well as what arrives during the wait, so an event
// that came before the call counts too.
bool anyEvent(const EventRecorder& recorder, EventKind kind, uint32_t device) {
    return recorder.waitFor([&](const std::vector<RecordedEvent>& events) {
        for (const RecordedEvent& event : events)
            if (event.kind == kind && event.device == device)
                return true;
        return false;
    });
}

}  // namespace

// Plugging here rather than in SetUp lets a derived fixture's constructor work on the plugged
// camera before the library is opened.
VendorCameraTest::VendorCameraTest(std::unique_ptr<VendorBody> body,
                                   std::optional<std::vector<std::string>> profileLayers)
    : m_body(std::move(body)), m_profileLayers(std::move(profileLayers)) {
    camera = m_body->plug(rig.bus);
}

void VendorCameraTest::SetUp() {
    fs::path profiles = QZ_SHIPPED_PROFILE_DIR;
    // Given layers replace the shipped folder with one holding the shipped standard.toml plus
    // layer0.toml, layer1.toml and so on in the order given. An empty list therefore leaves the
    // standard profile alone, while no list at all uses the whole shipped folder.
    if (m_profileLayers) {
        profiles = dir / "profiles";
        writeFile(profiles / "standard.toml", readFile(fs::path(QZ_SHIPPED_PROFILE_DIR) / "standard.toml"));
        for (size_t i = 0; i < m_profileLayers->size(); ++i)
            writeFile(profiles / ("layer" + std::to_string(i) + ".toml"), (*m_profileLayers)[i]);
    }
    setenv("QZ_PTP_DATA", profiles.c_str(), 1);
    transportUseBackend(&rig.backend);
    // A fatal assertion inside a helper returns from that helper alone; without this wrapper SetUp
    // would carry on with a library that did not open.
    ASSERT_NO_FATAL_FAILURE(openLibrary());
    const uint64_t scan = sendAndWait(requestMessage(ScanDevicesT{}));
    ASSERT_NE(scan, 0u);
    // The scan's completion is not taken as proof of an attach; the wait goes on until a
    // CameraRowid event, which supplies the device that requests are sent to and the row that
    // queries use.
    ASSERT_TRUE(recorder.waitFor([&](const std::vector<RecordedEvent>& events) {
        for (const RecordedEvent& event : events)
            if (event.kind == EventKind::CameraRowid) {
                device = event.device;
                cameraRowid = event.rowid;
                return true;
            }
        return false;
    })) << "the camera did not attach";
    // The property states are stored by uuid and not by row id, so propertyStates depends on this
    // lookup.
    cameraUuid = texts("SELECT uuid FROM cameras WHERE id = " + std::to_string(cameraRowid));
    ASSERT_FALSE(cameraUuid.empty());
}

// The base teardown runs while the backend and the profile folder are still in place. Both
// settings are process-wide and the backend is a member of this fixture, so they must be cleared
// before the fixture is destroyed and the next test starts.
void VendorCameraTest::TearDown() {
    FileImportTest::TearDown();
    transportUseBackend(nullptr);
    unsetenv("QZ_PTP_DATA");
}

uint64_t VendorCameraTest::send(const std::vector<uint8_t>& message) {
    const uint64_t id = qzSendRequest(message.data(), message.size());
    EXPECT_NE(id, 0u);
    return id;
}

// An id of 0 has already failed the check in send, so it skips the wait for a completion that
// cannot come.
uint64_t VendorCameraTest::sendAndWait(const std::vector<uint8_t>& message) {
    const uint64_t id = send(message);
    EXPECT_TRUE(id == 0 || recorder.waitForCompletion(id)) << "request " << id << " did not complete";
    return id;
}

// Cancelled also stands for an id of 0 and for a wait that ran out, as there is no completion to
// take a status from. The wait must succeed before front() is called, since the list could
// otherwise be empty.
Status VendorCameraTest::completion(uint64_t requestId) {
    if (requestId == 0 || !recorder.waitForCompletion(requestId))
        return Status::Cancelled;
    return recorder.completionsOf(requestId).front().status;
}

Status VendorCameraTest::capture() { return request(requestMessage(CaptureT{}, device)); }

Status VendorCameraTest::focus() { return request(requestMessage(AutofocusT{}, device)); }

void VendorCameraTest::cancel(uint64_t requestId) { qzCancelRequest(requestId); }

Status VendorCameraTest::setProperty(const std::string& id, const std::string& value) {
    SetCameraPropertyT set;
    set.id = id;
    set.value = value;
    return request(requestMessage(set, device));
}

// Fills raw and leaves value unset, so the request carries the number itself instead of a text as
// setProperty does.
Status VendorCameraTest::setPropertyRaw(const std::string& id, int64_t raw) {
    SetCameraPropertyT set;
    set.id = id;
    set.raw = raw;
    return request(requestMessage(set, device));
}

// Reads the stored states over a read-only connection of its own, opened afresh on each call, so a
// polling caller sees what the core has committed since. A library that cannot be opened or
// queried gives an empty list.
std::vector<CameraPropertyStateT> VendorCameraTest::propertyStates() const {
    std::vector<CameraPropertyStateT> states;
    sqlite3* library = nullptr;
    if (sqlite3_open_v2((dir / "tambri_db.sqlite").c_str(), &library, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it must still be
        // closed; closing a null one does nothing.
        sqlite3_close_v2(library);
        return states;
    }
    // The core may be writing to the same file, so a locked database is retried for up to 5
    // seconds before a step gives up.
    sqlite3_busy_timeout(library, 5000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(library, "SELECT data FROM camera_property_states WHERE camera_uuid = ? ORDER BY id", -1,
                       &statement, nullptr);
    sqlite3_bind_text(statement, 1, cameraUuid.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
        const auto size = static_cast<size_t>(sqlite3_column_bytes(statement, 0));
        flatbuffers::Verifier verifier(data, size);
        // The buffer is verified before it is unpacked, and a row that fails is left out. UnPack
        // returns an object the caller owns; the unique_ptr frees it once its contents have been
        // moved into the list. The blob itself belongs to SQLite and lasts until the next step, so
        // the states must not point into it.
        if (data && VerifyCameraPropertyStateBuffer(verifier))
            states.push_back(std::move(*std::unique_ptr<CameraPropertyStateT>(GetCameraPropertyState(data)->UnPack())));
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(library);
    return states;
}

std::optional<CameraPropertyStateT> VendorCameraTest::propertyState(const std::string& id) const {
    for (CameraPropertyStateT& state : propertyStates())
        if (state.id == id)
            return std::move(state);
    return std::nullopt;
}

std::string VendorCameraTest::currentValue(const std::string& id) const {
    const std::optional<CameraPropertyStateT> state = propertyState(id);
    // The marker lets a failed comparison show that no state was stored, as opposed to a state
    // with another value.
    return state ? std::string(state->current.view()) : "<no state>";
}

bool VendorCameraTest::waitForState(const std::string& id, const std::string& current) const {
    return eventually([&] {
        const std::optional<CameraPropertyStateT> state = propertyState(id);
        return state && state->current == current;
    });
}

// A property without a stored state and one without options both give an empty list.
std::vector<std::string> VendorCameraTest::optionValues(const std::string& id) const {
    std::vector<std::string> values;
    if (std::optional<CameraPropertyStateT> state = propertyState(id))
        for (const auto& option : state->options)
            values.emplace_back(option->value.view());
    return values;
}

bool VendorCameraTest::eventually(const std::function<bool()>& condition) { return waitUntil(condition); }

// Counts the originals whose files exist on disk, so a path that is in the library before its file
// is there does not count yet. More than count also passes.
bool VendorCameraTest::waitForPhotos(size_t count) {
    return eventually([&] {
        size_t present = 0;
        for (const std::string& file : originalFiles())
            present += fs::exists(file) ? 1 : 0;
        return present >= count;
    });
}

std::vector<std::string> VendorCameraTest::originalFiles() const {
    const std::string paths =
        texts("SELECT r.path FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid WHERE r.kind = 'original'"
              " AND p.camera_id = " + std::to_string(cameraRowid) + " ORDER BY p.id");
    std::vector<std::string> files;
    // The rows arrive joined by '|', and a lone '-' is treated as no rows. For "a|b" the first
    // pass takes "a" and moves start to 2; the second finds no separator, takes "b" up to the size
    // 3 and sets start to 4, which ends the loop.
    for (size_t start = 0; !paths.empty() && paths != "-" && start <= paths.size();) {
        const size_t end = std::min(paths.find('|', start), paths.size());
        files.push_back(paths.substr(start, end - start));
        start = end + 1;
    }
    return files;
}

// The index follows photo id order, as originalFiles sorts it. A mismatch reports the two sizes
// and not the contents, so equal sizes in the message mean the bytes differ.
testing::AssertionResult VendorCameraTest::originalHolds(size_t index, const std::string& dataFile) const {
    const std::vector<std::string> files = originalFiles();
    if (index >= files.size())
        return testing::AssertionFailure() << "no original at " << index << " of " << files.size();
    const std::string kept = readFile(files[index]);
    const std::string expected = readFile(fs::path(QZ_TEST_DATA_DIR) / dataFile);
    if (kept != expected)
        return testing::AssertionFailure() << files[index] << " holds " << kept.size() << " bytes, not the "
                                           << expected.size() << " of " << dataFile;
    return testing::AssertionSuccess();
}

Status VendorCameraTest::scanCard() { return request(requestMessage(ScanCardT{}, device)); }

Status VendorCameraTest::importCard(const std::vector<uint32_t>& handles) {
    ImportCardObjectsT objects;
    objects.handles = handles;
    return request(requestMessage(objects, device));
}

// The scan makes the core look at the bus again after the camera has gone; the result is whether a
// Detach event for this device was recorded.
bool VendorCameraTest::unplug() {
    camera->unplug();
    sendAndWait(requestMessage(ScanDevicesT{}));
    return anyEvent(recorder, EventKind::Detach, device);
}

void VendorCameraTest::closeCore() { qzClose(); }

void VendorCameraTest::reopenCore() {
    close();  // the fixture's own handle on the library; closing the core again does nothing
    // A second reopen destroys the backend made by the first, so this has to come after the close
    // above.
    m_reopenedBackend = std::make_unique<IccBackend>(std::make_unique<SharedBus>(rig.bus));
    transportUseBackend(m_reopenedBackend.get());
    // The recorder still holds the events of the first attach. If 12 are recorded, the search
    // starts at index 12; without this the old CameraRowid event would match at once. Counting
    // before the open also catches an attach that happens during it.
    const size_t seen = recorder.events().size();
    ASSERT_NO_FATAL_FAILURE(open(photoFolder));
    sendAndWait(requestMessage(ScanDevicesT{}));
    ASSERT_TRUE(recorder.waitFor([&](const std::vector<RecordedEvent>& events) {
        for (size_t i = seen; i < events.size(); ++i)
            if (events[i].kind == EventKind::CameraRowid) {
                // The device is taken anew from the event, while cameraRowid and cameraUuid keep
                // the values SetUp read.
                device = events[i].device;
                return true;
            }
        return false;
    })) << "the camera did not attach again";
}

}  // namespace qz::test
