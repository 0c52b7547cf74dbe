// A simulated camera body of any maker on the fake USB bus: it answers each command from a handler
// registered for its operation code, else from its property store (GetDevicePropDesc, Value, Set),
// else with the fake camera's built-in standard and card answers. It keeps a vendor mode that a
// new session ends, as a real body's remote mode does, and hostile knobs that act on any code.
// Bodies write every payload with WireBytes and the helpers here, never with the core's writers,
// so that an encoding fault in the core cannot hide behind a matching fault in the body.
// All state sits under the fake camera's (recursive) lock, so a handler may call anything here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_usb.h"
#include "support/ptp_wire.h"

namespace qz::test {

// Response codes a body commonly answers.
inline constexpr uint16_t kBodyOk = 0x2001, kBodyGeneralError = 0x2002, kBodyNotSupported = 0x2005,
                          kBodyInvalidHandle = 0x2009, kBodyPropNotSupported = 0x200A, kBodyAccessDenied = 0x200F,
                          kBodyDeviceBusy = 0x2019, kBodyInvalidPropValue = 0x201C;
// The storage a body's card objects go to unless the body names another.
inline constexpr uint32_t kBodyStorage = 0x00010001;

// One device property of the store. Integer properties keep their value in `current` (signed types
// as their signed value); a STR property keeps it in `text`.
struct BodyProperty {
    struct Range {
        int64_t minimum = 0;
        int64_t maximum = 0;
        int64_t step = 1;
    };
    uint16_t code = 0;
    uint16_t dataType = 0x0004;  // UINT16
    int64_t current = 0;
    std::u16string text;
    int64_t factoryDefault = 0;
    std::vector<int64_t> allowed;  // the enumeration form when not empty
    std::optional<Range> range;    // the range form (when `allowed` is empty)
    bool writable = true;

    // Whether a value may be set: in the enumeration or the range; anything without a form.
    bool accepts(int64_t value) const;
};

// Payload helpers, all over WireBytes.
// A value of an integer data type in its width (INT8 ... UINT64); nothing for other types.
WireBytes& writeBodyValue(WireBytes& bytes, uint16_t dataType, int64_t value);
// A value of the data type read from the front of the bytes; none when too few bytes came.
std::optional<int64_t> readBodyValue(uint16_t dataType, const std::vector<uint8_t>& bytes);
// The standard DevicePropDesc dataset of a property.
std::vector<uint8_t> bodyPropDesc(const BodyProperty& property);
// The bytes of a property's current value (GetDevicePropValue's data phase).
std::vector<uint8_t> bodyPropValue(const BodyProperty& property);
// An ASCII or UTF-8 text as PTP string units.
std::u16string bodyText(std::string_view text);

class VendorBody {
public:
    using Handler = std::function<FakeAnswer(const FakeCommand&)>;

    explicit VendorBody(FakeCameraSetup setup);
    virtual ~VendorBody();
    VendorBody(const VendorBody&) = delete;
    VendorBody& operator=(const VendorBody&) = delete;

    // Plugs the body into the bus: DeviceInfo lists every handled operation and every stored
    // property beside the setup's own codes, and the camera answers through the body from now on.
    // Once per body; handlers and properties may still be added after it.
    std::shared_ptr<FakeCamera> plug(FakeUsbBus& bus);
    FakeCamera& camera() const { return *m_camera; }
    // The setup, for a derived body's constructor to fill before plug.
    FakeCameraSetup& setup() { return m_setup; }

    // Handlers by operation code; a later one replaces an earlier one.
    void on(uint16_t operation, Handler handler);
    // The built-in answer to a command, for a handler that wraps it.
    FakeAnswer standard(const FakeCommand& command) const { return m_camera->standardAnswer(command); }

