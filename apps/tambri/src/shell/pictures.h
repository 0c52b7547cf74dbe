// The one way the views turn a photo file, or a block of image bytes, into a picture of a wanted
// size: decoded whole (never an embedded thumbnail), turned upright by the file's orientation,
// scaled so that its longer side is at most the size asked for and never enlarged. Pictures of
// files are kept in one process-wide cache keyed by size and path, least recently used first out
// past a bound on decoded bytes; a file that cannot be read is not remembered, so it shows as soon
// as it exists. Nothing in a photo folder the core says is missing is read or shown from the cache,
// whatever stands at its path, and every picture is read again once the folder's word changes.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>

#include <cstddef>

namespace tambri::Pictures {

// The picture of the file at most `pixels` on its longer side; a null image when there is none.
QImage image(const QString& path, int pixels);
// The picture in the bytes; never cached.
QImage image(const QByteArray& data, int pixels);

// The cache, for tests and the benchmark: entries held, decoded bytes held, the bound; emptied.
size_t cachedEntries();
size_t cachedBytes();
void setCacheBound(size_t bytes);
void clearCache();

// "image://pictures/<pixels>/<percent-encoded path>".
class Provider : public QQuickImageProvider {
public:
    Provider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace tambri::Pictures
