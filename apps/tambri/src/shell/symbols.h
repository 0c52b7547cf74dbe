// The system symbols the views name ("gearshape", "exclamationmark.triangle", ...): our own SVGs
// under resources/symbols, drawn at the asked size in the asked colour. Asked for as
// "image://symbol/<name>?<colour>", the colour as "#aarrggbb".
#pragma once

#include <QQuickImageProvider>

namespace tambri {

class SymbolProvider : public QQuickImageProvider {
public:
    SymbolProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace tambri
