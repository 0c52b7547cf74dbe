/*
 * Receives the pair page's figures in one load call and hands each to publish with the signal that
 * belongs to it; nothing is read from elsewhere.
 */
#include "model/pair_model.h"

#include <algorithm>

#include "model/publish.h"

namespace tambri {

void PairModel::load(const std::vector<AccountDevice>& devices, const TransferTotals& totals, const Holdings& holdings,
                     const std::string& camera) {
    publish(this, m_devices, devices, &PairModel::devicesChanged);
    publish(this, m_holdings, holdings, &PairModel::holdingsChanged);
    publish(this, m_photos, totals.photos, &PairModel::photosChanged);
    publish(this, m_toArrive, totals.toArrive, &PairModel::toArriveChanged);
    publish(this, m_camera, camera, &PairModel::cameraChanged);
}

int PairModel::connected() const {
    // Counted afresh on each read, so devicesChanged covers it; no devices gives 0.
    return static_cast<int>(std::count_if(m_devices.begin(), m_devices.end(), [](const AccountDevice& d) { return d.live; }));
}

}  // namespace tambri
