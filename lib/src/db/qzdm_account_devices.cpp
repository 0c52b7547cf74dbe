// The account's devices in account_devices and their camera names in account_device_cameras, both
// keyed by list position. The comparison with the stored list and its replacement share one
// immediate transaction, so no other writer slips in between.
#include "db/qzdm_account_devices.h"

#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

// The stored list in position order; camera rows of devices that are not listed are left out.
// Pass the transaction to read inside it.
std::vector<AccountDeviceT> readDevices(DbTransaction* transaction) {
    // Position only orders the rows and isn't read back: a device's index in the vector stands for
    // it, which holds because dmSetAccountDevices numbers devices from 0 without gaps.
    static thread_local DbCachedStatement selectDevices(
        "SELECT device_id, name, platform, live, reports_cameras, paired_at, last_seen_at, held_originals, "
        "held_original_bytes, held_displays FROM account_devices ORDER BY position ASC;");
    static thread_local DbCachedStatement selectCameras(
        "SELECT device_position, name FROM account_device_cameras ORDER BY device_position ASC, position ASC;");
    // Inside a transaction, a failed read marks that transaction failed, so the caller's commit
    // reports it even though this function returns only a list.
    DbStatement::Run deviceRows = transaction ? selectDevices.run(*transaction) : selectDevices.run();
    std::vector<AccountDeviceT> devices = dmReadRows(deviceRows, [](const DbStatement::Run& row) {
        // The values follow the field order of AccountDeviceT, not just the column order: the
        // empty braces stand for cameras, filled below, so column 5 lands in paired_at. A new
        // field must be added at the matching place here.
        return AccountDeviceT{row.columnText(0),       row.columnText(1),       row.columnText(2),
                              row.columnInt64(3) != 0, row.columnInt64(4) != 0, {},
                              row.columnInt64(5),      row.columnInt64(6),      row.columnInt64(7),
                              row.columnInt64(8),      row.columnInt64(9)};
    });
    DbStatement::Run cameraRows = transaction ? selectCameras.run(*transaction) : selectCameras.run();
    // Done and Error both end the loop.
    while (cameraRows.step() == DbStep::Row) {
        const int64_t position = cameraRows.columnInt64(0);
        // With two devices, positions 0 and 1 pass and a camera row at position 2 is skipped
        // instead of indexing past the end.
        if (position >= 0 && position < static_cast<int64_t>(devices.size()))
            devices[static_cast<size_t>(position)].cameras.push_back(cameraRows.columnText(1));
    }
    return devices;
}

}  // namespace

bool dmSetAccountDevices(const std::vector<AccountDeviceT>& devices) {
    static thread_local DbCachedStatement removeDevices("DELETE FROM account_devices;");
    static thread_local DbCachedStatement removeCameras("DELETE FROM account_device_cameras;");
    static thread_local DbCachedStatement insertDevice(
        "INSERT INTO account_devices (position, device_id, name, platform, live, reports_cameras, paired_at, "
        "last_seen_at, held_originals, held_original_bytes, held_displays) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    static thread_local DbCachedStatement insertCamera(
        "INSERT INTO account_device_cameras (device_position, position, name) VALUES (?, ?, ?);");

    DbTransaction transaction(dbGetConnection());
    // Equality covers every field and the order of devices and cameras, so a new last_seen_at
    // alone rewrites the list. After a failed read, either branch writes nothing and returns
    // false.
    if (readDevices(&transaction) == devices)
        return transaction.commit();
    // Step results can be ignored here and below: the first failure turns later runs into no-ops
    // and makes the final commit return false.
    removeDevices.run(transaction).step();
    removeCameras.run(transaction).step();
    for (size_t position = 0; position < devices.size(); ++position) {
        const AccountDeviceT& d = devices[position];
        const auto devicePosition = static_cast<int64_t>(position);
        // The temporary run ends at the semicolon, which resets the statement for the next device.
        insertDevice.run(transaction)
            .bindInt64(1, devicePosition)
            .bindText(2, d.device_id)
            .bindText(3, d.name)
            .bindText(4, d.platform)
            .bindInt64(5, d.live)
            .bindInt64(6, d.reports_cameras)
            .bindInt64(7, d.paired_at)
            .bindInt64(8, d.last_seen_at)
            .bindInt64(9, d.held_originals)
            .bindInt64(10, d.held_original_bytes)
            .bindInt64(11, d.held_displays)
            .step();
        // Camera positions restart at 0 for each device: two cameras of device 1 are stored as (1,
        // 0) and (1, 1).
        for (size_t camera = 0; camera < d.cameras.size(); ++camera)
            insertCamera.run(transaction)
                .bindInt64(1, devicePosition)
                .bindInt64(2, static_cast<int64_t>(camera))
                .bindText(3, d.cameras[camera])
                .step();
    }
    return transaction.commit();
}

// Without a transaction, listing takes no write lock of its own.
std::vector<AccountDeviceT> dmListAccountDevices() { return readDevices(nullptr); }

}  // namespace qz
