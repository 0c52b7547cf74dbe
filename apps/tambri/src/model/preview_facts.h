// A photo's preview facts as the preview card reads them, the derived texts included.
#pragma once

#include <QString>
#include <QVariantMap>

#include <vector>

#include "link/photo_rows.h"

namespace tambri {

QVariantMap previewFactsMap(const PreviewFacts& facts);

// The facts of any row that names them as the photo rows do: its storedName is the file, its
// cameraFilename the original name.
template <typename Row>
PreviewFacts previewFactsOf(const Row& row) {
    return PreviewFacts{row.uuid, row.thumbnailPath, row.storedName, row.cameraModel,
                        row.cameraSerial, row.cameraFilename, row.capturedAt, row.width,
                        row.height, row.sessionNumber, row.sessionName};
}

// The card's facts of the row with this uuid; empty when none of the rows has it.
template <typename Row>
QVariantMap previewFactsIn(const std::vector<Row>& rows, const QString& uuid) {
    for (const Row& row : rows)
        if (row.uuid == uuid.toStdString())
            return previewFactsMap(previewFactsOf(row));
    return {};
}

}  // namespace tambri
