// The page of one photo on a real library from the virtual camera: opening with a walk, stepping
// past photos deleted meanwhile and stopping at the ends, closing back onto the row, a refresh
// closing the page of a deleted photo, and the half-second dwell that asks for a viewing copy.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/app_model.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;

// The display requests sent, on their way to the core.
int displayRequests = 0;
uint64_t countDisplayRequests(const void* bytes, size_t size) {
    if (flatbuffers::GetRoot<qz::Request>(bytes)->op_type() == qz::RequestOp::RequestDisplay)
        ++displayRequests;
    return qzSendRequest(bytes, size);
}

bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void turnFor(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    turnUntil([&] { return std::chrono::steady_clock::now() > until; });
}

class PhotoPage : public testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "tambri_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
        fs::create_directories(temp / "resources");
        fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql");
        displayRequests = 0;
        previous = setRequestSender(countDisplayRequests);
    }
    void TearDown() override {
        model.reset();
        setRequestSender(previous);
    }
    // Starts the model with four photos shot, on the photos page; the walk is the page's list.
    void start(bool paired) {
        if (paired) {
            defaults.setText("library", "S/acc-1");
            fs::create_directories(temp / "data" / "S" / "acc-1");
            credentials.put("S/acc-1", Pairing::Stored{"token", "ana@example.com", "acc-1", "device-1"});
        }
        std::vector<std::string> shots;
        for (int i = 1; i <= 4; ++i) {
            const fs::path shot = temp / "shots" / ("IMG_000" + std::to_string(i) + ".JPG");
            ASSERT_TRUE(test::writeJpeg(shot));
            shots.push_back(shot.string());
        }
        model = std::make_unique<AppModel>(Session::Places{temp / "data", temp / "Pictures", temp / "resources"},
                                           defaults, credentials);
        model->start(true, shots);
        model->setMode(Mode::photos);
        ASSERT_TRUE(turnUntil([&] { return model->photos().shown().size() == 4; }));
        for (const PhotoRow& row : model->photos().shown())
            walk.push_back(row.uuid);
    }
    void remove(const std::string& uuid) {
        Commands::removeFromLibrary(uuid);
        ASSERT_TRUE(turnUntil([&] {
            return test::firstText(model->session().databasePath(),
                                   "SELECT deleted_at != 0 FROM photos WHERE uuid = '" + uuid + "'") == "1";
        }));
    }
    std::string open() const { return model->photoPage().detail() ? model->photoPage().detail()->uuid : ""; }

    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::unique_ptr<AppModel> model;
    std::vector<std::string> walk;
    RequestSender previous = nullptr;
};

TEST_F(PhotoPage, StepsPastPhotosThatLeftAndStopsAtTheEnds) {
    start(false);
    const std::string a = walk[0], b = walk[1], c = walk[2], d = walk[3];
    model->openPhoto("no-such-photo", walk);
    EXPECT_EQ(model->photoOpen(), std::nullopt);
    model->openPhoto(b, walk);
    EXPECT_EQ(model->photoOpen(), b);
    EXPECT_EQ(model->photoPage().position(), 1u);
    remove(c);
    model->stepPhoto(+1);
    EXPECT_EQ(model->photoOpen(), d);
    model->stepPhoto(-1);
    EXPECT_EQ(model->photoOpen(), b);
    remove(d);
    model->stepPhoto(+1);
    EXPECT_EQ(model->photoOpen(), b);
    model->stepPhoto(-1);
    EXPECT_EQ(model->photoOpen(), a);
    model->stepPhoto(-1);
    EXPECT_EQ(model->photoOpen(), a);

    // The same photo shown again notifies nothing.
    QSignalSpy detail(&model->photoPage(), &PhotoPageModel::detailChanged);
    EXPECT_EQ(model->showPhoto(a), AppModel::Shown::shown);
    EXPECT_EQ(detail.count(), 0);

    // A photo not in the walk does not step.
    model->openPhoto(b, {a});
    model->stepPhoto(+1);
    model->stepPhoto(-1);
    EXPECT_EQ(model->photoOpen(), b);

    // Closing selects and reveals it on the photos page.
    model->closePhoto();
    EXPECT_EQ(model->photoOpen(), std::nullopt);
    EXPECT_EQ(model->photos().focus().selected(), b);
    EXPECT_EQ(model->photos().focus().reveal(), b);
    EXPECT_TRUE(model->photoPage().walk().empty());

    // On the live page closing only closes.
    model->setMode(Mode::live);
    model->openPhoto(a, walk);
    model->closePhoto();
    EXPECT_EQ(model->photoOpen(), std::nullopt);
    EXPECT_EQ(model->photos().focus().selected(), b);

    // A refresh after the open photo was deleted closes its page.
    model->openPhoto(a, walk);
    Commands::removeFromLibrary(a);
    EXPECT_TRUE(turnUntil([&] { return !model->photoOpen().has_value(); }));
}

TEST_F(PhotoPage, ADwellOfHalfASecondAsksOnceForAMissingViewingCopy) {
    start(true);
    ASSERT_TRUE(model->account().has_value());
    model->photoPage().setAlways(true);
    EXPECT_EQ(defaults.storedFlag("photoAlwaysDisplay"), true);
    model->openPhoto(walk[0], walk);
    model->stepPhoto(+1);  // sooner than the dwell: nothing for the first
    turnFor(std::chrono::milliseconds(800));
    EXPECT_EQ(displayRequests, 1);  // for the second only
    EXPECT_TRUE(model->asks().asked(walk[1]));
    EXPECT_FALSE(model->asks().asked(walk[0]));
    model->stepPhoto(-1);
    model->stepPhoto(+1);  // back on the second at once: the first was left too soon, the second is on record
    turnFor(std::chrono::milliseconds(800));
    EXPECT_EQ(displayRequests, 1);

    model->photoPage().setAlways(false);
    model->stepPhoto(+1);
    turnFor(std::chrono::milliseconds(800));
    EXPECT_EQ(displayRequests, 1);
    model->photoPage().setAlways(true);
    model->showPhoto(*model->photoOpen());  // switching it on re-shows the photo
    turnFor(std::chrono::milliseconds(800));
    EXPECT_EQ(displayRequests, 2);
    EXPECT_TRUE(model->asks().asked(walk[2]));
}

TEST_F(PhotoPage, NoDwellWhenUnpaired) {
    start(false);
    model->photoPage().setAlways(true);
    model->openPhoto(walk[0], walk);
    turnFor(std::chrono::milliseconds(800));
    EXPECT_EQ(displayRequests, 0);
    model->askPhotoDisplay();  // on request it asks all the same
    EXPECT_EQ(displayRequests, 1);
}

}  // namespace
}  // namespace tambri
