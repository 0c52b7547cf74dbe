// The account server's transport: a listener on 127.0.0.1 whose accept thread hands each
// connection to a thread of its own, which reads requests with Beast's HTTP parser (TLS through
// Asio's OpenSSL stream when asked), writes answers byte by byte as the faults script them, and
// serves the relay WebSocket with its own small framing, so a stalled, silent or held answer is
// plain straight-line code. A large request body passes through a fixed buffer and is only counted
// and hashed. stop() shuts every socket down and joins every thread it started.

// Asio's scheduler uses atomic_thread_fence, which g++ 12 reports under ThreadSanitizer; nothing
// here runs the scheduler (every socket operation is blocking).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/qzcore_sha256.h"
#include "support/account_server_impl.h"

namespace qz::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

// What one start() to stop() span owns. The context is declared first because the acceptor is
// built on it and must be destroyed before it. start() makes a new Transport each time, and stop()
// frees it only after joining the accept thread and the connection threads, since both hold
// references to it.
struct Transport {
    asio::io_context context;  // owns the sockets; all their operations are blocking, so it never runs
    tcp::acceptor acceptor{context};
    std::unique_ptr<ssl::context> tls;
    std::thread acceptThread;
    // Guarded by the server's mutex:
    std::map<uint64_t, std::thread> connections;
    std::vector<uint64_t> finished;  // connection threads that have ended and wait to be joined
    std::set<int> openSockets;       // shut down by stop() to wake blocked reads
};

namespace {

// The fixed string RFC 6455 defines: serveRelay appends it to the client's key, and the base64
// SHA-1 of the result proves that the server understood the upgrade.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// 16 MiB, or 16,777,216 bytes. readFrame compares the length a frame announces with this before it
// allocates the payload.
constexpr uint64_t kRelayFrameLimit = 16u << 20;
constexpr size_t kStreamPieceBytes = size_t{256} << 10;  // a streamed request body passes through this

// One connection's bytes: the TCP socket, or TLS over it. Reads may be throttled (slow reading
// of uploads). Meets Beast's synchronous stream requirements.
class Wire {
public:
    using executor_type = tcp::socket::executor_type;

    // The TLS stream keeps a reference to m_socket, so a Wire has to stay where it was built. A
    // null `tls` means plain TCP, and every later call picks its path by whether m_tls is set.
    Wire(tcp::socket socket, ssl::context* tls) : m_socket(std::move(socket)) {
        if (tls) m_tls = std::make_unique<ssl::stream<tcp::socket&>>(m_socket, *tls);
    }

    executor_type get_executor() { return m_socket.get_executor(); }

    bool handshake() {
        if (!m_tls) return true;
        beast::error_code ec;
        m_tls->handshake(ssl::stream_base::server, ec);
        return !ec;
    }

    // From now on each read takes at most `bytes`, after a pause of `interval`; 0 bytes: unthrottled.
    void throttle(AccountServer::Impl* impl, uint64_t bytes, milliseconds interval) {
        // The server is needed only for its interruptible pause, so it may be null when `bytes` is
        // 0, which is how serveConnection switches the throttle off.
        m_impl = impl;
        m_throttleBytes = static_cast<size_t>(bytes);
        m_throttleInterval = interval;
    }

    template <class Buffers>
    size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        // One call fills at most one buffer. Returning less than was asked for is allowed by the
        // stream contract, and callers that need more call again.
        asio::mutable_buffer target = firstBuffer<asio::mutable_buffer>(buffers);
        if (m_throttleBytes) {
            // A pause that returns false ends the read as aborted, so a slow upload does not
            // outlast the wait being broken off.
            if (!m_impl->pause(m_throttleInterval)) {
                ec = asio::error::operation_aborted;
                return 0;
            }
            target = asio::buffer(target.data(), std::min(target.size(), m_throttleBytes));
        }
        return m_tls ? m_tls->read_some(asio::mutable_buffers_1(target), ec)
                     : m_socket.read_some(asio::mutable_buffers_1(target), ec);
    }

