/*
 * Reads the clock in milliseconds and scales it to microseconds.
 */
#include "shell/formats_object.h"

#include <QDateTime>

namespace tambri {

double FormatsObject::nowMicros() const { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) * 1000.0; }

}  // namespace tambri
