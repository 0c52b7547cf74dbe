// The relay's WebSocket client on Boost.Beast. A connection thread makes one attempt at a time:
// each attempt has an I/O thread of its own that connects, upgrades, reads one message at a time
// and runs the message handler there, so messages reach it in order and the next read is armed
// only when it returns. The connection thread watches for silence, ends the attempt, joins its
// I/O thread (a handler in progress included) and waits out the back-off. Opens and ends are told
// under one notice lock, so each connection reports exactly one true and one false.
// The only user of Beast and Asio in the core; it keeps their compile cost in this file.

// Asio's scheduler uses atomic_thread_fence, which g++ 12 reports under ThreadSanitizer.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "sync/qzsync_http.h"
#include "sync/qzsync_ws.h"

namespace qz {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long our close frame may wait for the server's before the socket is cut.
constexpr milliseconds kCloseGrace{1000};

// A relay address split for connecting.
struct WsAddress {
    bool tls = false;
    std::string host;        // without the brackets of an IPv6 literal
    std::string port;        // the given one, else 80 or 443
    std::string hostHeader;  // the authority as given: "Host" of the upgrade
    std::string target;      // path and query, at least "/"
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Only bytes that may stand in a request line unescaped.
bool plainAscii(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return false;
    }
    return true;
}

// "ws://" or "wss://", a host (a name, an IPv4 or bracketed IPv6 literal), an optional port, and
// an optional path and query; no user part. None for anything else.
std::optional<WsAddress> parseWsAddress(std::string_view url) {
    WsAddress address;
    std::string_view rest;
    if (startsWithNoCase(url, "ws://")) {
        rest = url.substr(5);
    } else if (startsWithNoCase(url, "wss://")) {
        address.tls = true;
        rest = url.substr(6);
    } else {
        return std::nullopt;
    }
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view target = rest.substr(authorityEnd);
    target = target.substr(0, std::min(target.find('#'), target.size()));
    if (authority.empty() || !plainAscii(authority) || authority.find('@') != std::string_view::npos ||
        !plainAscii(target))
        return std::nullopt;

    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty())
            return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535)
            return std::nullopt;
    }
    address.host = std::string(host);
    address.port = port.empty() ? (address.tls ? "443" : "80") : std::string(port);
    address.hostHeader = std::string(authority);
    address.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
    return address;
}

// What one open of the client shares between the client, its connection thread and the I/O
// thread of each attempt. Lock order: noticeLock before mutex; neither is held while the
// connection thread joins.
struct Shared {
    std::mutex mutex;  // guards the fields up to handlerRunning
    std::condition_variable cond;  // wakes the connection thread
    bool stopRequested = false;
    bool attemptDone = true;
    uint64_t attempt = 0;  // the current attempt's number, counting from 1
    Clock::time_point lastTraffic{};
    bool handlerRunning = false;  // the message handler runs: the silence clock stands still

    WsMessageHandler onMessage;
    WsConnectionHandler onConnectionChange;
    std::mutex noticeLock;  // held while connected changes and its notice is told
    std::atomic<bool> connected{false};
};

// Tells the end of a connection once: false when one was open.
void tellEnded(Shared& shared) {
    std::lock_guard notice(shared.noticeLock);
    if (shared.connected.exchange(false) && shared.onConnectionChange)
        shared.onConnectionChange(false);
}

// Ends attempt n once; a stale or repeated call changes nothing.
void markAttemptDone(Shared& shared, uint64_t n) {
    {
        std::lock_guard lock(shared.mutex);
        if (shared.attempt != n || shared.attemptDone)
            return;
        shared.attemptDone = true;
    }
    shared.cond.notify_all();
    tellEnded(shared);
}

// Tells that attempt n opened, unless it has already ended or the client is closing; false then.
bool tellOpened(Shared& shared, uint64_t n) {
    std::lock_guard notice(shared.noticeLock);
    {
        std::lock_guard lock(shared.mutex);
        if (shared.attempt != n || shared.attemptDone || shared.stopRequested)
            return false;
        shared.lastTraffic = Clock::now();
    }
    if (!shared.connected.exchange(true) && shared.onConnectionChange)
        shared.onConnectionChange(true);
    return true;
}