    template <class Buffers>
    size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        const size_t count = read_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return count;
    }

    template <class Buffers>
    size_t write_some(const Buffers& buffers, beast::error_code& ec) {
        const asio::const_buffer source = firstBuffer<asio::const_buffer>(buffers);
        return m_tls ? m_tls->write_some(asio::const_buffers_1(source), ec)
                     : m_socket.write_some(asio::const_buffers_1(source), ec);
    }

    template <class Buffers>
    size_t write_some(const Buffers& buffers) {
        beast::error_code ec;
        const size_t count = write_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return count;
    }

    bool writeAll(std::string_view bytes) {
        beast::error_code ec;
        // asio::write repeats write_some until the whole view is out or an error comes, so the
        // single-buffer, possibly short writes above are enough. An error can leave part of the
        // bytes sent.
        asio::write(*this, asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }

    // True when a read would find bytes (or the end) within the timeout.
    bool readable(milliseconds timeout) {
        // OpenSSL may already hold decrypted bytes from an earlier record. poll() sees only the
        // socket and would report nothing to read, so this is asked first.
        if (m_tls && SSL_pending(m_tls->native_handle()) > 0) return true;
        pollfd entry{m_socket.native_handle(), POLLIN, 0};
        // A hang-up or socket error also makes poll() return above 0, so the caller goes on to
        // read and learns of the end there. A timeout gives 0 and a failed poll -1, and both count
        // as not readable.
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    }

    // Closes with a TCP reset, without a TLS or WebSocket goodbye.
    void reset() {
        beast::error_code ec;
        // Linger switched on with a time of 0 makes close() drop unsent data and send RST instead
        // of the usual FIN. Without it the peer would see an orderly end.
        m_socket.set_option(asio::socket_base::linger(true, 0), ec);
        m_socket.close(ec);
    }

private:
    template <class Buffer, class Buffers>
    static Buffer firstBuffer(const Buffers& buffers) {
        // Empty buffers are skipped because a transfer of 0 bytes would look like no progress. If
        // every buffer is empty, an empty one is returned.
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            Buffer buffer(*it);
            if (buffer.size() > 0) return buffer;
        }
        return Buffer();
    }

    tcp::socket m_socket;
    // Declared after m_socket so that it is destroyed first, while the socket it refers to still
    // exists.
    std::unique_ptr<ssl::stream<tcp::socket&>> m_tls;
    AccountServer::Impl* m_impl = nullptr;
    size_t m_throttleBytes = 0;
    milliseconds m_throttleInterval{0};
};

// The bytes of a connection after its request head: first what the parser had buffered.
class ByteReader {
public:
    // Holds references only: the wire and the buffer must outlive the reader, and nothing else may
    // read from either while it is in use.
    ByteReader(Wire& wire, beast::flat_buffer& buffer) : m_wire(wire), m_buffer(buffer) {}

    // True promises one byte or the end of the stream, not a whole frame, so a read() that follows
    // can still block for the rest.
    bool readable(milliseconds timeout) { return m_buffer.size() > 0 || m_wire.readable(timeout); }

    // Delivers exactly `count` bytes or returns false on an error or end of stream. It asks the
    // wire for up to 64 KiB at once and keeps the surplus in the buffer for the next call. After
    // false, bytes already copied to `out` are used up, so the stream cannot be picked up again.
    bool read(char* out, size_t count) {
        while (count > 0) {
            if (m_buffer.size() == 0) {
                beast::error_code ec;
                const size_t got = m_wire.read_some(m_buffer.prepare(64 * 1024), ec);
                if (ec || got == 0) return false;
                m_buffer.commit(got);
            }
            const size_t taken = asio::buffer_copy(asio::buffer(out, count), m_buffer.data());
            m_buffer.consume(taken);
            out += taken;
            count -= taken;
        }
        return true;
    }

private:
    Wire& m_wire;
    beast::flat_buffer& m_buffer;
};

// Waits until the peer closes (or sends something, which is dropped) or the server stops.
void waitForPeerClose(Wire& wire, AccountServer::Impl& impl) {
    char scratch[4096];
    while (!impl.isStopping()) {
        // The wait is cut into 50 ms slices so that isStopping() is looked at regularly even when
        // the peer stays quiet.
        if (!wire.readable(milliseconds(50))) continue;
        beast::error_code ec;
        const size_t got = wire.read_some(asio::buffer(scratch), ec);
        if (ec || got == 0) return;
    }
}

// Builds the first line from the code alone, for example 404 gives "HTTP/1.1 404 Not Found" and a
// line end.
std::string statusLine(int status) {
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
}

