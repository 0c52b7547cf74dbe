// One HTTP client used by several threads at once, as sync's threads may: every request gets its
// own answer, and an abort from another thread ends them all. Built again under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/account_server.h"
#include "sync/qzsync_http.h"

namespace qz {
namespace {

TEST(HttpClientThreads, ManyThreadsShareOneClient) {
    test::AccountServer server;
    ASSERT_TRUE(server.start());
    const std::unique_ptr<HttpClient> client = makeHttpClient({5'000, 5'000});
    std::atomic<int> answered = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                const size_t size = static_cast<size_t>(t * 100 + i);
                const std::optional<HttpBytesResponse> got =
                    client->getBytes(httpUrl(server.baseUrl(), {"test", "bytes", std::to_string(size)}).str(), "t");
                const std::optional<HttpResponse> posted =
                    client->postJson(httpUrl(server.baseUrl(), {"test", "echo"}).str(), "{}", "t");
                if (got && got->status == 200 && got->body.size() == size && posted && posted->status == 200)
                    ++answered;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(answered, 6 * 15);

    // An abort from another thread ends the requests waiting on a silent server.
    server.addFault({.path = "/test/echo", .silent = true});
    std::atomic<int> failed = 0;
    threads.clear();
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            if (!client->postJson(httpUrl(server.baseUrl(), {"test", "echo"}).str(), "{}", "t"))
                ++failed;
        });
    ASSERT_TRUE(server.waitForRequestsTo("/test/echo", 6 * 15 + 4, std::chrono::seconds(5)));
    client->abort();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failed, 4);
}

}  // namespace
}  // namespace qz
