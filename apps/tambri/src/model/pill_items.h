// Filter pills and moved files as the views read them: a pill's look and words, and the sentence
// that says what happened to a file of a transfer.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <vector>

#include "link/transfer_rows.h"
#include "model/pills.h"

namespace tambri {

// {kind, text, stars, look ("tag", "marked" or "plain"), label}: the label is the filter's words
// ("“blue”", "Marked for culling"; empty for stars, which the view draws).
QVariantMap pillMap(const Pill& pill);
QVariantList pillList(const std::vector<Pill>& pills);
// The pill a map names by its kind, text, stars and state; none for a kind no page knows.
std::optional<Pill> pillFromMap(const QVariantMap& map);
// "The original could not be sent from this computer" and the like.
QString movedSaid(const QString& kind, bool up, const QString& outcome);

}  // namespace tambri
