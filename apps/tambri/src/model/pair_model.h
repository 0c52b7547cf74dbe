// The pair page's figures: the account's devices, what the library holds, its photos and those
// still to arrive, the attached camera's name, and the code as the user types it.
#pragma once

#include <QObject>

#include <string>
#include <vector>

#include "link/account_rows.h"
#include "link/transfer_rows.h"

namespace tambri {

class PairModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int connected READ connected NOTIFY devicesChanged)
    Q_PROPERTY(int photos READ photosValue NOTIFY photosChanged)
    Q_PROPERTY(int toArrive READ toArriveValue NOTIFY toArriveChanged)

public:
    using QObject::QObject;

    // Publishes each value that differs from the one shown.
    void load(const std::vector<AccountDevice>& devices, const TransferTotals& totals, const Holdings& holdings,
              const std::string& camera);
    // The devices connected now.
    int connected() const;

    const std::vector<AccountDevice>& devices() const { return m_devices; }
    const Holdings& holdings() const { return m_holdings; }
    int64_t photos() const { return m_photos; }
    int64_t toArrive() const { return m_toArrive; }
    const std::string& camera() const { return m_camera; }

    // The pairing code as typed; the code field reads and writes it.
    std::string code;

signals:
    void devicesChanged();
    void holdingsChanged();
    void photosChanged();
    void toArriveChanged();
    void cameraChanged();

private:
    int photosValue() const { return static_cast<int>(m_photos); }
    int toArriveValue() const { return static_cast<int>(m_toArrive); }

    std::vector<AccountDevice> m_devices;
    Holdings m_holdings = Holdings::fromRows({});
    int64_t m_photos = 0;
    int64_t m_toArrive = 0;
    std::string m_camera;
};

}  // namespace tambri
