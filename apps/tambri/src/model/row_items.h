// The link's row values as QML reads them: gadgets around the plain values, with their fields as
// read-only properties. Lists reach QML as lists of these.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantList>

#include <vector>

#include "link/photo_rows.h"

namespace tambri {

struct LiveFrameItem {
    Q_GADGET
    Q_PROPERTY(QString uuid READ uuid CONSTANT)
    Q_PROPERTY(QString cameraFilename READ cameraFilename CONSTANT)
    Q_PROPERTY(QString storedName READ storedName CONSTANT)
    Q_PROPERTY(QString displayPath READ displayPath CONSTANT)
    Q_PROPERTY(QString thumbnailPath READ thumbnailPath CONSTANT)
    Q_PROPERTY(QString cameraModel READ cameraModel CONSTANT)
    Q_PROPERTY(QString cameraSerial READ cameraSerial CONSTANT)
    Q_PROPERTY(QString sessionName READ sessionName CONSTANT)
    Q_PROPERTY(qint64 capturedAt READ capturedAt CONSTANT)
    Q_PROPERTY(qint64 width READ width CONSTANT)
    Q_PROPERTY(qint64 height READ height CONSTANT)
    Q_PROPERTY(qint64 rating READ rating CONSTANT)
    Q_PROPERTY(bool culled READ culled CONSTANT)
    Q_PROPERTY(qint64 sessionNumber READ sessionNumber CONSTANT)

public:
    LiveFrame frame;

    QString uuid() const { return QString::fromStdString(frame.uuid); }
    QString cameraFilename() const { return QString::fromStdString(frame.cameraFilename); }
    QString storedName() const { return QString::fromStdString(frame.storedName); }
    QString displayPath() const { return QString::fromStdString(frame.displayPath); }
    QString thumbnailPath() const { return QString::fromStdString(frame.thumbnailPath); }
    QString cameraModel() const { return QString::fromStdString(frame.cameraModel); }
    QString cameraSerial() const { return QString::fromStdString(frame.cameraSerial); }
    QString sessionName() const { return QString::fromStdString(frame.sessionName); }
    qint64 capturedAt() const { return frame.capturedAt; }
    qint64 width() const { return frame.width; }
    qint64 height() const { return frame.height; }
    qint64 rating() const { return frame.rating; }
    bool culled() const { return frame.culled; }
    qint64 sessionNumber() const { return frame.sessionNumber; }
    bool operator==(const LiveFrameItem& other) const { return frame == other.frame; }
};

// A list of frames as QML reads it.
inline QVariantList frameItems(const std::vector<LiveFrame>& frames) {
    QVariantList items;
    items.reserve(static_cast<qsizetype>(frames.size()));
    for (const LiveFrame& frame : frames)
        items.push_back(QVariant::fromValue(LiveFrameItem{frame}));
    return items;
}

}  // namespace tambri

Q_DECLARE_METATYPE(tambri::LiveFrameItem)