// Sends a generated file: its head, then filler made a piece at a time, chunked or not, at full
// speed and then trickling as it says. Closes the connection after it.
bool writeGenerated(Wire& wire, AccountServer::Impl& impl, int status, const GeneratedFile& file) {
    // The announced length may be set apart from the real one: with announcedBytes 1000 and bytes
    // 600 the peer is promised 1000 and gets 600 before the connection ends. A chunked file
    // announces no length at all.
    std::string head = statusLine(status) + "Content-Type: application/octet-stream\r\n";
    head += file.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                         : "Content-Length: " + std::to_string(file.announcedBytes.value_or(file.bytes)) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!wire.writeAll(head)) return false;
    static const std::string filler = [] {
        std::string bytes(size_t{1} << 20, '\0');
        // The bytes run 7, 138, 13 and so on, modulo 256. As 131 is odd the pattern repeats every
        // 256 bytes, so full pieces of 1 MiB join without a seam.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
        return bytes;
    }();
    // Sends one piece, as a chunk of its own when chunked. A piece must never be empty, because a
    // chunk of size 0 ends the body; the step rules below keep it at 1 byte or more.
    const auto send = [&](std::string_view piece) {
        if (!file.chunked) return wire.writeAll(piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        return wire.writeAll(std::string(size)) && wire.writeAll(piece) && wire.writeAll("\r\n");
    };
    uint64_t sent = 0;
    while (sent < file.bytes && !impl.isStopping()) {
        // The burst counts only when a trickle interval is set; without one the whole file goes
        // out in pieces of up to 1 MiB. With burstBytes 1,500,000 and no head, the pieces are
        // 1,048,576 and 451,424 bytes, and from then on trickleBytes at a time with a pause after
        // each.
        const bool trickling = file.trickleInterval.count() > 0 && sent >= file.burstBytes;
        uint64_t step = trickling ? std::max<uint64_t>(1, file.trickleBytes) : filler.size();
        if (!trickling && file.trickleInterval.count() > 0) step = std::min(step, file.burstBytes - sent);
        step = std::min(step, file.bytes - sent);
        std::string_view piece;
        std::string headPart;
        // The file opens with the caller's own bytes. substr stops at the end of `head`, so this
        // piece may be shorter than `step`: a head of 10 bytes goes out alone, and the filler
        // starts at offset 10.
        if (sent < file.head.size()) {
            headPart = file.head.substr(static_cast<size_t>(sent), static_cast<size_t>(step));
            piece = headPart;
        } else {
            // Each filler piece is taken from the start of the filler, not from the offset in the
            // file, so the content depends on how the file is cut into pieces.
            piece = std::string_view(filler).substr(0, static_cast<size_t>(step));
        }
        if (!send(piece)) return false;
        // Advance by what was sent and not by `step`, which can be larger while the head is going
        // out.
        sent += piece.size();
        if (trickling && !impl.pause(file.trickleInterval)) return false;
    }
    if (file.reset) {
        wire.reset();
        return false;
    }
    if (file.chunked) wire.writeAll("0\r\n\r\n");
    return false;
}

