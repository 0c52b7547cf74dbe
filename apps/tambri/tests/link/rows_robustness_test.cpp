// Every row type over rows it was never meant to read: texts that are not UTF-8, hundreds of extra
// columns, rows of every length, random bytes. Texts come back byte for byte, what does not parse
// reads as its kind's empty value, columns past the ones a type reads change nothing, and columns a
// row does not reach read as empty texts (the asan preset checks memory besides).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "link/account_rows.h"
#include "link/camera_rows.h"
#include "link/histogram.h"
#include "link/library_rows.h"
#include "link/photo_rows.h"
#include "link/transfer_rows.h"

namespace tambri {
namespace {

// Beyond the last column any row type reads.
constexpr size_t kWidest = 48;
// The bytes ff and fe occur nowhere in UTF-8, and c3 opens a sequence that 28 does not continue.
// The length is given, so the text does not depend on a terminator.
const std::string kNotUtf8("\xff\xfe\xc3\x28", 4);

// Between 0 and 23 bytes of any value, zero bytes included, so reading a text only up to its first
// zero byte would show.
std::string randomText(std::mt19937& random) {
    std::string text(random() % 24, '\0');
    for (char& c : text)
        c = static_cast<char>(random());
    return text;
}

// The generator is passed by reference and moves on with each text. With the fixed seeds of the
// tests a failing row comes back on the next run.
Row randomRow(std::mt19937& random, size_t length) {
    Row row;
    for (size_t i = 0; i < length; ++i)
        row.push_back(randomText(random));
    return row;
}

// Every row type reads the two rows alike.
void expectReadAlike(const Row& a, const Row& b) {
    // Comparing two readings needs no expected values, so random rows will do. A new row type has
    // to be added here to be covered by both tests that call this.
    EXPECT_EQ(SessionRow::fromRow(a), SessionRow::fromRow(b));
    EXPECT_EQ(PhotoRow::fromRow(a), PhotoRow::fromRow(b));
    EXPECT_EQ(PhotoDetail::fromRow(a), PhotoDetail::fromRow(b));
    // A live frame can be made from a detail or straight from a row, so both ways are compared.
    EXPECT_EQ(LiveFrame::fromDetail(PhotoDetail::fromRow(a)), LiveFrame::fromDetail(PhotoDetail::fromRow(b)));
    EXPECT_EQ(PhotoFile::fromRow(a), PhotoFile::fromRow(b));
    EXPECT_EQ(AddableTag::fromRow(a), AddableTag::fromRow(b));
    EXPECT_EQ(LiveFrame::fromRow(a), LiveFrame::fromRow(b));
    EXPECT_EQ(LiveDevice::fromRow(a), LiveDevice::fromRow(b));
    EXPECT_EQ(AccountDevice::fromRow(a), AccountDevice::fromRow(b));
    EXPECT_EQ(Holdings::fromRows({a}), Holdings::fromRows({b}));
    EXPECT_EQ(Activity::fromRow(a), Activity::fromRow(b));
    EXPECT_EQ(ActivityStatus::fromRow(a), ActivityStatus::fromRow(b));
    EXPECT_EQ(TransferTotals::fromRow(a), TransferTotals::fromRow(b));
    EXPECT_EQ(TransferCounts::fromRow(a), TransferCounts::fromRow(b));
    EXPECT_EQ(CameraBody::fromRow(a), CameraBody::fromRow(b));
    const CameraRow cameraA = CameraRow::fromRow(a);
    const CameraRow cameraB = CameraRow::fromRow(b);
    // Only these four fields are compared; one added to the camera row has to be named here as
    // well.
    EXPECT_EQ(std::tie(cameraA.uuid, cameraA.make, cameraA.model, cameraA.serial),
              std::tie(cameraB.uuid, cameraB.make, cameraB.model, cameraB.serial));
}

TEST(RowsRobustness, ColumnsPastTheOnesATypeReadsChangeNothing) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Row row = randomRow(random, kWidest);
        Row longer = row;
        // Adds between 0 and 559 columns, so the longest row has 48 + 559 = 607.
        for (const std::string& text : randomRow(random, random() % 560))
            longer.push_back(text);
        expectReadAlike(row, longer);
    }
}

