// Pictures of photo files at a bounded size: upright by the file's orientation, never enlarged,
// cached by size and path with the oldest dropped past the bound, nothing remembered of a file that
// could not be read, hostile files refused without a large allocation.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QUrl>
#include <QImageWriter>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/photo_files.h"
#include "shell/pictures.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;

// A landscape JPEG, red on its left half, stored with the given orientation flag.
bool writeJpeg(const fs::path& path, int width, int height,
               QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QImageWriter writer(QString::fromStdString(path.string()), "jpeg");
    writer.setTransformation(turn);
    return writer.write(image);
}

class PicturesTest : public testing::Test {
protected:
    void SetUp() override { Pictures::clearCache(); }
    void TearDown() override {
        PhotoFiles::setFolderAway("");
        Pictures::setCacheBound(size_t(512) << 20);
        Pictures::clearCache();
    }
    QString at(const std::string& name) { return QString::fromStdString((temp / name).string()); }
    test::TempFolder temp;
};

TEST_F(PicturesTest, TurnedUprightAndBoundedNeverEnlarged) {
    ASSERT_TRUE(writeJpeg(temp / "turned.jpg", 600, 400, QImageIOHandler::TransformationRotate90));
    const QImage picture = Pictures::image(at("turned.jpg"), 300);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(200, 300));  // portrait now
    // Turned a quarter to the right, the red left half is on top.
    EXPECT_GT(qRed(picture.pixel(100, 20)), 200);
    EXPECT_LT(qRed(picture.pixel(100, 280)), 60);
    EXPECT_EQ(Pictures::image(at("turned.jpg"), 2000).size(), QSize(400, 600));
    EXPECT_EQ(Pictures::cachedEntries(), 2u);  // two sizes, two entries
    EXPECT_TRUE(Pictures::image(QString(), 300).isNull());
}

TEST_F(PicturesTest, AnyPathLoadsThroughTheProvider) {
    const std::string name = "Day 1 #2 ?100% \u00e9t\u00e9.jpg";
    ASSERT_TRUE(writeJpeg(temp / name, 64, 48));
    Pictures::Provider provider;
    QSize size;
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(at(name)));
    const QImage picture = provider.requestImage("32/" + encoded + "?3", &size, QSize());
    EXPECT_EQ(picture.size(), QSize(32, 24));
    EXPECT_EQ(size, QSize(32, 24));
}

TEST_F(PicturesTest, AMissingFileShowsOnceWrittenAndNothingHostileIsDecoded) {
    EXPECT_TRUE(Pictures::image(at("later.jpg"), 64).isNull());
    ASSERT_TRUE(writeJpeg(temp / "later.jpg", 64, 48));
    EXPECT_FALSE(Pictures::image(at("later.jpg"), 64).isNull());

    std::ofstream(temp / "corrupt.jpg") << "\xFF\xD8\xFF garbage that is no picture";
    EXPECT_TRUE(Pictures::image(at("corrupt.jpg"), 64).isNull());
    // A PNG header claiming 60000 x 60000 pixels: refused from the header alone.
    QByteArray png = QByteArray::fromHex("89504E470D0A1A0A0000000D49484452") +
                     QByteArray::fromHex("0000EA600000EA600802000000") + QByteArray(4, '\0');
    std::ofstream(temp / "huge.png", std::ios::binary).write(png.constData(), png.size());
    EXPECT_TRUE(Pictures::image(at("huge.png"), 64).isNull());
    EXPECT_TRUE(Pictures::image(png, 64).isNull());
}