// Writes one answer as the fault scripts it. True when the connection may serve another request.
bool writeAnswer(Wire& wire, AccountServer::Impl& impl, const OutgoingAnswer& answer, const RouteFault* fault,
                 bool keepAlive, bool headOnly) {
    // A generated file brings its own pace and ending, so the fault's delay, trickle and stall
    // settings are not looked at here.
    if (answer.generated) return writeGenerated(wire, impl, answer.status, *answer.generated);
    // HTTP gives 1xx, 204 and 304 answers no body, so the faults that act on a body are switched
    // off for them and no length is sent.
    const bool bodyless = answer.status == 204 || answer.status == 304 || answer.status < 200;
    const bool chunked = fault && fault->brokenChunk && !bodyless;
    // An empty body is excluded because repeating it would never send anything. An endless answer
    // carries neither a length nor chunks, so only the closing of the connection can end it, which
    // is why it also sets `closes`.
    const bool endless = fault && fault->endless && !bodyless && !answer.body.empty();
    const bool closes = !keepAlive || (fault && (fault->closeAfterBytes || chunked)) || endless;
    std::string head = statusLine(answer.status);
    if (!answer.contentType.empty() && !bodyless) head += "Content-Type: " + answer.contentType + "\r\n";
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    else if (!bodyless && !endless) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    if (closes) head += "Connection: close\r\n";
    head += "\r\n";

    // The delay comes before the first byte, so the peer waits for the status line itself and not
    // for the body.
    if (fault && fault->headerDelay.count() > 0 && !impl.pause(fault->headerDelay)) return false;
    if (!wire.writeAll(head)) return false;
    // A HEAD answer stops here, after a head that may carry the Content-Length of the body it
    // leaves out.
    if (bodyless || headOnly) return !closes;

    if (chunked) {
        // One good chunk, then a chunk size that is not hexadecimal.
        const std::string first = answer.body.substr(0, std::min<size_t>(answer.body.size(), 16));
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", first.size());
        wire.writeAll(std::string(size) + first + "\r\nzz;\r\n");
        return false;
    }
    if (endless) {
        // Repeats the body with 1 ms between copies until the peer goes away or the pause is
        // broken off.
        while (wire.writeAll(answer.body) && impl.pause(std::chrono::milliseconds(1))) {
        }
        return false;
    }
    // The head has already announced the full size, so a lower limit leaves the peer short: with a
    // body of 1000 and stallAfterBytes 300 it is promised 1000 and gets 300. If both limits are
    // set the smaller one counts, and the connection then stalls instead of closing at once.
    uint64_t limit = answer.body.size();
    if (fault && fault->stallAfterBytes) limit = std::min(limit, *fault->stallAfterBytes);
    if (fault && fault->closeAfterBytes) limit = std::min(limit, *fault->closeAfterBytes);
    const std::string_view body = std::string_view(answer.body).substr(0, static_cast<size_t>(limit));
    if (fault && fault->trickleInterval.count() > 0) {
        const size_t burst = static_cast<size_t>(std::min<uint64_t>(fault->burstBytes, body.size()));
        if (!wire.writeAll(body.substr(0, burst))) return false;
        const size_t step = static_cast<size_t>(std::max<uint64_t>(1, fault->trickleBytes));
        // The burst is followed at once by the first step, and there is no pause after the last. A
        // body of 10 with a burst of 4 and steps of 3 goes out as 4, 3, pause, 3.
        for (size_t i = burst; i < body.size(); i += step) {
            if (!wire.writeAll(body.substr(i, step))) return false;
            if (i + step < body.size() && !impl.pause(fault->trickleInterval)) return false;
        }
    } else if (!wire.writeAll(body)) {
        return false;
    }
    // The connection is held open in silence until the peer gives up or the server stops.
    // Returning straight away would close it and turn the stall into a short answer.
    if (fault && fault->stallAfterBytes) {
        waitForPeerClose(wire, impl);
        return false;
    }
    return !closes;
}

// --- the relay WebSocket (RFC 6455, server side: frames out unmasked, frames in masked) ---

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// Sends the payload as one unmasked frame with the FIN bit set, so a message is never split. The
// length takes the shortest form: 5 is one byte, while 300 is the marker 126 followed by 0x01
// 0x2C. Callers must keep control frames to 125 bytes, the most the protocol allows them.
bool writeFrame(Wire& wire, uint8_t opcode, std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame.push_back(static_cast<char>(126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
    }
    frame.append(payload);
    return wire.writeAll(frame);
}

struct Frame {
    bool fin = false;
    uint8_t opcode = 0;
    std::string payload;
};

// Reads one whole frame, blocking until it is there. False means the stream ended or the announced
// length is over the limit; in both cases the position in the stream is lost and the connection
// has to end.
bool readFrame(ByteReader& reader, Frame& frame) {
    unsigned char head[2];
    if (!reader.read(reinterpret_cast<char*>(head), 2)) return false;
    frame.fin = (head[0] & 0x80) != 0;
    frame.opcode = head[0] & 0x0F;
    const bool masked = (head[1] & 0x80) != 0;
    uint64_t length = head[1] & 0x7F;
    if (length >= 126) {
        unsigned char extended[8];
        // 126 announces a 16-bit length and 127 a 64-bit one, both with the high byte first: 0x01
        // 0x2C gives (1 << 8) | 44 = 300.
        const size_t size = length == 126 ? 2 : 8;
        if (!reader.read(reinterpret_cast<char*>(extended), size)) return false;
        length = 0;
        for (size_t i = 0; i < size; ++i) length = (length << 8) | extended[i];
    }
    if (length > kRelayFrameLimit) return false;
    // With the mask left at zeros the XOR below changes nothing, so an unmasked frame passes
    // through the same path.
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked && !reader.read(reinterpret_cast<char*>(mask), 4)) return false;
    frame.payload.resize(static_cast<size_t>(length));
    if (!reader.read(frame.payload.data(), frame.payload.size())) return false;
    for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
    return true;
}

// Sends a close frame and waits up to a second for the peer's.
void closeRelay(Wire& wire, ByteReader& reader, uint16_t code, std::string_view reason) {
    std::string payload;
    // The payload starts with the code, high byte first: 1000 becomes 0x03 0xE8. The reason is cut
    // to 123 bytes because a control frame holds 125 and the code takes 2.
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload.append(reason.substr(0, 123));
    if (!writeFrame(wire, kClose, payload)) return;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(1000);
    Frame frame;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!reader.readable(milliseconds(20))) continue;
        // Other frames that arrive while waiting are read and dropped. The caller ends the
        // connection afterwards whether or not the peer's close frame came.
        if (!readFrame(reader, frame) || frame.opcode == kClose) return;
    }
}

