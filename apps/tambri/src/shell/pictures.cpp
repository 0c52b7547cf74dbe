#include "shell/pictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "link/photo_files.h"

namespace tambri::Pictures {

namespace {

constexpr qint64 kMostPixels = (qint64(1) << 30) / 3;  // the core's rule: no more than 1 GiB of RGB
constexpr size_t kDefaultBound = size_t(512) << 20;

// Least recently used first out, bounded by decoded bytes.
class Cache {
public:
    QImage find(const QString& key) {
        std::lock_guard lock(m_lock);
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return {};
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->second;
    }
    // A newer word of the photo folder empties the cache: what was read under the old one may be
    // another disk's picture, or no longer there.
    void follow(uint64_t word) {
        std::lock_guard lock(m_lock);
        if (word <= m_word)
            return;
        m_word = word;
        empty();
    }
    // Keeps a picture read under the photo folder's word `word`; one read across a change is not kept.
    void put(const QString& key, const QImage& image, uint64_t word) {
        std::lock_guard lock(m_lock);
        if (word != m_word)
            return;
        if (const auto found = m_index.find(key); found != m_index.end()) {
            m_bytes -= size_t(found->second->second.sizeInBytes());
            m_order.erase(found->second);
            m_index.erase(found);
        }
        m_order.emplace_front(key, image);
        m_index[key] = m_order.begin();
        m_bytes += size_t(image.sizeInBytes());
        while (m_bytes > m_bound && m_order.size() > 1) {
            m_bytes -= size_t(m_order.back().second.sizeInBytes());
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }
    size_t entries() {
        std::lock_guard lock(m_lock);
        return m_order.size();
    }
    size_t bytes() {
        std::lock_guard lock(m_lock);
        return m_bytes;
    }
    void setBound(size_t bound) {
        std::lock_guard lock(m_lock);
        m_bound = bound;
    }
    void clear() {
        std::lock_guard lock(m_lock);
        empty();
    }

private:
    void empty() {
        m_order.clear();
        m_index.clear();
        m_bytes = 0;
    }

    std::mutex m_lock;
    std::list<std::pair<QString, QImage>> m_order;
    std::unordered_map<QString, std::list<std::pair<QString, QImage>>::iterator> m_index;
    size_t m_bytes = 0;
    size_t m_bound = kDefaultBound;
    uint64_t m_word = 0;  // the photo folder's word the pictures held were read under
};

Cache& cache() {
    static Cache instance;
    return instance;
}

QImage read(QImageReader& reader, int pixels) {
    if (pixels < 1)
        return {};
    reader.setAutoTransform(true);
    const QSize stored = reader.size();  // from the header, before anything is decoded
    if (!stored.isValid() || qint64(stored.width()) * stored.height() > kMostPixels)
        return {};
    // Upright size first: a quarter turn swaps the sides the bound applies to.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = turned ? stored.transposed() : stored;
    const int longer = std::max(upright.width(), upright.height());
    if (longer > pixels) {
        const QSize scaled = upright.scaled(pixels, pixels, Qt::KeepAspectRatio);
        reader.setScaledSize(turned ? scaled.transposed() : scaled);  // the reader scales before turning
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (std::max(image.width(), image.height()) > pixels)  // a reader that could not scale
        image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace

QImage image(const QString& path, int pixels) {
    if (path.isEmpty())
        return {};
    const auto [away, word] = PhotoFiles::look(path.toStdString());
    cache().follow(word);
    if (away)
        return {};
    const QString key = QString::number(pixels) + "|" + path;
    if (QImage cached = cache().find(key); !cached.isNull())
        return cached;
    QImageReader reader(path);
    QImage picture = read(reader, pixels);
    if (!picture.isNull())
        cache().put(key, picture, word);
    return picture;
}

QImage image(const QByteArray& data, int pixels) {
    if (data.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return read(reader, pixels);
}

size_t cachedEntries() { return cache().entries(); }
size_t cachedBytes() { return cache().bytes(); }
void setCacheBound(size_t bytes) { cache().setBound(bytes); }
void clearCache() { cache().clear(); }

QImage Provider::requestImage(const QString& id, QSize* size, const QSize&) {
    // "<pixels>/<path>", the path percent-encoded; a generation may follow as "?<n>".
    const qsizetype slash = id.indexOf('/');
    const int pixels = slash > 0 ? id.left(slash).toInt() : 0;
    QString rest = slash > 0 ? id.mid(slash + 1) : QString();
    if (const qsizetype query = rest.indexOf('?'); query >= 0)
        rest.truncate(query);
    const QImage picture = image(QUrl::fromPercentEncoding(rest.toUtf8()), pixels);
    if (size)
        *size = picture.size();
    return picture;
}

}  // namespace tambri::Pictures
