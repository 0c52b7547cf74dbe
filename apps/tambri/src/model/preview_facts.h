// A photo's preview facts as the preview card reads them, the derived texts included.
#pragma once

#include <QVariantMap>

#include "link/photo_rows.h"

namespace tambri {

QVariantMap previewFactsMap(const PreviewFacts& facts);

}  // namespace tambri