// Pongs are counted under the relay's token and not its connection number, so the count adds up
// over reconnects and can still be read through relayPongs() when the relay is gone. Waiters are
// woken after the count has changed.
void notePong(AccountServer::Impl& impl, uint64_t connection) {
    std::lock_guard lock(impl.mutex);
    const auto relay = impl.relays.find(connection);
    if (relay != impl.relays.end())
        ++impl.relayPongCounts[relay->second.token];
    impl.changed.notify_all();
}

// Runs a device connection from upgrade to end. The token is checked before a fault is taken, so a
// request with a bad token does not use one up. Refusal and silence act before the 101 answer, the
// scripted close and drop right after it, and none of these four reach relayOpened().
void serveRelay(Wire& wire, beast::flat_buffer& buffer, AccountServer::Impl& impl, const IncomingRequest& request) {
    const std::string token = AccountServer::Impl::bearerToken(request.headers);
    if (!impl.tokenValid(token)) {
        writeAnswer(wire, impl, OutgoingAnswer{401, "application/json", "{\"error\":\"unauthorized\"}", {}}, nullptr,
                    false, false);
        return;
    }
    const auto fault = impl.takeRelayFault();
    if (fault && fault->refuseStatus) {
        writeAnswer(wire, impl, OutgoingAnswer{fault->refuseStatus, "text/plain", "refused", {}}, nullptr, false, false);
        return;
    }
    if (fault && fault->silent) {
        waitForPeerClose(wire, impl);
        return;
    }
    const std::string key = headerValue(request.headers, "Sec-WebSocket-Key");
    if (key.empty()) {
        writeAnswer(wire, impl, OutgoingAnswer{400, "text/plain", "no Sec-WebSocket-Key", {}}, nullptr, false, false);
        return;
    }
    if (!wire.writeAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " +
                       sha1Base64(key + std::string(kWebSocketGuid)) + "\r\n\r\n"))
        return;
    // The first frames may have arrived together with the request head, so reading goes on from
    // the parser's buffer and not straight from the wire.
    ByteReader reader(wire, buffer);
    if (fault && fault->closeCode) {
        closeRelay(wire, reader, fault->closeCode, fault->closeReason);
        return;
    }
    if (fault && fault->drop) {
        wire.reset();
        return;
    }

    const uint64_t connection = impl.relayOpened(token);
    std::string message;
    uint8_t messageOpcode = 0;
    bool open = true;
    // One thread both reads and sends: each pass waits up to 10 ms for input and then sends what
    // has been queued, so a queued action waits about that long on a quiet connection. Leaving the
    // loop by any path leads to relayClosed().
    while (open && !impl.isStopping()) {
        if (reader.readable(milliseconds(10))) {
            Frame frame;
            if (!readFrame(reader, frame)) break;
            switch (frame.opcode) {
                case kText:
                case kBinary:
                    // A text or binary frame starts a message and continuation frames add to it:
                    // "ab" without FIN, then "cd" with FIN, is delivered as "abcd". The opcode is
                    // remembered because continuation frames do not repeat it.
                    messageOpcode = frame.opcode;
                    message = std::move(frame.payload);
                    break;
                case kContinuation: message += frame.payload; break;
                // Control frames may come between the fragments of a message, so they leave
                // `message` alone. `continue` goes to the next pass of the outer loop, which skips
                // the message end check and the queued actions for this pass.
                case kPing: open = writeFrame(wire, kPong, frame.payload); continue;
                case kPong: notePong(impl, connection); continue;
                case kClose:
                    // Echoes only the peer's status code, the first two bytes; an empty close is
                    // answered with an empty one.
                    writeFrame(wire, kClose, std::string_view(frame.payload).substr(0, 2));
                    open = false;
                    continue;
                default: open = false; continue;
            }
            // Only text is handed on; a finished binary message is dropped. Clearing afterwards
            // also puts the moved-from string back into a known state.
            if (frame.fin && messageOpcode == kText) impl.relayTextReceived(connection, std::move(message));
            if (frame.fin) message.clear();
        }
        for (const RelayAction& action : impl.takeRelayActions(connection, milliseconds(0))) {
            // Once a write has failed or the relay was closed or dropped, the remaining actions of
            // this batch are discarded.
            if (!open) break;
            switch (action.kind) {
                case RelayAction::Kind::Text: open = writeFrame(wire, kText, action.data); break;
                case RelayAction::Kind::Binary: open = writeFrame(wire, kBinary, action.data); break;
                // Cut to 125 bytes, the most a control frame may carry.
                case RelayAction::Kind::Ping: open = writeFrame(wire, kPing, action.data.substr(0, 125)); break;
                case RelayAction::Kind::Close:
                    closeRelay(wire, reader, action.code, action.data);
                    open = false;
                    break;
                case RelayAction::Kind::Drop:
                    wire.reset();
                    open = false;
                    break;
            }
        }
    }
    impl.relayClosed(connection);
}

