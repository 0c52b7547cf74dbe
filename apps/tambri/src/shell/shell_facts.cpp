#include "shell/shell_facts.h"

#include <QFileInfo>

#include "shell/entry.h"
#include "shell/marked.h"

namespace tambri {

QString ShellFacts::version() const { return QString::fromStdString(appVersion()); }

QString ShellFacts::website() const { return QStringLiteral(TAMBRI_WEBSITE); }

QString ShellFacts::marked(const QString& text, const QString& needle) const {
    return markedHtml(text, needle, QColor(255, 221, 0));  // the find highlight
}

bool ShellFacts::fileExists(const QString& path) const { return !path.isEmpty() && QFileInfo::exists(path); }

QString ShellFacts::years(const QDate& today) {
    if (today.year() < 2027)
        return "2026";
    return "2026\u2013" + QString::number(today.year());
}

}  // namespace tambri