// One connection attempt and its I/O thread.
class Attempt {
public:
    virtual ~Attempt() = default;
    // Starts the I/O thread; false when it cannot be started.
    virtual bool start() = 0;
    // Any thread, any number of times: ends the connection, with close code 1000 when it is open.
    virtual void cancel() = 0;
    // Waits for the I/O thread, a message handler in progress included. After cancel.
    virtual void join() = 0;
    // Queues a text message.
    virtual void send(std::string text) = 0;
};

template <bool kTls>
class BeastAttempt final : public Attempt {
    using Next = std::conditional_t<kTls, ssl::stream<tcp::socket>, tcp::socket>;

public:
    BeastAttempt(std::shared_ptr<Shared> shared, uint64_t number, WsAddress address, std::string token,
                 const String& caFile)
        : m_shared(std::move(shared)), m_number(number), m_address(std::move(address)), m_token(std::move(token)) {
        if constexpr (kTls) {
            m_tls.emplace(ssl::context::tls_client);
            beast::error_code ec;
            m_tls->set_verify_mode(ssl::verify_peer, ec);
            if (!ec && caFile.empty())
                m_tls->set_default_verify_paths(ec);
            else if (!ec)
                m_tls->load_verify_file(caFile.str(), ec);
            if (ec)
                m_setupFailure = qz::format("the trusted certificates cannot be read: {}", ec.message());
            m_ws.emplace(m_io, *m_tls);
        } else {
            m_ws.emplace(m_io);
        }
    }

    ~BeastAttempt() override {
        cancel();
        join();
    }

    bool start() override {
        asio::post(m_io, [this] { begin(); });
        try {
            m_thread = std::thread([this] { runIo(); });
        } catch (const std::system_error& error) {
            logPrintf(QZ_LOG_WARNING, "ws: cannot start a connection: {}", error.what());
            return false;
        }
        return true;
    }

    void cancel() override {
        if (m_cancelRequested.exchange(true))
            return;
        asio::post(m_io, [this] { end(); });
        m_guard.reset();
    }

    void join() override {
        if (m_thread.joinable())
            m_thread.join();
    }

    void send(std::string text) override {
        asio::post(m_io, [this, text = std::move(text)]() mutable {
            if (!m_open || m_closing)
                return;
            m_outbox.push_back(std::move(text));
            if (m_outbox.size() == 1)
                writeNext();
        });
    }

private:
    void runIo() {
        for (;;) {
            try {
                m_io.run();
                return;
            } catch (const std::exception& error) {
                logPrintf(QZ_LOG_ERROR, "ws: a handler failed: {}", error.what());
                markAttemptDone(*m_shared, m_number);
            }
        }
    }

    tcp::socket& socket() { return beast::get_lowest_layer(*m_ws); }

    void cut() {
        beast::error_code ec;
        socket().shutdown(tcp::socket::shutdown_both, ec);
        socket().close(ec);
    }

    // Ends the attempt as failed before or while connecting.
    void fail(std::string_view description) {
        if (!m_cancelled)
            logPrintf(QZ_LOG_INFO, "ws: disconnected: {}", description);
        markAttemptDone(*m_shared, m_number);
    }

    void begin() {
        if (m_cancelled)
            return;
        if (!m_setupFailure.empty()) {
            fail(m_setupFailure);
            return;
        }
        m_resolver.async_resolve(m_address.host, m_address.port,
                                 [this](const beast::error_code& ec, const tcp::resolver::results_type& results) {
                                     if (ec) {
                                         fail(qz::format("cannot resolve {}: {}", m_address.host, ec.message()));
                                         return;
                                     }
                                     connect(results);
                                 });
    }

    void connect(const tcp::resolver::results_type& results) {
        if (m_cancelled)
            return;
        asio::async_connect(socket(), results, [this](const beast::error_code& ec, const tcp::endpoint&) {
            if (ec) {
                fail(qz::format("cannot connect to {}: {}", m_address.hostHeader, ec.message()));
                return;
            }
            beast::error_code ignored;
            socket().set_option(tcp::no_delay(true), ignored);
            if constexpr (kTls)
                secure();
            else
                upgrade();
        });
    }

