// The live page: which frame of a tethered shoot is on the stage (the newest, unless the user holds
// an older one while new captures are counted), the account's devices, the one-line activity text,
// and the ask for the staged frame's viewing copy when it is not on this computer.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <string>
#include <vector>

#include "link/photo_rows.h"
#include "model/display_asks.h"

namespace tambri {

class LiveModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool following READ following NOTIFY followingChanged)
    Q_PROPERTY(int newCaptures READ newCaptures NOTIFY newCapturesChanged)
    Q_PROPERTY(bool paired READ paired NOTIFY pairedChanged)
    Q_PROPERTY(QVariantList frames READ frameList NOTIFY framesChanged)
    Q_PROPERTY(QString presented READ presentedText NOTIFY presentedChanged)
    Q_PROPERTY(QVariantList devices READ deviceList NOTIFY devicesChanged)
    Q_PROPERTY(double patience READ patience CONSTANT)

public:
    LiveModel(DisplayAsks& asks, Scheduler& scheduler, QObject* parent = nullptr);

    // A refresh's rows: the frames newest first, the devices, whether the library is paired and
    // how many frames to keep.
    void load(const std::vector<LiveFrame>& frames, const std::vector<LiveDevice>& devices, bool paired, int kept);
    void present(const std::string& uuid);
    void step(bool towardsNewest);
    Q_INVOKABLE void showLatest();
    void askForDisplay(const std::optional<LiveFrame>& frame);

    const std::vector<LiveFrame>& frames() const { return m_frames; }
    const std::vector<LiveDevice>& devices() const { return m_devices; }
    bool following() const { return m_following; }
    const std::optional<std::string>& presented() const { return m_presented; }
    int newCaptures() const { return m_newCaptures; }
    bool paired() const { return m_paired; }
    std::optional<LiveFrame> presentedFrame() const;
    std::optional<LiveFrame> newestFrame() const;
    // The frames' uuids, oldest first.
    std::vector<std::string> stripOrder() const;
    std::optional<double> displayWait(const std::optional<LiveFrame>& frame, Scheduler::Clock::time_point now) const;
    // nowMicros is the wall clock, for the age of the last capture.
    std::string activity(Scheduler::Clock::time_point now, int64_t nowMicros) const;
    // The activity line now, for the view.
    Q_INVOKABLE QString activityNow() const;

    // For the views: the frame on the stage (null for none) and its preview facts, a frame put on
    // the stage, the walk of the photo page, and how long a viewing copy has been awaited (-1: not).
    Q_INVOKABLE QVariant presentedItem() const;
    Q_INVOKABLE QVariantMap presentedFacts() const;
    Q_INVOKABLE void presentFrame(const QString& uuid) { present(uuid.toStdString()); }
    Q_INVOKABLE QStringList stripOrderList() const;
    Q_INVOKABLE double waitSeconds(const QString& uuid) const;
    double patience() const { return m_asks.patience; }

signals:
    void framesChanged();
    void devicesChanged();
    void followingChanged();
    void presentedChanged();
    void newCapturesChanged();
    void pairedChanged();
    // Something the texts are made of changed (an ask ran out).
    void changed();

private:
    QVariantList frameList() const;
    QVariantList deviceList() const;
    QString presentedText() const { return QString::fromStdString(m_presented.value_or("")); }
    void setFollowing(bool following);
    void setPresented(std::optional<std::string> uuid);
    void setNewCaptures(int count);

    DisplayAsks& m_asks;
    Scheduler& m_scheduler;
    std::vector<LiveFrame> m_frames;
    std::vector<LiveDevice> m_devices;
    bool m_following = true;
    std::optional<std::string> m_presented;
    int m_newCaptures = 0;
    bool m_paired = false;
    std::optional<std::string> m_newest;
    std::optional<std::string> m_stageAsked;
};

}  // namespace tambri
