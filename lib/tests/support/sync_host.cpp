// A second device for the sync tests: the core opened over qzlib.h in its own process (the core is
// one per process), paired with the loopback account server, shooting with the virtual camera.
//   sync_host DATA SERVER TOKEN NODE [PHOTO [stored]]
// With PHOTO it shoots it once and prints "shot <uuid>" when its thumbnail reached the server (or,
// with "stored", as soon as the photo and its thumbnail are stored here); then it prints
// "ready", keeps syncing and serving the relay, and closes the core when its standard input ends.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <functional>

#include "qzlib.h"
#include "support/event_recorder.h"
#include "support/library_text.h"
#include "support/requests.h"

namespace {

namespace fs = std::filesystem;
using qz::test::EventRecorder;
using qz::test::firstText;
using qz::test::RecordedEvent;

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        qzUpdate(10);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: sync_host DATA SERVER TOKEN NODE [PHOTO]\n");
        return 2;
    }
    const fs::path data = argv[1];
    const std::string photos = (data / "Photos").string();
    EventRecorder recorder;
    QzOpenOptions options{};
    options.appName = "Tambri";
    options.dataDir = argv[1];
    options.photoDir = photos.c_str();
    options.eventCallback = EventRecorder::cCallback;
    options.eventContext = &recorder;
    options.transportFlags = 2;
    options.serverUrl = argv[2];
    options.token = argv[3];
    options.nodeUuid = argv[4];
    options.deviceName = "Host";
    options.syncLevel = 1;
    if (!qzOpen(&options)) {
        std::fprintf(stderr, "sync_host: the core did not open\n");
        return 1;
    }
    const fs::path library = data / "tambri_db.sqlite";
    if (argc > 5) {
        uint32_t device = 0;
        if (!waitUntil([&] {
                for (const RecordedEvent& event : recorder.events())
                    if (event.kind == qz::EventKind::CameraRowid)
                        device = event.device;
                return device != 0;
            })) {
            std::fprintf(stderr, "sync_host: no camera\n");
            return 1;
        }
        qz::InjectPhotoT photo;
        photo.path = argv[5];
        const std::vector<uint8_t> message = qz::test::requestMessage(std::move(photo), device);
        qzSendRequest(message.data(), message.size());
        const bool stored = argc > 6 && std::string(argv[6]) == "stored";
        if (!waitUntil([&] {
                return firstText(library, std::string("SELECT COUNT(*) FROM renditions WHERE kind = "
                                                      "'original-thumbnail'") +
                                              (stored ? "" : " AND synced_at > 0")) == "1";
            })) {
            std::fprintf(stderr, "sync_host: the shot did not reach the server\n");
            return 1;
        }
        std::cout << "shot " << firstText(library, "SELECT uuid FROM photos") << std::endl;
    }
    std::cout << "ready" << std::endl;
    // Keeps the core and its threads running until the test closes our input.
    while (true) {
        qzUpdate(10);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 10) > 0) {
            char buffer[256];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    qzClose();
    return 0;
}
