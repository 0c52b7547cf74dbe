/*
 * Arranges the visible children in wrapping lines, with place() as the one calculation behind both
 * the size questions and the real placement. Setters, child signals and width changes only call
 * polish(), so several changes before a frame cost one updatePolish(). While that runs, m_placing
 * keeps the sizes it gives the children from asking for another pass.
 */
#include "shell/flow_layout.h"

#include <algorithm>
#include <cmath>

namespace tambri {

namespace {

// The child's height when it is given this width: a wrapping text grows taller when narrowed.
qreal heightAt(QQuickItem* child, qreal width) {
    // The old width is put back because this only measures. Both changes signal widthChanged,
    // which watch() listens to; during updatePolish() m_placing mutes it.
    const qreal before = child->width();
    child->setWidth(width);
    const qreal height = child->implicitHeight();
    child->setWidth(before);
    return height;
}

}  // namespace

FlowLayout::FlowLayout(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, false); }

// The item underneath lets the children go after this part is gone, and they signal as they go.
FlowLayout::~FlowLayout() {
    for (QQuickItem* child : childItems())
        disconnect(child, nullptr, this, nullptr);
}

void FlowLayout::setSpacing(qreal spacing) {
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    emit spacingChanged();
    polish();
}

void FlowLayout::setLineSpacing(qreal spacing) {
    if (spacing == m_lineSpacing)
        return;
    m_lineSpacing = spacing;
    emit spacingChanged();
    polish();
}

// updatePolish() pairs this list with the rectangles of place() by index, so both must see the
// same children in the same order.
std::vector<QQuickItem*> FlowLayout::laidOut() const {
    std::vector<QQuickItem*> children;
    for (QQuickItem* child : childItems())
        if (child->isVisible())
            children.push_back(child);
    return children;
}

std::vector<QRectF> FlowLayout::place(qreal width) const {
    std::vector<QRectF> rectangles;
    qreal x = 0, y = 0, lineHeight = 0;
    for (QQuickItem* child : laidOut()) {
        // The ideal size: the implicit one, or the size given when a child has none.
        qreal w = child->implicitWidth() > 0 ? child->implicitWidth() : child->width();
        qreal h = child->implicitHeight() > 0 ? child->implicitHeight() : child->height();
        // Never true for an infinite width, where nothing is narrowed and nothing wraps.
        if (w > width) {
            h = heightAt(child, width);
            w = width;
        }
        // With width 100 and spacing 5, children 40 and 55 wide share a line: the second starts at
        // 45 and ends at exactly 100. One more then starts a new line. The spacing after a line's
        // last child never counts against the width.
        if (x > 0 && x + w > width) {
            y += lineHeight + m_lineSpacing;
            x = 0;
            lineHeight = 0;
        }
        rectangles.emplace_back(x, y, w, h);
        lineHeight = std::max(lineHeight, h);
        x += w + m_spacing;
    }
    return rectangles;
}

QSizeF FlowLayout::sizeThatFits(qreal width) const {
    QSizeF size(0, 0);
    for (const QRectF& r : place(width))
        size = QSizeF(std::max(size.width(), r.right()), std::max(size.height(), r.bottom()));
    return size;
}

void FlowLayout::updatePolish() {
    if (m_placing)
        return;
    m_placing = true;
    const qreal infinite = std::numeric_limits<qreal>::infinity();
    // Comes before width() is read, because an item without a width of its own takes its implicit
    // width.
    setImplicitWidth(sizeThatFits(infinite).width());
    const qreal width = this->width() > 0 ? this->width() : infinite;
    const std::vector<QQuickItem*> children = laidOut();
    const std::vector<QRectF> rectangles = place(width);
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->setPosition(rectangles[i].topLeft());
        // Signals width and height changes, which watch() ignores while m_placing is set.
        children[i]->setSize(rectangles[i].size());
    }
    qreal bottom = 0;
    for (const QRectF& r : rectangles)
        bottom = std::max(bottom, r.bottom());
    setImplicitHeight(bottom);
    m_placing = false;
}

void FlowLayout::watch(QQuickItem* child) {
    // The plain width and height are watched as well, since place() falls back on them for a child
    // with no implicit size.
    for (auto signal : {&QQuickItem::implicitWidthChanged, &QQuickItem::implicitHeightChanged,
                        &QQuickItem::visibleChanged, &QQuickItem::widthChanged, &QQuickItem::heightChanged})
        connect(child, signal, this, [this] {
            if (!m_placing)
                polish();
        });
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemChildAddedChange) {
        watch(data.item);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // Without this, a child moved to another parent would go on asking this layout to polish.
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void FlowLayout::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    // Height is left out: it does not affect the lines, and updatePolish() itself changes it
    // through the implicit height.
    if (now.width() != before.width())
        polish();
}

}  // namespace tambri