// Reads the body of the request whose head `head` has read a piece at a time, counting and hashing
// it into `request` without keeping it. `ec` tells how the read ended.
void streamBody(Wire& wire, beast::flat_buffer& buffer, http::request_parser<http::string_body>&& head,
                IncomingRequest& request, beast::error_code& ec) {
    // Beast lets a parser change its body type only before any of the body has been parsed, so
    // this must follow read_header directly. The caller's parser is moved from and must not be
    // used afterwards.
    http::request_parser<http::buffer_body> parser(std::move(head));
    std::vector<char> piece(kStreamPieceBytes);
    Sha256 hash;
    uint64_t size = 0;
    while (!parser.is_done()) {
        // The parser moves both fields forward as it writes, so they are set again before each
        // read.
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        http::read(wire, buffer, parser, ec);
        // need_buffer only says that the piece is full, which is the normal case for a body larger
        // than the piece.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return;
        // `size` now holds the room left over: if 168 KiB of the 256 KiB piece are free, 88 KiB
        // arrived.
        const size_t got = piece.size() - parser.get().body().size;
        hash.update(piece.data(), got);
        size += got;
    }
    // Reached only after a complete body; on an error the request keeps its defaults and no
    // partial hash is stored.
    request.bodyStreamed = true;
    request.streamedSize = size;
    request.streamedSha256 = hash.finishHex();
}

bool isUpgrade(const std::vector<HttpHeader>& headers) {
    std::string upgrade = headerValue(headers, "Upgrade");
    for (char& c : upgrade) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return upgrade.find("websocket") != std::string::npos;
}

