// Every row type over rows it was never meant to read: texts that are not UTF-8, hundreds of extra
// columns, rows of every length, random bytes. Nothing may crash (the asan preset checks memory).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/account_rows.h"
#include "link/camera_rows.h"
#include "link/histogram.h"
#include "link/library_rows.h"
#include "link/photo_rows.h"
#include "link/transfer_rows.h"

namespace tambri {
namespace {

std::string randomText(std::mt19937& random) {
    std::string text(random() % 24, '\0');
    for (char& c : text)
        c = static_cast<char>(random());
    return text;
}

TEST(RowsRobustness, AnyRowOfAnyLengthParses) {
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        const size_t length = round < 40 ? static_cast<size_t>(round) : random() % 600;
        Row row;
        for (size_t i = 0; i < length; ++i)
            row.push_back(round % 3 == 0 ? std::string("\xff\xfe\xc3\x28", 4) : randomText(random));
        (void)SessionRow::fromRow(row).title();
        (void)PhotoRow::fromRow(row);
        const PhotoDetail detail = PhotoDetail::fromRow(row);
        (void)detail.camera();
        (void)detail.session();
        (void)LiveFrame::fromDetail(detail);
        (void)PhotoFile::fromRow(row);
        (void)AddableTag::fromRow(row);
        (void)LiveFrame::fromRow(row);
        (void)LiveDevice::fromRow(row);
        (void)AccountDevice::fromRow(row);
        (void)Holdings::fromRows({row, row});
        const Activity activity = Activity::fromRow(row);
        (void)activity.progress();
        (void)activity.retriable();
        (void)ActivityStatus::fromRow(row);
        (void)TransferTotals::fromRow(row);
        (void)TransferCounts::fromRow(row);
        (void)CameraBody::fromRow(row);
        (void)CameraRow::fromRow(row);
        (void)syncLevelFromSql(row.empty() ? std::nullopt : std::optional(row[0]));
        DataRow data;
        for (const std::string& text : row)
            data.emplace_back(text.begin(), text.end());
        if (data.size() > 1 && round % 2 == 0)
            data[1].resize(4096);
        if (const std::optional<Histogram> histogram = Histogram::fromRow(data)) {
            (void)histogram->peak();
            (void)histogram->clipped(static_cast<int>(random() % 256));
        }
        for (const auto& bytes : data)
            (void)CameraSetting::fromBlob(bytes);
    }
    SUCCEED();
}

}  // namespace
}  // namespace tambri
