// The shared formats for the views, as the QML singleton "Formats": the same functions the models
// use. Times are microseconds since the epoch.
#pragma once

#include <QObject>
#include <QString>

#include "model/formats.h"

namespace tambri {

class FormatsObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString clock(double micros) const { return QString::fromStdString(Formats::clock(int64_t(micros))); }
    Q_INVOKABLE QString exact(double micros) const { return QString::fromStdString(Formats::exact(int64_t(micros))); }
    Q_INVOKABLE QString grouped(double number) const { return QString::fromStdString(Formats::grouped(int64_t(number))); }
    Q_INVOKABLE QString ago(double micros, double nowMicros) const {
        return QString::fromStdString(Formats::ago(int64_t(micros), int64_t(nowMicros)));
    }
    Q_INVOKABLE QString bytes(double count) const { return QString::fromStdString(Formats::bytes(int64_t(count))); }
    Q_INVOKABLE QString duration(double seconds) const { return QString::fromStdString(Formats::duration(seconds)); }
    Q_INVOKABLE double nowMicros() const;
};

}  // namespace tambri
