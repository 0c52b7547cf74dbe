// Children left to right at their ideal sizes, a new line when the next one would pass the width.
// A child wider than the width is given the width and takes the height it has there; the first child
// of a line never moves down. The implicit width is the widest line with no width to keep to, the
// implicit height the flow's height at its own width. (QtQuick's Flow can do neither.)
#pragma once

#include <QQuickItem>
#include <QRectF>

#include <limits>
#include <vector>

namespace tambri {

class FlowLayout : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY spacingChanged)

public:
    explicit FlowLayout(QQuickItem* parent = nullptr);
    ~FlowLayout() override;

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);
    qreal lineSpacing() const { return m_lineSpacing; }
    void setLineSpacing(qreal spacing);

    // One rectangle per laid-out child, in child order, for a width (infinite for none).
    std::vector<QRectF> place(qreal width) const;
    // The size the flow needs at a width: its widest line and its bottom; (0, 0) without children.
    QSizeF sizeThatFits(qreal width) const;

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void updatePolish() override;

signals:
    void spacingChanged();

private:
    std::vector<QQuickItem*> laidOut() const;
    void watch(QQuickItem* child);

    qreal m_spacing = 5;
    qreal m_lineSpacing = 5;
    bool m_placing = false;
};

}  // namespace tambri