    // The property store. Properties of a plugged body are listed only if added before plug.
    void addProperty(BodyProperty property);
    std::optional<BodyProperty> property(uint16_t code) const;
    void setCurrent(uint16_t code, int64_t value);
    int64_t current(uint16_t code) const;  // 0 for a code the store does not hold
    // The standard property operations over the store; a handler for the code takes precedence.
    // On by default; a body whose maker answers them otherwise turns them off.
    void answerStandardProperties(bool answer);

    // The shared object store: the camera's card and memory. Files go to the body's storage
    // (made on first use) under the parent handle (0: the root); handles come from the camera.
    uint32_t addObject(FakeCardFile file, uint32_t parentHandle = 0, uint32_t storageId = kBodyStorage);
    uint32_t addBufferObject(FakeCardFile file);
    std::optional<FakeCardFile> object(uint32_t handle) const { return m_camera->file(handle); }
    void removeObject(uint32_t handle) { m_camera->removeFile(handle); }

    // Events on the interrupt pipe (transaction id 0xFFFFFFFF unless given).
    void queueEvent(uint16_t code, const std::vector<uint32_t>& params = {}, uint32_t transactionId = 0xFFFFFFFF);

    // The vendor mode (0: none), which every OpenSession resets to 0; what a value means is the
    // body's to say.
    void setVendorMode(uint32_t mode);
    uint32_t vendorMode() const;
    int sessionsOpened() const;

    // Hostile knobs, each for the next `times` arrivals of the code, counted down separately.
    // The data phase is these bytes, with response OK (the handler is not run).
    void answerWith(uint16_t code, std::vector<uint8_t> payload, int times = 1);
    // The data phase the handler or built-in answer gives is cut to its first `bytes` bytes.
    void cutDataPhase(uint16_t code, size_t bytes, int times = 1);
    // DeviceBusy without running the handler.
    void answerBusy(uint16_t code, int times);
    // DeviceBusy to every arrival of the code, without running the handler, for this long from now.
    void answerBusyFor(uint16_t code, std::chrono::steady_clock::duration span);
    // Called with every command as it arrives, before it is answered (under the body's lock).
    void watch(std::function<void(const FakeCommand&)> watcher);

    // Every command the body was given, in order, with its data out.
    std::vector<FakeCommand> commands() const;
    std::vector<FakeCommand> commandsOf(uint16_t code) const;

protected:
    // The lock every body's state sits under: the camera's, which handlers already hold. A derived
    // body guards its own members with it too (no mutex of its own, so no lock order to keep).
    std::unique_lock<std::recursive_mutex> stateLock() const;
    // Builds an OK answer with an optional data phase and response parameters.
    static FakeAnswer ok(std::optional<std::vector<uint8_t>> dataIn = std::nullopt, std::vector<uint32_t> params = {});
    static FakeAnswer fail(uint16_t code) { return FakeAnswer{code, {}, std::nullopt, {}}; }

private:
    struct Knob {
        int times = 0;
        std::vector<uint8_t> payload;  // answerWith
        size_t bytes = 0;              // cutDataPhase
    };
    FakeAnswer answer(const FakeCommand& command);
    std::optional<FakeAnswer> answerProperty(const FakeCommand& command);
    static bool takeKnob(std::map<uint16_t, Knob>& knobs, uint16_t code, Knob* taken = nullptr);

    FakeCameraSetup m_setup;
    std::shared_ptr<FakeCamera> m_camera;
    std::map<uint16_t, Handler> m_handlers;
    std::map<uint16_t, BodyProperty> m_properties;
    std::vector<uint32_t> m_storagesMade;
    std::map<uint16_t, Knob> m_garbage, m_cuts, m_busy;
    std::map<uint16_t, std::chrono::steady_clock::time_point> m_busyUntil;
    std::function<void(const FakeCommand&)> m_watcher;
    std::vector<FakeCommand> m_commands;
    bool m_standardProperties = true;
    uint32_t m_vendorMode = 0;
    int m_sessionsOpened = 0;
};

}  // namespace qz::test
