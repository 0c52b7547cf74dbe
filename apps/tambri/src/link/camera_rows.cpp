// Camera rows by their column tables, and property blobs through the bridge's decoder.
#include "link/camera_rows.h"

#include "link/event_bridge.h"

namespace tambri {

namespace {

// A starting size, not a limit: 256 slots hold the 4 fixed texts and 126 options of 2 texts each.
constexpr size_t kFirstCallSlots = 256;

}  // namespace

CameraBody CameraBody::fromRow(const Row& row) {
    const Columns c(row);
    return {c.text(0), c.text(1), c.text(2), c.serial(3), c.number(4), c.number(5), c.time(6), c.time(7)};
}

CameraRow CameraRow::fromRow(const Row& row) {
    const Columns c(row);
    return {c.text(0), c.text(1), c.text(2), c.serial(3)};
}

std::optional<CameraSetting> CameraSetting::fromBlob(std::span<const uint8_t> blob) {
    if (blob.empty())
        return std::nullopt;
    std::vector<const char*> slots(kFirstCallSlots, nullptr);
    uint64_t count = tambriCameraSetting(blob.data(), blob.size(), slots.data(), slots.size());
    // The count is the full one even when fewer slots were written, so 130 options answer 264 and
    // the second call gets exactly 264 slots.
    if (count > slots.size()) {
        slots.assign(count, nullptr);
        count = tambriCameraSetting(blob.data(), blob.size(), slots.data(), slots.size());
    }
    std::vector<std::string> texts;
    // The slots point into the blob, so each text is copied here before the caller can let the
    // blob go.
    for (uint64_t i = 0; i < count && i < slots.size(); ++i)
        texts.emplace_back(slots[i] ? slots[i] : "");
    // A refused blob answers 0 and ends here, so the four fixed positions read below exist.
    if (texts.size() < 4)
        return std::nullopt;
    CameraSetting setting;
    setting.id = texts[0];
    setting.label = texts[1];
    setting.writable = !texts[2].empty();
    setting.current = texts[3];
    // Options follow as value and label pairs; the i + 1 test keeps a value without its label from
    // being read past the end.
    for (size_t i = 4; i + 1 < texts.size(); i += 2)
        setting.values.push_back(Choice{texts[i], texts[i + 1]});
    // Stands when no choice has the current value as its id, as with an empty list.
    setting.currentLabel = setting.current;
    for (const Choice& choice : setting.values)
        if (choice.id == setting.current) {
            setting.currentLabel = choice.label;
            break;
        }
    return setting;
}

SyncLevel syncLevelFromSql(const std::optional<std::string>& text) {
    static constexpr RawValues<SyncLevel, 5> kStoredNames = {{
        {SyncLevel::ingest, "ingest"},
        {SyncLevel::library, "library"},
        {SyncLevel::thumbnails, "thumbnails"},
        {SyncLevel::display, "display"},
        {SyncLevel::originals, "originals"},
    }};
    return text ? fromRawValue(kStoredNames, *text).value_or(SyncLevel::thumbnails) : SyncLevel::thumbnails;
}

}  // namespace tambri
