// Which row of a list is under the pointer, which is selected (by a click or the arrow keys) and
// which the list is to scroll into view. Main thread.
#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tambri {

class PreviewFocus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString hovered READ hoveredText NOTIFY hoveredChanged)
    Q_PROPERTY(QString selected READ selectedText NOTIFY selectedChanged)
    Q_PROPERTY(QString reveal READ revealText NOTIFY revealChanged)

public:
    using QObject::QObject;

    const std::optional<std::string>& hovered() const { return m_hovered; }
    const std::optional<std::string>& selected() const { return m_selected; }
    const std::optional<std::string>& reveal() const { return m_reveal; }
    void setSelected(std::optional<std::string> uuid);
    void setReveal(std::optional<std::string> uuid);

    // A click on a row.
    Q_INVOKABLE void select(const QString& uuid) { setSelected(uuid.toStdString()); }
    // The pointer entered (inside) or left a row.
    Q_INVOKABLE void hover(const QString& uuid, bool inside);
    // After a re-read: forgets the selection and hover of rows no longer shown.
    void keepOnly(const std::set<std::string>& shown);
    // Moves the selection by a number of rows, stopping at either end.
    void step(int64_t by, const std::vector<std::string>& shown);

signals:
    void hoveredChanged();
    void selectedChanged();
    void revealChanged();

private:
    QString hoveredText() const { return QString::fromStdString(m_hovered.value_or("")); }
    QString selectedText() const { return QString::fromStdString(m_selected.value_or("")); }
    QString revealText() const { return QString::fromStdString(m_reveal.value_or("")); }
    void setHovered(std::optional<std::string> uuid);

    std::optional<std::string> m_hovered;
    std::optional<std::string> m_selected;
    std::optional<std::string> m_reveal;
};

}  // namespace tambri