    // TLS with the server name sent and checked: a DNS name by SNI and the certificate's names,
    // an address literal against the certificate's addresses.
    void secure() {
        if constexpr (kTls) {
            SSL* handle = m_ws->next_layer().native_handle();
            beast::error_code notLiteral;
            asio::ip::make_address(m_address.host, notLiteral);
            bool named = false;
            if (!notLiteral)
                named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), m_address.host.c_str()) == 1;
            else
                named = SSL_set_tlsext_host_name(handle, m_address.host.c_str()) == 1 &&
                        SSL_set1_host(handle, m_address.host.c_str()) == 1;
            if (!named) {
                fail(qz::format("cannot check the certificate of {}", m_address.host));
                return;
            }
            m_ws->next_layer().async_handshake(ssl::stream_base::client, [this](const beast::error_code& error) {
                if (error) {
                    fail(qz::format("TLS with {} failed: {}", m_address.hostHeader, error.message()));
                    return;
                }
                upgrade();
            });
        }
    }

    void upgrade() {
        if (m_cancelled)
            return;
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = websocket::stream_base::none();
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        m_ws->set_option(timeouts);
        m_ws->set_option(websocket::stream_base::decorator([token = m_token](websocket::request_type& request) {
            request.set(beast::http::field::user_agent, "Tambri");
            if (!token.empty())
                request.set(beast::http::field::authorization, "Bearer " + token);
        }));
        m_ws->read_message_max(kWsMessageLimitBytes);
        m_ws->text(true);
        m_ws->async_handshake(m_response, m_address.hostHeader, m_address.target,
                              [this](const beast::error_code& ec) {
                                  if (ec == websocket::error::upgrade_declined) {
                                      fail(qz::format("the server refused the upgrade (HTTP {})",
                                                      m_response.result_int()));
                                      return;
                                  }
                                  if (ec) {
                                      fail(qz::format("the upgrade failed: {}", ec.message()));
                                      return;
                                  }
                                  m_open = true;
                                  if (tellOpened(*m_shared, m_number))
                                      read();
                              });
    }

    void read() {
        m_ws->async_read(m_buffer, [this](const beast::error_code& ec, size_t) { received(ec); });
    }

    void received(const beast::error_code& ec) {
        Shared& shared = *m_shared;
        if (ec) {
            if (!m_cancelled) {
                if (ec == websocket::error::closed) {
                    const websocket::close_reason& reason = m_ws->reason();
                    logPrintf(QZ_LOG_INFO, "ws: close reason='{}' code={}",
                              loggable(std::string_view(reason.reason.data(), reason.reason.size())), reason.code);
                } else {
                    logPrintf(QZ_LOG_INFO, "ws: disconnected: {}", ec.message());
                }
            }
            markAttemptDone(shared, m_number);
            return;
        }
        const bool text = m_ws->got_text();
        {
            std::lock_guard lock(shared.mutex);
            if (shared.attempt != m_number || shared.stopRequested || shared.attemptDone)
                return;
            shared.lastTraffic = Clock::now();
            shared.handlerRunning = text;
        }
        if (text && shared.onMessage) {
            const auto bytes = m_buffer.cdata();
            shared.onMessage(std::string_view(static_cast<const char*>(bytes.data()), bytes.size()));
        }
        if (text) {
            std::lock_guard lock(shared.mutex);
            shared.handlerRunning = false;
            shared.lastTraffic = Clock::now();
        }
        m_buffer.consume(m_buffer.size());
        read();
    }

    void writeNext() {
        m_ws->async_write(asio::buffer(m_outbox.front()), [this](const beast::error_code& ec, size_t) {
            if (ec) {
                if (!m_cancelled)
                    logPrintf(QZ_LOG_WARNING, "ws: send failed: {}", ec.message());
                m_outbox.clear();
                return;
            }
            m_outbox.pop_front();
            if (!m_outbox.empty())
                writeNext();
        });
    }

    // On the I/O thread, after any handler in progress: close code 1000 when open, else cut.
    void end() {
        m_cancelled = true;
        m_resolver.cancel();
        if (!m_open || m_closing) {
            cut();
            return;
        }
        m_closing = true;
        m_grace.expires_after(kCloseGrace);
        m_grace.async_wait([this](const beast::error_code& ec) {
            if (!ec)
                cut();
        });
        m_ws->async_close(websocket::close_code::normal, [this](const beast::error_code&) {
            m_grace.cancel();
            cut();
        });
    }

    const std::shared_ptr<Shared> m_shared;
    const uint64_t m_number;
    const WsAddress m_address;
    const std::string m_token;
    std::string m_setupFailure;

    // Declared first, destroyed last: everything below uses it.
    asio::io_context m_io{1};
    asio::executor_work_guard<asio::io_context::executor_type> m_guard = asio::make_work_guard(m_io);
    std::optional<ssl::context> m_tls;  // before the stream that uses it
    tcp::resolver m_resolver{m_io};
    std::optional<websocket::stream<Next>> m_ws;
    asio::steady_timer m_grace{m_io};
    beast::flat_buffer m_buffer;
    websocket::response_type m_response;
    std::deque<std::string> m_outbox;
    std::thread m_thread;
    std::atomic<bool> m_cancelRequested{false};
    // I/O thread only:
    bool m_cancelled = false;
    bool m_open = false;
    bool m_closing = false;
};