TEST_F(PicturesTest, BytesAreNeverCachedAndTheOldestGoesPastTheBound) {
    ASSERT_TRUE(writeJpeg(temp / "a.jpg", 400, 300));
    QFile file(at("a.jpg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(Pictures::image(bytes, 100).size(), QSize(100, 75));
    EXPECT_EQ(Pictures::image(bytes, 100).size(), QSize(100, 75));
    EXPECT_EQ(Pictures::cachedEntries(), 0u);

    // Room for two 100-pixel pictures: a third pushes out the least recently used.
    for (const char* name : {"b.jpg", "c.jpg"})
        ASSERT_TRUE(writeJpeg(temp / name, 400, 300));
    const size_t one = size_t(Pictures::image(at("a.jpg"), 100).sizeInBytes());
    Pictures::clearCache();
    Pictures::setCacheBound(2 * one);
    Pictures::image(at("a.jpg"), 100);
    Pictures::image(at("b.jpg"), 100);
    Pictures::image(at("a.jpg"), 100);  // a is the most recent now
    Pictures::image(at("c.jpg"), 100);
    EXPECT_EQ(Pictures::cachedEntries(), 2u);
    EXPECT_LE(Pictures::cachedBytes(), 2 * one);
    fs::remove(temp / "a.jpg");
    fs::remove(temp / "b.jpg");
    EXPECT_FALSE(Pictures::image(at("a.jpg"), 100).isNull());  // still cached
    EXPECT_TRUE(Pictures::image(at("b.jpg"), 100).isNull());   // dropped
}

// A photo folder said missing is not read, whatever stands at its path, nor shown from the cache;
// once it is back every picture is read again from what is there now.
TEST_F(PicturesTest, AFolderSaidMissingIsNeverReadAndEveryPictureIsReadAgainAtEachChangeOfItsWord) {
    fs::create_directories(temp / "Photos" / "2026");
    fs::create_directories(temp / "Photos old");
    ASSERT_TRUE(writeJpeg(temp / "Photos" / "2026" / "a.jpg", 64, 48));
    ASSERT_TRUE(writeJpeg(temp / "Photos old" / "b.jpg", 64, 48));
    const QString a = at("Photos/2026/a.jpg");
    const QString b = at("Photos old/b.jpg");
    const std::string folder = (temp / "Photos").string();
    const QImage before = Pictures::image(a, 64);
    ASSERT_FALSE(before.isNull());

    // Another disk at the folder's place, with another picture at the same path.
    ASSERT_TRUE(writeJpeg(temp / "Photos" / "2026" / "a.jpg", 48, 64));
    PhotoFiles::setFolderAway(folder);
    EXPECT_TRUE(PhotoFiles::away(a.toStdString()));
    EXPECT_FALSE(PhotoFiles::here(a.toStdString()));
    EXPECT_TRUE(Pictures::image(a, 64).isNull());
    Pictures::Provider provider;
    QSize size;
    EXPECT_TRUE(provider.requestImage("64/" + QString::fromUtf8(QUrl::toPercentEncoding(a)), &size, QSize()).isNull());
    EXPECT_EQ(Pictures::cachedEntries(), 0u);
    // A folder beside it whose name begins the same is not away.
    EXPECT_FALSE(PhotoFiles::away(b.toStdString()));
    EXPECT_FALSE(Pictures::image(b, 64).isNull());
    EXPECT_FALSE(PhotoFiles::away(folder + " old/b.jpg"));

    // Back (the real disk again): read afresh, not the picture cached before it went.
    ASSERT_TRUE(writeJpeg(temp / "Photos" / "2026" / "a.jpg", 40, 64));
    PhotoFiles::setFolderAway("");
    EXPECT_TRUE(PhotoFiles::here(a.toStdString()));
    EXPECT_EQ(Pictures::image(a, 64).size(), QSize(40, 64));
    EXPECT_EQ(Pictures::cachedEntries(), 1u);  // b's, read while it was away, went with the change
    // The same word again keeps what is cached.
    PhotoFiles::setFolderAway("");
    EXPECT_EQ(Pictures::image(a, 64).size(), QSize(40, 64));
    EXPECT_EQ(Pictures::cachedEntries(), 1u);
}

// A picture read while the photo folder's word changed is not kept: it may be of another disk at the
// folder's place, or of a file no longer there, and the next look reads what is there now. The file
// is a pipe, so that the reading waits, after its look at the word, until the test hands it bytes.
TEST_F(PicturesTest, APictureReadAcrossAChangeOfTheFoldersWordIsNotKept) {
    const fs::path folder = temp / "Photos";
    fs::create_directories(folder);
    const fs::path pipe = folder / "a.jpg";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImage other(48, 64, QImage::Format_RGB32);
        other.fill(Qt::magenta);
        ASSERT_TRUE(QImageWriter(&buffer, "jpeg").write(other));
    }
    QImage read;
    std::thread reader([&] { read = Pictures::image(at("Photos/a.jpg"), 64); });
    // The pipe opens for writing once the reader has opened it, after its look at the word.
    const auto before = std::signal(SIGPIPE, SIG_IGN);
    const int feed = ::open(pipe.c_str(), O_WRONLY);
    EXPECT_GE(feed, 0);
    // Away (another disk at the folder's place) and back while the reader waits; the cache follows.
    PhotoFiles::setFolderAway(folder.string());
    EXPECT_TRUE(Pictures::image(at("Photos/b.jpg"), 64).isNull());
    PhotoFiles::setFolderAway("");
    EXPECT_TRUE(Pictures::image(at("Photos/b.jpg"), 64).isNull());
    EXPECT_EQ(::write(feed, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(feed);
    reader.join();
    std::signal(SIGPIPE, before);
    ASSERT_EQ(read.size(), QSize(48, 64));  // what was read is shown to its caller, but not kept

    fs::remove(pipe);
    ASSERT_TRUE(writeJpeg(pipe, 40, 64));
    EXPECT_EQ(Pictures::image(at("Photos/a.jpg"), 64).size(), QSize(40, 64));
}

}  // namespace
}  // namespace tambri
