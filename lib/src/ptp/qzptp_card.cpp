// Card browsing on a PtpDevice: one standard operation each, reduced to what the engine needs.
// Absent stores (storage ids whose low 16 bits are 0) are never handed out, and bytes count only
// when the camera answered OK. Nothing is logged here.
#include <algorithm>

#include "ptp/qzptp_device.h"
#include "ptp/qzptp_driver.h"
#include "ptp/qzptp_operations.h"

namespace qz {

bool PtpDevice::openCard() {
    reconnectAfterReset();
    return m_driver && m_driver->openCard();
}

void PtpDevice::closeCard() {
    reconnectAfterReset();
    if (m_driver)
        m_driver->closeCard();
}

std::optional<std::vector<uint32_t>> PtpDevice::cardStorages() {
    std::vector<uint32_t> storages = ptpGetStorageIds(m_session);
    std::erase_if(storages, [](uint32_t id) { return (id & 0xFFFF) == 0; });
    return storages;
}

std::optional<std::vector<uint32_t>> PtpDevice::cardChildren(uint32_t storageId, uint32_t parentHandle) {
    return ptpGetObjectHandles(m_session, storageId, 0, parentHandle);
}

std::optional<PtpObjectInfo> PtpDevice::cardObject(uint32_t handle) { return ptpGetObjectInfo(m_session, handle); }

std::optional<Bytes> PtpDevice::cardThumbnail(uint32_t handle) {
    std::optional<std::vector<uint8_t>> thumbnail =
        ptpCollectData([&](const PtpDataCallback& onData) { return ptpGetThumb(m_session, handle, onData); });
    if (!thumbnail || thumbnail->empty())
        return std::nullopt;
    return Bytes(std::move(*thumbnail));
}

std::optional<Bytes> PtpDevice::cardRead(uint32_t handle, uint32_t offset, uint32_t length) {
    std::optional<std::vector<uint8_t>> bytes = ptpCollectData(
        [&](const PtpDataCallback& onData) { return ptpGetPartialObject(m_session, handle, offset, length, onData); });
    if (!bytes)
        return std::nullopt;
    return Bytes(std::move(*bytes));
}

}  // namespace qz