class BeastWsClient final : public WsClient {
public:
    BeastWsClient(WsTimings timings, String caFile) : m_timings(timings), m_caFile(std::move(caFile)) {}
    ~BeastWsClient() override { close(); }

    bool open(std::string_view url, std::string_view bearerToken, WsMessageHandler onMessage,
              WsConnectionHandler onConnectionChange) override {
        std::lock_guard open(m_openLock);
        if (m_opened) {
            logPrint(QZ_LOG_WARNING, "ws: open called twice; close first");
            return false;
        }
        if (url.empty())
            return false;
        // The upgrade carries the token: plain ws goes only to this computer. An address that does
        // not parse never connects and is told on every attempt.
        if (const std::optional<WsAddress> address = parseWsAddress(url);
            address && !address->tls && !httpLoopbackHost(address->host)) {
            logPrintf(QZ_LOG_WARNING, "ws: {} refused: plain ws goes only to this computer - the server must use wss",
                      url);
            return false;
        }
        m_url = std::string(url);
        m_token = std::string(bearerToken);
        auto shared = std::make_shared<Shared>();
        shared->onMessage = std::move(onMessage);
        shared->onConnectionChange = std::move(onConnectionChange);
        {
            std::lock_guard task(m_taskLock);
            m_shared = shared;
        }
        try {
            m_connectionThread = std::thread([this, shared] { run(shared); });
        } catch (const std::system_error& error) {
            logPrintf(QZ_LOG_WARNING, "ws: cannot start the connection thread: {}", error.what());
            return false;
        }
        m_opened = true;
        return true;
    }

    bool sendText(std::string_view text) override {
        std::shared_ptr<Attempt> attempt;
        std::shared_ptr<Shared> shared;
        {
            std::lock_guard task(m_taskLock);
            attempt = m_attempt;
            shared = m_shared;
        }
        if (!attempt || !shared || !shared->connected.load(std::memory_order_acquire) || !isUtf8(text))
            return false;
        attempt->send(std::string(text));
        return true;
    }

    bool isConnected() override {
        std::lock_guard task(m_taskLock);
        return m_shared && m_shared->connected.load(std::memory_order_acquire);
    }