TEST(RowsRobustness, ColumnsARowDoesNotReachReadAsEmptyTexts) {
    std::mt19937 random(11);
    // Starts with the empty row and goes up to the widest, so each row type is cut off at every
    // column it reads.
    for (size_t length = 0; length <= kWidest; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Row row = randomRow(random, length);
        Row padded = row;
        // The new columns are empty strings, which is what a missing column must read as.
        padded.resize(600);
        expectReadAlike(row, padded);
    }
}

TEST(RowsRobustness, TextsThatAreNotUtf8ComeBackByteForByteAndReadAsNoNumber) {
    const Row row(600, kNotUtf8);
    // Every column holds the same bytes, so each text field must equal them, each number is 0, and
    // the tags are a single tag, as the bytes hold no separator.
    EXPECT_EQ(SessionRow::fromRow(row), (SessionRow{kNotUtf8, 0, kNotUtf8, 0, 0, {kNotUtf8}}));
    EXPECT_EQ(SessionRow::fromRow(row).title(), "#0 " + kNotUtf8);

    // Only the text fields are set; the numbers and flags left at their defaults must match what
    // the unreadable columns give.
    PhotoRow photo;
    photo.uuid = photo.cameraFilename = photo.cameraModel = photo.thumbnailPath = kNotUtf8;
    photo.storedName = photo.cameraSerial = photo.sessionName = kNotUtf8;
    photo.tags = {kNotUtf8};
    EXPECT_EQ(PhotoRow::fromRow(row), photo);

    EXPECT_EQ(CameraBody::fromRow(row), (CameraBody{kNotUtf8, kNotUtf8, kNotUtf8, kNotUtf8, 0, 0, 0, 0}));
    EXPECT_EQ(AccountDevice::fromRow(row),
              (AccountDevice{kNotUtf8, kNotUtf8, false, false, kNotUtf8, kNotUtf8, 0, 0, 0, 0, 0}));
    Holdings holdings;
    holdings.kinds[kNotUtf8] = {0, 0};
    // Both rows name the same kind, so they end up as one entry, with counts of 0.
    EXPECT_EQ(Holdings::fromRows({row, row}), holdings);
    EXPECT_EQ(TransferTotals::fromRow(row), TransferTotals{});
    EXPECT_EQ(TransferCounts::fromRow(row), TransferCounts{});
}

TEST(RowsRobustness, AHistogramReadsOnlyFromExactlyItsCountsAndASettingNotFromNothing) {
    std::mt19937 random(5);
    // The sizes cover nothing, one byte to either side of the exact length, and its double, which
    // must not be taken as a longer histogram.
    for (const size_t size : {size_t{0}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{8192}}) {
        SCOPED_TRACE("counts of " + std::to_string(size) + " bytes");
        // The first column is the total as text, the second the raw counts.
        DataRow data{std::vector<uint8_t>(kNotUtf8.begin(), kNotUtf8.end()), std::vector<uint8_t>(size)};
        for (uint8_t& byte : data[1])
            byte = static_cast<uint8_t>(random());
        const std::optional<Histogram> histogram = Histogram::fromRow(data);
        // Stops on a mismatch, so the checks below run only for the size of 4096.
        ASSERT_EQ(histogram.has_value(), size == 4096);
        if (!histogram)
            continue;
        EXPECT_EQ(histogram->total, 0);  // a pixel count that is not a number
        EXPECT_GE(histogram->peak(), 1);
        // Both ends and the middle of the levels are asked for; whatever the random counts are,
        // the answers must be valid indexes of three channels.
        for (int level : {0, 128, 255})
            for (int channel : histogram->clipped(level))
                EXPECT_TRUE(channel >= 0 && channel <= 2) << channel;
    }
    // A row without any columns must be refused before its second column is touched, and an empty
    // blob gives no setting.
    EXPECT_FALSE(Histogram::fromRow({}).has_value());
    EXPECT_FALSE(CameraSetting::fromBlob({}).has_value());
}

}  // namespace
}  // namespace tambri
