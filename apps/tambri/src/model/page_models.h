// The page models the application model owns from the start, for the shell to bind to; each gets
// its state and operations with its page.
#pragma once

#include "model/camera_model.h"
#include "model/histogram_model.h"
#include "model/pair_model.h"
#include "model/photo_page_model.h"
#include "model/photos_model.h"
#include "model/transfers_model.h"

#include <QObject>

namespace tambri {

class ImportModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

}  // namespace tambri