    void close() override {
        std::lock_guard open(m_openLock);
        if (!m_opened)
            return;
        std::shared_ptr<Shared> shared;
        std::shared_ptr<Attempt> attempt;
        {
            std::lock_guard task(m_taskLock);
            shared = m_shared;
            attempt = m_attempt;
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->stopRequested = true;
            shared->attemptDone = true;
        }
        shared->cond.notify_all();
        if (attempt)
            attempt->cancel();
        m_connectionThread.join();
        m_opened = false;
        tellEnded(*shared);
    }

private:
    // The connection thread: attempts, each watched until it ends, then the back-off.
    void run(const std::shared_ptr<Shared>& sharedPointer) {
        Shared& shared = *sharedPointer;
        {
            std::lock_guard lock(shared.mutex);
            if (shared.stopRequested)
                return;
        }
        uint32_t backoffMs = m_timings.firstRetryMs;
        for (;;) {
            const Clock::time_point started = Clock::now();
            if (const std::optional<WsAddress> address = parseWsAddress(m_url))
                attempt(sharedPointer, *address);
            else
                logPrintf(QZ_LOG_WARNING, "ws: bad url '{}'", loggable(m_url));
            endCurrent();

            std::unique_lock lock(shared.mutex);
            if (shared.stopRequested)
                return;
            const uint32_t delayMs =
                Clock::now() - started < milliseconds(m_timings.longAttemptMs) ? backoffMs : m_timings.firstRetryMs;
            shared.cond.wait_until(lock, Clock::now() + milliseconds(delayMs), [&] { return shared.stopRequested; });
            backoffMs = std::min<uint32_t>(delayMs * 2, m_timings.longestRetryMs);
            if (shared.stopRequested)
                return;
        }
    }

    // Makes one attempt and watches it until it ends, the client closes, or it falls silent.
    void attempt(const std::shared_ptr<Shared>& sharedPointer, const WsAddress& address) {
        Shared& shared = *sharedPointer;
        uint64_t number = 0;
        {
            std::lock_guard lock(shared.mutex);
            if (shared.stopRequested)
                return;
            number = ++shared.attempt;
            shared.attemptDone = false;
            shared.handlerRunning = false;
            shared.lastTraffic = Clock::now();
        }
        std::shared_ptr<Attempt> made;
        try {
            if (address.tls)
                made = std::make_shared<BeastAttempt<true>>(sharedPointer, number, address, m_token, m_caFile);
            else
                made = std::make_shared<BeastAttempt<false>>(sharedPointer, number, address, m_token, m_caFile);
        } catch (const std::exception& error) {
            logPrintf(QZ_LOG_WARNING, "ws: cannot make a connection: {}", error.what());
            return;
        }
        {
            std::lock_guard task(m_taskLock);
            m_attempt = made;
        }
        if (!made->start())
            return;
        watch(shared, number);
    }

    void watch(Shared& shared, uint64_t number) {
        const milliseconds deadAfter(m_timings.deadAfterMs);
        std::unique_lock lock(shared.mutex);
        for (;;) {
            if (shared.cond.wait_for(lock, milliseconds(m_timings.watchEveryMs),
                                     [&] { return shared.stopRequested || shared.attemptDone; }))
                return;
            if (!shared.handlerRunning && Clock::now() - shared.lastTraffic >= deadAfter) {
                lock.unlock();
                logPrintf(QZ_LOG_INFO, "ws: no traffic for {}s - treating the connection as dead",
                          m_timings.deadAfterMs / 1000.0);
                markAttemptDone(shared, number);
                return;
            }
        }
    }

    // Takes the current attempt out, ends it and waits for its I/O thread.
    void endCurrent() {
        std::shared_ptr<Attempt> current;
        {
            std::lock_guard task(m_taskLock);
            current = std::move(m_attempt);
            m_attempt.reset();
        }
        if (!current)
            return;
        current->cancel();
        current->join();
    }

    const WsTimings m_timings;
    const String m_caFile;

    std::mutex m_openLock;  // serialises open and close; taken before any other lock
    bool m_opened = false;
    std::thread m_connectionThread;
    std::string m_url;
    std::string m_token;

    std::mutex m_taskLock;  // guards the two pointers below
    std::shared_ptr<Attempt> m_attempt;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace

std::unique_ptr<WsClient> makeWsClient(WsTimings timings, const String& caFile) {
    return std::make_unique<BeastWsClient>(timings, caFile);
}

}  // namespace qz
