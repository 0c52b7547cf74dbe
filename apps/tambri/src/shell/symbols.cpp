/*
 * Renders an SVG from the program's resources onto a transparent image, then recolours it. A name
 * that is refused or cannot be drawn gives a fully transparent image of the wanted size, not a
 * null one.
 */
#include "shell/symbols.h"

#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace tambri {

QImage SymbolProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const qsizetype mark = id.indexOf('?');
    const QString name = mark < 0 ? id : id.left(mark);
    // "gearshape?#ff336699" splits at the first mark; without a mark the symbol is black.
    const QColor colour = mark < 0 ? QColor(Qt::black) : QColor(id.mid(mark + 1));
    // A name is a file name of ours: nothing but letters, digits, dots and dashes.
    static const QRegularExpression plain("^[a-z0-9.\\-]+$");
    QSvgRenderer renderer(plain.match(name).hasMatch() ? ":/qt/qml/Tambri/symbols/" + name + ".svg" : QString());
    const QSize wanted = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(32, 32);
    QImage image(wanted, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&image);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(wanted)));
        // SourceIn keeps the alpha already drawn and replaces only the colour, so smooth edges
        // survive.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour.isValid() ? colour : QColor(Qt::black));
    }
    if (size)
        *size = wanted;
    return image;
}

}  // namespace tambri