// Serves requests in turn until one of them ends the connection. For each it reads the head, takes
// the fault, reads the body, records the request and only then answers, so a request is on record
// before its answer can arrive.
void serveConnection(Wire& wire, AccountServer::Impl& impl) {
    if (!wire.handshake()) return;
    // Lives outside the loop because a read may take in the start of the next request, which has
    // to be there for the next parser.
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(impl.options.bodyLimitBytes);
        parser.header_limit(64 * 1024);
        beast::error_code ec;
        http::read_header(wire, buffer, parser, ec);
        if (ec) {
            // A request head that does not parse (a space in the target, say) is answered 400.
            if (ec != http::error::end_of_stream && ec.category() == http::make_error_code(http::error::bad_target).category() &&
                !impl.isStopping())
                writeAnswer(wire, impl, OutgoingAnswer{400, "text/plain", "bad request", {}}, nullptr, false, false);
            return;
        }
        IncomingRequest request;
        request.receivedAt = std::chrono::steady_clock::now();
        const auto& head = parser.get();
        request.method = std::string(head.method_string().data(), head.method_string().size());
        request.target = std::string(head.target().data(), head.target().size());
        for (const auto& field : head)
            request.headers.emplace_back(std::string(field.name_string().data(), field.name_string().size()),
                                         std::string(field.value().data(), field.value().size()));
        const std::string path = request.target.substr(0, request.target.find('?'));
        const bool relay = path == "/ws/device" && isUpgrade(request.headers);
        if (!relay)
            impl.headRead(path);
        // Taken between head and body so that a slow-read fault can act on the body. A relay
        // request skips this, since serveRelay takes its fault from a separate source.
        const auto fault = relay ? std::nullopt : impl.takeFault(request.method, path);

        std::string expect = headerValue(request.headers, "Expect");
        for (char& c : expect) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A client that sent this header may hold its body back until told to go on, so without
        // the interim answer both sides could wait for each other.
        if (expect == "100-continue" && !parser.is_done() && !wire.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return;
        // At least 1 byte per read, because 0 would mean unthrottled.
        if (fault && fault->slowReadInterval.count() > 0)
            wire.throttle(&impl, std::max<uint64_t>(1, fault->slowReadBytes), fault->slowReadInterval);
        // Read now, together with the announced length, because streamBody moves the parser away.
        const bool keepAlive = parser.get().keep_alive();
        const auto announced = parser.content_length();
        // Only an announced length selects streaming. A chunked request has none and is kept in
        // memory, up to the body limit.
        if (announced && *announced > impl.options.streamBodyAboveBytes) {
            streamBody(wire, buffer, std::move(parser), request, ec);
        } else {
            if (!parser.is_done()) http::read(wire, buffer, parser, ec);
            if (!ec) request.body = std::move(parser.get().body());
        }
        // Lifted before the answer and the next request head, so the fault slows this body only.
        wire.throttle(nullptr, 0, milliseconds(0));
        if (ec == http::error::body_limit) {
            // A body over the limit is still recorded, without its content. The rest of it stays
            // unread, so the connection cannot be used again.
            impl.record(request);
            writeAnswer(wire, impl, OutgoingAnswer{413, "text/plain", "too large", {}}, nullptr, false, false);
            return;
        }
        if (ec) return;
        const uint64_t heldFrom = impl.record(request);

        if (relay) {
            serveRelay(wire, buffer, impl, request);
            return;
        }
        if (fault && fault->silent) {
            waitForPeerClose(wire, impl);
            return;
        }
        // A fault with a status replaces the answer completely and impl.answer() is not called. A
        // fault without one leaves the content alone and shapes only how it is delivered.
        const OutgoingAnswer answer = fault && fault->status
                                          ? OutgoingAnswer{fault->status, fault->contentType, fault->body,
                                                           fault->location.empty()
                                                               ? std::vector<HttpHeader>{}
                                                               : std::vector<HttpHeader>{{"Location", fault->location}}}
                                          : impl.answer(request);
        // The answer is worked out before the hold, so it reflects the server's state when the
        // request came and not when it was released.
        if (fault && fault->holdAnswer && !impl.waitForRelease(heldFrom)) return;
        if (!writeAnswer(wire, impl, answer, fault ? &*fault : nullptr, keepAlive, request.method == "HEAD")) return;
    }
}

// Joins ended connection threads, then waits up to 50 ms for a new connection, over and over. That
// slice bounds how long stop() waits for this thread, as nothing wakes the poll itself.
void acceptLoop(Transport& transport, AccountServer::Impl& impl) {
    for (;;) {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(impl.mutex);
            if (impl.stopping) return;
            for (const uint64_t id : transport.finished) {
                ended.push_back(std::move(transport.connections[id]));
                transport.connections.erase(id);
            }
            transport.finished.clear();
        }
        // Joined without the lock: an ended thread has announced itself but may still be closing
        // its socket, and others need the mutex meanwhile.
        for (auto& thread : ended) thread.join();

        pollfd entry{transport.acceptor.native_handle(), POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        tcp::socket socket(transport.context);
        beast::error_code ec;
        transport.acceptor.accept(socket, ec);
        if (ec) continue;
        socket.set_option(tcp::no_delay(true), ec);
        const int fd = socket.native_handle();

        // `stopping` is checked again under the lock that also registers the socket. Either stop()
        // finds the descriptor in openSockets and shuts it down, or the new socket is dropped
        // here. Holding the lock until the thread is stored also means that its id cannot be in
        // `finished` before it is in `connections`.
        std::lock_guard lock(impl.mutex);
        if (impl.stopping) return;
        const uint64_t id = impl.nextId++;
        transport.openSockets.insert(fd);
        transport.connections[id] = std::thread([&transport, &impl, id, fd, socket = std::move(socket)]() mutable {
            {
                Wire wire(std::move(socket), transport.tls.get());
                serveConnection(wire, impl);
                // Forget the descriptor before it closes, so stop() never shuts down a reused one.
                std::lock_guard done(impl.mutex);
                transport.openSockets.erase(fd);
                transport.finished.push_back(id);
            }
        });
    }
}

}  // namespace

AccountServer::Impl::Impl(AccountServerOptions serverOptions) : options(std::move(serverOptions)) {}
AccountServer::Impl::~Impl() = default;

AccountServer::AccountServer(AccountServerOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

AccountServer::~AccountServer() {
    stop();
    // The CA file outlives stop() so that a restarted server can go on using it; it goes only with
    // the server. The error_code form keeps a failed removal from throwing in a destructor.
    if (!m_impl->caPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_impl->caPath, ec);
    }
}

