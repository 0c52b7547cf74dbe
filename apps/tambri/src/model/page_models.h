// The page models the application model owns from the start, for the shell to bind to; each gets
// its state and operations with its page.
#pragma once

#include "model/camera_model.h"
#include "model/histogram_model.h"
#include "model/import_model.h"
#include "model/pair_model.h"
#include "model/photo_page_model.h"
#include "model/photos_model.h"
#include "model/transfers_model.h"

#include <QObject>

namespace tambri {

}  // namespace tambri