bool AccountServer::start() {
    Impl& impl = *m_impl;
    if (impl.transport) return true;
    // The certificate is made on the first start only, so clients that trust the CA file still do
    // after a stop and start. Process id plus counter keeps the file names of servers running side
    // by side apart.
    if (impl.options.tls && !impl.tls) {
        impl.tls = makeTlsMaterial(impl.options.certificateName);
        if (!impl.tls) return false;
        static std::atomic<int> counter{0};
        const auto path = std::filesystem::temp_directory_path() /
                          ("tambri-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pem");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << impl.tls->caPem;
        out.close();
        if (!out) {
            std::fprintf(stderr, "account server: could not write %s\n", path.c_str());
            return false;
        }
        impl.caPath = path.string();
    }

    auto transport = std::make_unique<Transport>();
    beast::error_code ec;
    if (impl.tls) {
        transport->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        transport->tls->use_certificate_chain(asio::buffer(impl.tls->certificatePem), ec);
        if (!ec) transport->tls->use_private_key(asio::buffer(impl.tls->keyPem), ssl::context::pem, ec);
        if (ec) {
            std::fprintf(stderr, "account server: TLS set-up failed: %s\n", ec.message().c_str());
            return false;
        }
    }
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl.options.port);
    auto& acceptor = transport->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // Lets a restart bind the same port while old connections on it are still in TIME_WAIT.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "account server: cannot listen on 127.0.0.1:%u: %s\n", impl.options.port,
                     ec.message().c_str());
        return false;
    }
    // With port 0 the system picks one, and storing it here gives the URLs the real port. It also
    // makes a later start() ask for the same port again.
    impl.options.port = acceptor.local_endpoint().port();
    {
        std::lock_guard lock(impl.mutex);
        // Cleared before the accept thread starts, which would otherwise return at once after a
        // restart.
        impl.stopping = false;
        impl.serving = true;
    }
    // The reference stays valid after the move below, because only the pointer changes hands and
    // not the Transport.
    Transport& started = *transport;
    impl.transport = std::move(transport);
    started.acceptThread = std::thread([&started, &impl] { acceptLoop(started, impl); });
    return true;
}

void AccountServer::stop() {
    Impl& impl = *m_impl;
    if (!impl.transport) return;
    Transport& transport = *impl.transport;
    {
        std::lock_guard lock(impl.mutex);
        // The flag, the shutdowns and the wake-up share one lock hold, so blocked reads end and
        // waiting threads see `stopping` when they wake.
        impl.stopping = true;
        for (const int fd : transport.openSockets) ::shutdown(fd, SHUT_RDWR);
        impl.changed.notify_all();
    }
    // The accept thread goes first, since it alone adds connections; after this the map can only
    // be emptied.
    transport.acceptThread.join();
    std::map<uint64_t, std::thread> connections;
    {
        // The threads are moved out and joined without the lock, because each of them takes the
        // mutex on its way out and would otherwise deadlock with this one.
        std::lock_guard lock(impl.mutex);
        connections.swap(transport.connections);
    }
    for (auto& [id, thread] : connections) thread.join();
    beast::error_code ec;
    transport.acceptor.close(ec);
    {
        std::lock_guard lock(impl.mutex);
        // Cleared only now, so running() stays true until the last connection thread has ended.
        impl.serving = false;
        impl.relays.clear();
    }
    impl.transport.reset();
}

bool AccountServer::running() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->serving;
}

// Before the first start() this is the configured value, which may be 0; the URLs below are built
// from it and become usable with the bound port.
uint16_t AccountServer::port() const { return m_impl->options.port; }

std::string AccountServer::baseUrl() const {
    return std::string(m_impl->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string AccountServer::relayUrl() const {
    return std::string(m_impl->options.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + "/ws/device";
}

// A token that has never been counted gives 0 and adds no entry.
size_t AccountServer::relayPongs(const std::string& token) const {
    std::lock_guard lock(m_impl->mutex);
    const auto found = m_impl->relayPongCounts.find(token);
    return found == m_impl->relayPongCounts.end() ? 0 : found->second;
}

void AccountServer::clearFetchResults() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->fetches.clear();
    // clear() alone keeps the capacity; this asks for the memory itself to be given back.
    m_impl->fetches.shrink_to_fit();
}

// Empty until a start() with TLS has written the file, and empty for a plain server.
std::string AccountServer::caFile() const { return m_impl->caPath; }

std::string AccountServer::caPem() const { return m_impl->tls ? m_impl->tls->caPem : std::string{}; }

}  // namespace qz::test
