// The account server's routes and state: tokens, one record per key of every upload route, the
// listings with their cursors, devices and holders, files and relay fetches, the test endpoints,
// faults and the request record. Everything here runs under `mutex`; no Beast or Asio.
//
// Query values are decoded as RFC 3986 says: "%XX" is a byte, every other character stands for
// itself, "+" included (it is not a space). Cursors are "n=<change> &+/x" (or bare numbers with
// plainCursors), so a client that does not percent-encode them sends something else and gets 400.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "support/account_server_impl.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

// Answers a request from in-memory maps: the path and query are decoded, the routes are tried in a
// fixed order, and the first that matches builds the answer. An accepted upload takes the
// account's next change number, by which the listings sort and from which their cursors are made,
// so a client can resume after a row it has seen. Renditions also fill the holder lists; a
// download without stored bytes uses them to queue a fetch on a live holder's relay, and that
// device's later POST supplies the file. Relay outboxes and the tests' waits sleep on one
// condition variable, so a change they look for must notify it. Recording a request and taking a
// fault are separate calls that answer() does not make.
const char* const kUploadRoutes[] = {"/camera-models", "/cameras", "/camera-seqnums", "/capture-sessions",
                                     "/photos", "/photo-sessions", "/tags", "/ratings", "/renditions",
                                     "/photo-histograms", "/rendition-releases", "/nodes"};

// Joins the path a client reads to the upload route whose store holds the rows, since records are
// kept under the upload path.
struct Listing {
    const char* path;
    const char* route;
};
// An upload route without an entry here is stored but has no listing of its own. Camera models are
// one such case: they reach clients merged into the rows of "/api/cameras".
const Listing kListings[] = {{"/api/photos", "/photos"},         {"/api/capture-sessions", "/capture-sessions"},
                             {"/api/tags", "/tags"},             {"/api/cameras", "/cameras"},
                             {"/api/ratings", "/ratings"},       {"/api/photo-histograms", "/photo-histograms"}};

// Change 12 becomes the cursor "n=12 &+/x". Sent without encoding, the query splits at "&" and the
// value arrives as "n=12 ", five characters where at least seven are required, so the listing
// answers 400.
constexpr std::string_view kCursorTail = " &+/x";

// Wall-clock time in microseconds since the epoch, used for the pairing and last-seen times.
// Ordering of records does not depend on it; that comes from the change numbers.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Compares whole paths by their text, so "/photos" is an upload while "/photos/abc/download" is
// not and goes on to the file routes.
bool isUploadRoute(std::string_view path) {
    return std::any_of(std::begin(kUploadRoutes), std::end(kUploadRoutes), [&](const char* r) { return path == r; });
}

// substr cuts at the end of a short text instead of throwing, so a text shorter than the prefix
// simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Changes the bytes A to Z and leaves the rest, UTF-8 sequences included, so two tags that differ
// in the case of an accented letter stay two tags.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// --- a small JSON reader: an object's members as raw value texts ---

using JsonMembers = std::vector<std::pair<std::string, std::string>>;

// Writes one code point as one to four bytes. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 |
// 2, 0x80 | 0x2C, which gives E2 82 AC. A surrogate pair joined by the string reader is at most
// 0x10FFFF and fits the last branch.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Checks one JSON value at a time; every read stops at the first fault (false).
class JsonReader {
public:
    // Keeps a view and no copy, so the text must outlive the reader. The helpers below read within
    // one call and return copies.
    explicit JsonReader(std::string_view text) : m_text(text) {}

    // Collects the members in order with their values as raw text, or only checks the syntax when
    // members is null. The text {"a": 1 , "b":[2]} gives a with 1 and b with [2], without the
    // spaces around them. A trailing comma fails because another key must follow it. After a false
    // result the list may hold the members read so far, so callers drop it.
    bool object(JsonMembers* members) {
        space();
        if (!take('{')) return false;
        space();
        if (take('}')) return true;
        for (;;) {
            space();
            std::string key;
            if (!string(&key)) return false;
            space();
            if (!take(':')) return false;
            space();
            const size_t start = m_at;
            if (!value()) return false;
            if (members) members->emplace_back(std::move(key), std::string(m_text.substr(start, m_at - start)));
            space();
            if (take(',')) continue;
            return take('}');
        }
    }

    // Works as object() does, for elements. A string element keeps its quotes and escapes, so
    // callers pass it through stringOf to get the text.
    bool array(std::vector<std::string>* elements) {
        space();
        if (!take('[')) return false;
        space();
        if (take(']')) return true;
        for (;;) {
            space();
            const size_t start = m_at;
            if (!value()) return false;
            if (elements) elements->emplace_back(m_text.substr(start, m_at - start));
            space();
            if (take(',')) continue;
            return take(']');
        }
    }

    // Expects the opening quote at the current position; callers skip space first. With a null out
    // it only checks the string, which is how value() steps over strings. After a false result out
    // may hold the part decoded before the fault.
    bool string(std::string* out) {
        if (!take('"')) return false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return true;
            // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as
            // control characters without the cast.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                if (out) out->push_back(c);
                continue;
            }
            if (m_at >= m_text.size()) return false;
            const char e = m_text[m_at++];
            char plain = 0;
            switch (e) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                case 'u': {
                    uint32_t code = 0;
                    if (!hex4(&code)) return false;
                    if (code >= 0xD800 && code < 0xDC00 && m_text.substr(m_at, 2) == "\\u") {
                        m_at += 2;
                        uint32_t low = 0;
                        if (!hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    if (out) appendUtf8(*out, code);
                    // Continues the while loop, not the switch, and so skips the push of plain
                    // below, which would add a zero byte.
                    continue;
                }
                default: return false;
            }
            if (out) out->push_back(plain);
        }
        return false;
    }

    // The wrappers below call this after the value, since object(), array() and string() stop at
    // their closing character and would accept "{}x" otherwise. Trailing space is allowed.
    bool atEnd() {
        space();
        return m_at == m_text.size();
    }

private:
    bool value() {
        space();
        if (m_at >= m_text.size()) return false;
        const char c = m_text[m_at];
        if (c == '"') return string(nullptr);
        if (c == '{' || c == '[') {
            // Bounds the recursion through value(), object() and array(), so deeply nested input
            // fails instead of using up the stack. The outermost object or array is entered
            // directly and not counted, so 64 levels may lie inside it. The count is not restored
            // on failure, as the reader is then finished.
            if (++m_depth > 64) return false;
            const bool ok = c == '{' ? object(nullptr) : array(nullptr);
            --m_depth;
            return ok;
        }
        if (c == 't') return word("true");
        if (c == 'f') return word("false");
        if (c == 'n') return word("null");
        return number();
    }

    // Checks the form and converts nothing, so a number is stored and listed again exactly as
    // sent, fractions and very large values included. Digits are required after a point or an
    // exponent: "1." and "1e" fail.
    bool number() {
        const size_t start = m_at;
        take('-');
        if (!digits()) return false;
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return m_at > start;
    }

    bool digits() {
        const size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
        return m_at > start;
    }

    // from_chars stops at the first character that is not a hex digit, so the end pointer must
    // show that all four were used: "12G4" stops after two and fails. The length check keeps the
    // read inside the text.
    bool hex4(uint32_t* code) {
        if (m_at + 4 > m_text.size()) return false;
        const auto result = std::from_chars(m_text.data() + m_at, m_text.data() + m_at + 4, *code, 16);
        if (result.ptr != m_text.data() + m_at + 4) return false;
        m_at += 4;
        return true;
    }

    bool word(std::string_view text) {
        if (m_text.substr(m_at, text.size()) != text) return false;
        m_at += text.size();
        return true;
    }

    bool take(char c) {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    void space() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' ||
                                        m_text[m_at] == '\r'))
            ++m_at;
    }

    // The text is borrowed. m_at is the next unread byte and does not pass the end, which the
    // substr calls need because they throw when started beyond it.
    std::string_view m_text;
    size_t m_at = 0;
    int m_depth = 0;
};

// The whole text must be one object with nothing but space around it. Members keep their order, so
// writeObject gives a stored record back in the order it was sent.
std::optional<JsonMembers> parseObject(std::string_view text) {
    JsonMembers members;
    JsonReader reader(text);
    if (!reader.object(&members) || !reader.atEnd()) return std::nullopt;
    return members;
}

// The raw text of a member, empty when absent.
std::string memberRaw(const JsonMembers& members, std::string_view key) {
    // Even an empty string has a raw text, its two quotes, so an empty result can only mean a
    // missing member. When a name occurs twice the first one counts, here and in setMember.
    for (const auto& [name, raw] : members)
        if (name == key) return raw;
    return {};
}

// Turns a raw value into its text and gives none for a value that is not a string. The raw text 12
// gives none; "12" with its quotes gives 12.
std::optional<std::string> stringOf(std::string_view raw) {
    std::string out;
    JsonReader reader(raw);
    if (!reader.string(&out) || !reader.atEnd()) return std::nullopt;
    return out;
}

// A missing member, one that is not a string and an empty string all give an empty text, so
// callers that must tell them apart use memberRaw.
std::string memberString(const JsonMembers& members, std::string_view key) {
    return stringOf(memberRaw(members, key)).value_or(std::string{});
}

// Needs the whole text to be one integer that fits. "12a", "+5", "1.5", an empty text and a value
// beyond 64 bits give none, and callers choose between answering 400 and using 0.
std::optional<int64_t> intOf(std::string_view raw) {
    int64_t value = 0;
    const auto result = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (raw.empty() || result.ec != std::errc() || result.ptr != raw.data() + raw.size()) return std::nullopt;
    return value;
}

// Malformed or missing input gives an empty list, the same as an empty array, so an upload with a
// bad "kinds" or "cameras" member is still accepted.
std::vector<std::string> arrayOf(std::string_view raw) {
    std::vector<std::string> elements;
    JsonReader reader(raw);
    if (!reader.array(&elements) || !reader.atEnd()) return {};
    return elements;
}

// Escapes the quote, the backslash and control characters; other bytes pass unchanged, so UTF-8
// text stays readable. The longest escape is six characters plus the terminator, which fits the
// buffer of eight.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// Names are quoted here but values are written as they are, so each must already be JSON text. A
// plain string has to go through quote() first, as the listings do for the cursor.
std::string writeObject(const JsonMembers& members) {
    std::string out = "{";
    for (const auto& [name, raw] : members) {
        if (out.size() > 1) out.push_back(',');
        out += quote(name) + ":" + raw;
    }
    return out + "}";
}

// An existing member keeps its place and a new one goes to the end. The raw text is not checked.
void setMember(JsonMembers& members, const std::string& key, std::string raw) {
    for (auto& [name, value] : members) {
        if (name == key) {
            value = std::move(raw);
            return;
        }
    }
    members.emplace_back(key, std::move(raw));
}

// Strips the padding, then gathers six bits per character and writes a byte whenever eight are
// there. For "TQ==", T is 19 and Q is 16: 19 * 64 + 16 = 1232, and 1232 >> 4 = 77, the letter M;
// the four bits left are dropped. Older bits shifted out of the 32 have been written already.
// Space or a line break inside gives none.
std::optional<std::string> decodeBase64(std::string_view text) {
    auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = sextet(c);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// --- targets and queries ---

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        unsigned value = 0;
        // Both hex digits must exist: in "%41" the index i + 2 is 2 and the size 3, while "%4" has
        // size 2 and is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const auto result = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        // from_chars would accept one digit and stop, so "%4G" is caught by the end pointer.
        if (result.ptr != text.data() + i + 3) return std::nullopt;
        out.push_back(static_cast<char>(value));
        i += 2;
    }
    return out;
}

using Query = std::vector<std::pair<std::string, std::string>>;

// Splits first and decodes after, so an encoded "&" or "=" stays inside its value. Only the first
// "=" of a part divides it, which lets "since=n=5" through with the value "n=5". Empty parts are
// skipped, a name without "=" has an empty value, and one bad escape makes the whole query none.
std::optional<Query> parseQuery(std::string_view raw) {
    Query query;
    while (!raw.empty()) {
        const size_t amp = raw.find('&');
        const std::string_view part = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
        if (part.empty()) continue;
        const size_t eq = part.find('=');
        auto name = percentDecode(part.substr(0, eq));
        auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        query.emplace_back(std::move(*name), std::move(*value));
    }
    return query;
}

// Tells a missing parameter from an empty one, and the listings use that: an empty "limit" is
// answered 400, a missing one means no limit. The first of several equal names counts.
std::optional<std::string> queryValue(const Query& query, std::string_view name) {
    for (const auto& [key, value] : query)
        if (key == name) return value;
    return std::nullopt;
}

OutgoingAnswer jsonAnswer(int status, std::string body) {
    OutgoingAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

OutgoingAnswer errorAnswer(int status, std::string_view message) {
    return jsonAnswer(status, "{\"error\":" + quote(message) + "}");
}

// The key fields of each upload route's record; the first string field is the one whose uuid
// another account may hold.
struct RecordKey {
    // The fields, in this order, make up the store key. uuidField is named apart because it need
    // not come first: a tag is keyed by target, target_uuid and tag but checked for another owner
    // by target_uuid.
    const char* route;
    std::vector<const char*> fields;
    const char* uuidField;
};
// Must hold an entry for each path in kUploadRoutes. storeLocked answers 400 to a route without
// one, even when the body is good.
const RecordKey kRecordKeys[] = {
    {"/camera-models", {"uuid"}, "uuid"},
    {"/cameras", {"uuid"}, "uuid"},
    {"/camera-seqnums", {"camera_uuid"}, "camera_uuid"},
    {"/capture-sessions", {"uuid"}, "uuid"},
    {"/photos", {"uuid"}, "uuid"},
    {"/photo-sessions", {"photo_uuid"}, "photo_uuid"},
    {"/tags", {"target", "target_uuid", "tag"}, "target_uuid"},
    {"/ratings", {"photo_uuid"}, "photo_uuid"},
    {"/renditions", {"photo_uuid", "kind"}, "photo_uuid"},
    {"/photo-histograms", {"photo_uuid"}, "photo_uuid"},
    {"/rendition-releases", {"photo_uuid"}, "photo_uuid"},
    {"/nodes", {"uuid"}, "uuid"},
};

const RecordKey* recordKeyFor(std::string_view route) {
    for (const auto& key : kRecordKeys)
        if (route == key.route) return &key;
    return nullptr;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string headerValue(const std::vector<HttpHeader>& headers, std::string_view name) {
    const std::string wanted = lowerAscii(name);
    for (const auto& [key, value] : headers)
        if (lowerAscii(key) == wanted) return value;
    return {};
}

// --- Impl: the routes ---

std::string AccountServer::Impl::bearerToken(const std::vector<HttpHeader>& headers) {
    const std::string value = headerValue(headers, "Authorization");
    // The scheme matches in either case and the token is kept as sent. The 7 is the length of
    // "bearer ", and a header with nothing after it gives an empty token, the same as no header.
    if (value.size() < 7 || lowerAscii(value.substr(0, 7)) != "bearer ") return {};
    return value.substr(7);
}

// The pointer goes into the devices vector: it holds only while the mutex is held and until a
// device is added, which may move the elements. A revoked device is passed over, and that is what
// turns its requests into 401.
AccountServer::Impl::Device* AccountServer::Impl::deviceLocked(const std::string& token) {
    if (token.empty()) return nullptr;
    for (auto& device : devices)
        if (device.token == token && !device.revoked) return &device;
    return nullptr;
}

// Takes the mutex itself, which is not recursive, so code that already holds it must use
// deviceLocked instead.
bool AccountServer::Impl::tokenValid(const std::string& token) const {
    std::lock_guard lock(mutex);
    return !token.empty() && std::any_of(devices.begin(), devices.end(), [&](const Device& device) {
        return device.token == token && !device.revoked;
    });
}

// Live means that a connection is between relayOpened and relayClosed. The device may be revoked
// meanwhile, so callers that care check that too.
bool AccountServer::Impl::relayLiveLocked(const std::string& token) const {
    return std::any_of(relays.begin(), relays.end(), [&](const auto& entry) { return entry.second.token == token; });
}

// Gives a copy of the action to each open connection of the token. A text is noted once per call,
// however many connections get it, and at the moment of queueing; a test that sees it in relaySent
// cannot conclude that the client has it yet. Without a connection nothing is queued or noted, so
// a device that connects later does not get it.
bool AccountServer::Impl::queueRelayLocked(const std::string& token, RelayAction action) {
    bool queued = false;
    for (auto& [id, relay] : relays) {
        if (relay.token != token) continue;
        relay.outbox.push_back(action);
        queued = true;
    }
    if (queued && action.kind == RelayAction::Kind::Text) relaySentTexts[token].push_back(action.data);
    if (queued) changed.notify_all();
    return queued;
}

uint64_t AccountServer::Impl::record(const IncomingRequest& request) {
    RecordedRequest entry;
    entry.method = request.method;
    entry.target = request.target;
    const std::string_view rawPath = std::string_view(request.target).substr(0, request.target.find('?'));
    // A path with a bad escape is recorded as it was sent, so a test can still find the request
    // that answer() refuses with 400.
    entry.path = percentDecode(rawPath).value_or(std::string(rawPath));
    entry.headers = request.headers;
    entry.bodySize = request.bodySize();
    entry.bodySha256 = request.bodySha256();
    // Pairing bodies are kept as well as uploads. Other requests are known here by size and hash;
    // the bodies of relay fetches are kept with their FetchResult.
    if (isUploadRoute(entry.path) || startsWith(entry.path, "/auth/")) entry.body = request.body;
    entry.token = bearerToken(request.headers);
    entry.receivedAt = request.receivedAt;
    // The hash is computed before this point, so a large body does not hold up other threads.
    // Adding the entry and reading the generation must share one lock: a test could otherwise see
    // the request and release it in between, and the held answer would wait for a second release.
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(entry));
    changed.notify_all();
    return releaseGeneration;
}

// Counts under the decoded path, as record() does, so headsReadTo takes the same text as
// requestsTo. The waits do not look at this count, so nothing is notified and a test has to poll
// it.
void AccountServer::Impl::headRead(const std::string& rawPath) {
    std::string path = percentDecode(rawPath).value_or(rawPath);
    std::lock_guard lock(mutex);
    ++headsRead[std::move(path)];
}

// Searches from the newest fault to the oldest and returns a copy, which clearFaults cannot take
// away from a request already under way. A pattern "/photos*" takes "/photos" as well as
// "/photos/abc", and "*" alone takes any path.
std::optional<RouteFault> AccountServer::Impl::takeFault(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto fault = faults.rbegin(); fault != faults.rend(); ++fault) {
        // A used-up fault stays in the list but is passed over, so an older fault for the same
        // path comes back into force. A negative count is not lowered and does not run out.
        if (fault->times == 0) continue;
        if (!fault->method.empty() && fault->method != method) continue;
        const bool prefix = !fault->path.empty() && fault->path.back() == '*';
        const std::string_view wanted = prefix ? std::string_view(fault->path).substr(0, fault->path.size() - 1)
                                               : std::string_view(fault->path);
        if (prefix ? !startsWith(path, wanted) : path != wanted) continue;
        if (fault->times > 0) --fault->times;
        return *fault;
    }
    return std::nullopt;
}

// There is one relay fault at a time, counted as the route faults are. The caller gets a copy, so
// setting or clearing the fault later does not change an upgrade already decided.
std::optional<RelayFault> AccountServer::Impl::takeRelayFault() {
    std::lock_guard lock(mutex);
    if (!relayFault || relayFault->times == 0) return std::nullopt;
    if (relayFault->times > 0) --relayFault->times;
    return relayFault;
}

// The id comes from the counter that also numbers devices and fetches, so ids have gaps but do not
// repeat. The transport passes it back to the other relay calls, which keeps two connections of
// one token apart. The open count stays after a close, so it shows reconnects.
uint64_t AccountServer::Impl::relayOpened(const std::string& token) {
    std::lock_guard lock(mutex);
    const uint64_t id = nextId++;
    relays[id].token = token;
    ++relayOpenCounts[token];
    changed.notify_all();
    return id;
}

// Erasing the connection also discards actions it had not taken. The notification wakes
// waitForRelayClosed.
void AccountServer::Impl::relayClosed(uint64_t connection) {
    std::lock_guard lock(mutex);
    relays.erase(connection);
    changed.notify_all();
}

// Hands over the whole outbox at once in the order it was queued. The connection is looked up by
// id on each wake and again after the wait, because relayClosed may erase it while the mutex is
// released. One notification wakes the waiters of every connection, and each goes back to sleep
// unless its own outbox has something. On stop, queued actions are not delivered.
std::deque<RelayAction> AccountServer::Impl::takeRelayActions(uint64_t connection, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    auto has = [&] {
        const auto relay = relays.find(connection);
        return stopping || (relay != relays.end() && !relay->second.outbox.empty());
    };
    changed.wait_for(lock, timeout, has);
    const auto relay = relays.find(connection);
    if (stopping || relay == relays.end()) return {};
    return std::exchange(relay->second.outbox, {});
}

// The text is filed under the token, so it can still be read after the connection closes. A text
// for a connection already removed is dropped.
void AccountServer::Impl::relayTextReceived(uint64_t connection, std::string text) {
    std::lock_guard lock(mutex);
    const auto relay = relays.find(connection);
    if (relay != relays.end()) relayReceivedTexts[relay->second.token].push_back(std::move(text));
    changed.notify_all();
}

// wait_for returns the value of stopping when it ends, hence the negation. Notifications for other
// changes only recheck the flag and do not shorten the pause.
bool AccountServer::Impl::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, duration, [&] { return stopping; });
}

// Has no timeout, so it relies on stop setting the flag and notifying. With generation 3 from
// record(), a release that has already made it 4 lets this return at once; the comparison is "not
// equal" because several releases may have passed.
bool AccountServer::Impl::waitForRelease(uint64_t generation) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping || releaseGeneration != generation; });
    return !stopping;
}

bool AccountServer::Impl::isStopping() const {
    std::lock_guard lock(mutex);
    return stopping;
}

// Checks the body, builds the key, applies what the route does beyond storing, then replaces the
// whole record: members missing from the new JSON are gone. The rejections return before the
// change number grows, so a refused upload does not show in listings. A null device, as from
// putRecord, leaves holders and devices alone; a null reply discards the answer.
bool AccountServer::Impl::storeLocked(Account& account, const std::string& route, const std::string& json,
                                      const Device* device, OutgoingAnswer* reply) {
    OutgoingAnswer ignored;
    OutgoingAnswer& out = reply ? *reply : ignored;
    const RecordKey* keySpec = recordKeyFor(route);
    auto members = parseObject(json);
    if (!keySpec || !members) {
        out = errorAnswer(400, "the body is not a JSON object");
        return false;
    }
    std::string key;
    for (const char* field : keySpec->fields) {
        const std::string raw = memberRaw(*members, field);
        // A key field that is not a string counts by its raw text, so 7 becomes "7". An empty
        // string ends up empty here and is refused like a missing field.
        std::string part = stringOf(raw).value_or(raw);
        if (part.empty()) {
            out = errorAnswer(400, std::string("missing ") + field);
            return false;
        }
        // Lowers the key alone: "Beach" and then "beach" are one record, whose JSON has the
        // spelling sent last.
        if (std::string_view(field) == "tag") part = lowerAscii(part);
        // Parts are joined by a line break, so a rendition's key is the photo uuid, a line break
        // and the kind. The device listing builds the same text to find the size of an original,
        // and the two must stay alike.
        key += (key.empty() ? "" : "\n") + part;
    }
    const std::string uuid = memberString(*members, keySpec->uuidField);
    if (otherAccountUuids.count(uuid)) {
        out = errorAnswer(409, "held by another account");
        return false;
    }
    auto& store = account.stores[route];
    out = jsonAnswer(200, "{\"ok\":true}");

    if (route == "/camera-seqnums") {
        // The counter only grows: the larger of the stored and the sent values wins, each alone.
        const auto stored = store.find(key);
        const auto storedMembers = stored == store.end() ? std::nullopt : parseObject(stored->second.json);
        auto larger = [&](const char* field) {
            // A missing, negative or non-integer value counts as 0. With 120 stored and 100 sent,
            // next_seqnum stays 120 even when the sent updated_at is newer and is taken. The
            // answer carries the merged values, so a client that is behind learns the right
            // counter.
            int64_t value = std::max<int64_t>(0, intOf(memberRaw(*members, field)).value_or(0));
            if (storedMembers) value = std::max(value, intOf(memberRaw(*storedMembers, field)).value_or(0));
            return value;
        };
        const int64_t next = larger("next_seqnum");
        const int64_t updated = larger("updated_at");
        setMember(*members, "next_seqnum", std::to_string(next));
        setMember(*members, "updated_at", std::to_string(updated));
        out = jsonAnswer(200, "{\"next_seqnum\":" + std::to_string(next) + ",\"updated_at\":" +
                                  std::to_string(updated) + "}");
    } else if (route == "/renditions") {
        const std::string photo = memberString(*members, "photo_uuid");
        const std::string kind = memberString(*members, "kind");
        const std::string bytesRaw = memberRaw(*members, "bytes");
        // The bytes move to the file store and leave the record, so records() and the device
        // listing work with metadata alone. An upload without bytes is valid: it says that the
        // device holds a rendition which the server can ask it for.
        if (!bytesRaw.empty()) {
            const auto bytes = decodeBase64(stringOf(bytesRaw).value_or(std::string{}));
            if (!bytes) {
                out = errorAnswer(400, "bytes are not Base64");
                return false;
            }
            account.files[{photo, kind}] = std::make_shared<const std::string>(std::move(*bytes));
            members->erase(std::remove_if(members->begin(), members->end(),
                                          [](const auto& member) { return member.first == "bytes"; }),
                           members->end());
        }
        if (device) {
            auto& holding = account.holders[photo][kind];
            // A device is entered once per photo and kind, at the end. The order matters later,
            // because a fetch goes to the first live holder in the list.
            if (std::find(holding.begin(), holding.end(), device->id) == holding.end()) holding.push_back(device->id);
        }
    } else if (route == "/rendition-releases" && device) {
        const std::string photo = memberString(*members, "photo_uuid");
        for (const auto& kindRaw : arrayOf(memberRaw(*members, "kinds"))) {
            auto& holding = account.holders[photo][stringOf(kindRaw).value_or(std::string{})];
            // The kind may be left with an empty list, which is why the holders answer skips kinds
            // without entries.
            holding.erase(std::remove(holding.begin(), holding.end(), device->id), holding.end());
        }
    } else if (route == "/nodes" && device) {
        for (auto& entry : devices) {
            // Several tokens may share one device id, and all such entries of the account are
            // updated. An empty name keeps the old one, while platform and cameras are replaced
            // even when the report leaves them out.
            if (entry.id != device->id || entry.account != device->account) continue;
            const std::string name = memberString(*members, "name");
            if (!name.empty()) entry.name = name;
            entry.platform = memberString(*members, "platform");
            entry.cameras.clear();
            for (const auto& camera : arrayOf(memberRaw(*members, "cameras")))
                if (auto text = stringOf(camera)) entry.cameras.push_back(*text);
            entry.reportsCameras = true;
            entry.lastSeenAt = nowMicros();
        }
    }
    // The first change is number 1, so a listing from 0 returns everything. Storing a record again
    // moves it to the end: if A is 1 and B is 2, a new A becomes 3 and a client at cursor 2 sees
    // it again. The counter is shared by the account's routes, so one listing shows gaps.
    store[key] = Record{++account.lastChange, writeObject(*members)};
    changed.notify_all();
    return true;
}

// The order of the checks matters. Test endpoints, release files and pairing come before the token
// check, the last because a device has no token until it has paired. The upload routes match
// "/photos" exactly before the file routes take paths below it. Bad escapes are answered 400
// before a token is looked at.
OutgoingAnswer AccountServer::Impl::answer(const IncomingRequest& request) {
    const std::string_view target = request.target;
    const size_t mark = target.find('?');
    const auto path = percentDecode(target.substr(0, mark));
    const auto query = parseQuery(mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1));
    if (!path || !query) return errorAnswer(400, "bad percent-encoding");
    const std::string& method = request.method;

    // Test endpoints take any token or none.
    if (startsWith(*path, "/test/")) {
        if (*path == "/test/echo") {
            std::string headers = "[";
            for (const auto& [name, value] : request.headers) {
                if (headers.size() > 1) headers += ",";
                headers += "{\"name\":" + quote(name) + ",\"value\":" + quote(value) + "}";
            }
            headers += "]";
            return jsonAnswer(200, "{\"method\":" + quote(method) + ",\"target\":" + quote(request.target) +
                                       ",\"headers\":" + headers + ",\"body_size\":" +
                                       std::to_string(request.bodySize()) + ",\"body_sha256\":" +
                                       quote(request.bodySha256()) + "}");
        }
        if (startsWith(*path, "/test/status/")) {
            const auto code = intOf(path->substr(13));
            // Codes below 200 are refused because they are not final answers in HTTP. 204 and 304
            // get no body below, as HTTP allows them none.
            if (!code || *code < 200 || *code > 599) return errorAnswer(400, "bad status");
            OutgoingAnswer answer;
            answer.status = static_cast<int>(*code);
            answer.contentType = "text/plain";
            if (*code != 204 && *code != 304) answer.body = "status " + std::to_string(*code);
            return answer;
        }
        if (startsWith(*path, "/test/bytes/")) {
            const auto count = intOf(path->substr(12));
            if (!count || *count < 0 || static_cast<uint64_t>(*count) > options.bodyLimitBytes)
                return errorAnswer(400, "bad count");
            OutgoingAnswer answer;
            answer.contentType = "application/octet-stream";
            answer.body.resize(static_cast<size_t>(*count));
            // The bytes run 0, 7, 14 and so on, and the pattern repeats after 251 bytes. That
            // length does not divide common block sizes (4096 leaves 80), so a lost or swapped
            // block of such a size shows up in a comparison.
            for (size_t i = 0; i < answer.body.size(); ++i) answer.body[i] = static_cast<char>((i * 7) % 251);
            return answer;
        }
        if (*path == "/test/redirect") {
            const auto to = queryValue(*query, "to");
            if (!to || to->empty()) return errorAnswer(400, "missing to");
            OutgoingAnswer answer;
            answer.status = 302;
            answer.contentType = "text/plain";
            answer.headers.emplace_back("Location", *to);
            return answer;
        }
        return errorAnswer(404, "no such test endpoint");
    }

    if (method == "GET") {
        // This lock ends with the block; the mutex is not recursive, and taking it again further
        // down while still holding it would hang. A path found here is answered before the other
        // routes are tried, while other methods on it go on to the token check.
        std::lock_guard lock(mutex);
        if (const auto release = releaseFiles.find(*path); release != releaseFiles.end()) {
            OutgoingAnswer answer;
            answer.contentType = "application/octet-stream";
            answer.body = release->second;
            return answer;
        }
    }

    std::lock_guard lock(mutex);
    if (*path == "/auth/pair-claim") {
        if (method != "POST") return errorAnswer(405, "POST only");
        return claimPairCodeLocked(request.body);
    }
    Device* device = deviceLocked(bearerToken(request.headers));
    if (!device) return errorAnswer(401, "unauthorized");
    // Counts as seen for each request with a valid token, even one that is then answered 404 or
    // 405.
    device->lastSeenAt = nowMicros();
    const Device requester = *device;  // a copy: an upload to "/nodes" rewrites the device's entry
    // Accounts live in a map, so this reference stays good while others are added. The lookup
    // creates the account if it is missing.
    Account& account = accounts[requester.account];

    // 14 is the length of "/auth/devices/" and 7 that of "/revoke", so a path longer than 21 has
    // an id in between. For "/auth/devices/device-3/revoke" the size is 29 and the id is the 8
    // characters from 14.
    if (startsWith(*path, "/auth/devices/") && path->size() > 21 && path->substr(path->size() - 7) == "/revoke") {
        if (method != "POST") return errorAnswer(405, "POST only");
        const std::string id = path->substr(14, path->size() - 21);
        const auto revoked = std::find_if(devices.begin(), devices.end(), [&](const Device& d) {
            // Matching only devices not yet revoked makes a second revoke answer 404. A device may
            // revoke itself: this request still succeeds, as it works on the copy, and its next
            // one gets 401.
            return d.account == requester.account && d.id == id && !d.revoked;
        });
        if (revoked == devices.end()) return errorAnswer(404, "no such device");
        revoked->revoked = true;
        queueRelayLocked(revoked->token, {RelayAction::Kind::Close, "token revoked", 1008});
        return jsonAnswer(200, "{\"ok\":true}");
    }

    if (isUploadRoute(*path)) {
        if (method != "POST") return errorAnswer(405, "POST only");
        OutgoingAnswer reply;
        // A node report changes the device listing and not the synced records, so it sends no
        // notice. A device that is not connected misses the notice and finds the change at its
        // next listing.
        if (storeLocked(account, *path, request.body, &requester, &reply) && *path != "/nodes") {
            // Tell the account's other devices that something changed.
            std::set<std::string> told;
            for (const auto& other : devices) {
                if (other.account != requester.account || other.id == requester.id || other.revoked) continue;
                if (told.insert(other.token).second)
                    queueRelayLocked(other.token, {RelayAction::Kind::Text, "{\"type\":\"changed\"}", 0});
            }
        }
        return reply;
    }

    for (const auto& listing : kListings) {
        if (*path != listing.path) continue;
        if (method != "GET") return errorAnswer(405, "GET only");
        uint64_t since = 0;
        // A missing and an empty cursor both start from the beginning. The cursor is exclusive:
        // rows with a larger change number follow.
        if (const auto cursor = queryValue(*query, "since"); cursor && !cursor->empty()) {
            std::string_view text = *cursor;
            if (!options.plainCursors) {
                if (!startsWith(text, "n=") || text.size() < 2 + kCursorTail.size() ||
                    text.substr(text.size() - kCursorTail.size()) != kCursorTail)
                    return errorAnswer(400, "bad cursor");
                // Cuts the number out of the middle: "n=12 &+/x" has 9 characters, and 9 - 2 - 5
                // leaves the 2 of "12".
                text = text.substr(2, text.size() - 2 - kCursorTail.size());
            }
            const auto number = intOf(text);
            if (!number || *number < 0) return errorAnswer(400, "bad cursor");
            since = static_cast<uint64_t>(*number);
        }
        // Without a limit the listing is complete; a limit of 0 is valid and gives an empty array.
        size_t limit = SIZE_MAX;
        if (const auto text = queryValue(*query, "limit")) {
            const auto number = intOf(*text);
            if (!number || *number < 0) return errorAnswer(400, "bad limit");
            limit = static_cast<size_t>(*number);
        }
        const std::string order = queryValue(*query, "order").value_or("oldest");
        if (order != "oldest" && order != "newest") return errorAnswer(400, "bad order");

        // These pointers lead into map nodes, which stay in place when the camera branch below
        // looks up the models and perhaps adds an empty store. The mutex is held until the answer
        // is built.
        std::vector<const Record*> rows;
        for (const auto& [key, row] : account.stores[listing.route])
            if (row.change > since) rows.push_back(&row);
        std::sort(rows.begin(), rows.end(), [&](const Record* a, const Record* b) {
            return order == "oldest" ? a->change < b->change : a->change > b->change;
        });
        // Cut after sorting, so the order decides which rows remain: of the changes 3, 5 and 9
        // with a limit of 2, "oldest" gives 3 and 5, "newest" gives 9 and 5.
        if (rows.size() > limit) rows.resize(limit);
        std::string body = "[";
        for (const Record* row : rows) {
            auto members = parseObject(row->json).value_or(JsonMembers{});
            if (std::string_view(listing.route) == "/cameras") {
                // A camera is listed with the make and model of its model record.
                const auto& models = account.stores["/camera-models"];
                const auto model = models.find(memberString(members, "model_uuid"));
                // A camera whose model is not stored is listed as uploaded. Make and model are
                // added on reading, so a later model upload does not give the camera a new change
                // number, and a client past it is not sent it again.
                if (model != models.end()) {
                    const auto modelMembers = parseObject(model->second.json).value_or(JsonMembers{});
                    setMember(members, "make", memberRaw(modelMembers, "make"));
                    setMember(members, "model", memberRaw(modelMembers, "model"));
                }
            }
            const std::string cursor = options.plainCursors
                                           ? std::to_string(row->change)
                                           : "n=" + std::to_string(row->change) + std::string(kCursorTail);
            // Each row carries its own cursor, so a client can resume after any row it has
            // handled. It replaces a "cursor" member sent by the uploader and is not stored.
            setMember(members, "cursor", quote(cursor));
            if (body.size() > 1) body += ",";
            body += writeObject(members);
        }
        return jsonAnswer(200, body + "]");
    }

    if (*path == "/api/devices") {
        if (method != "GET") return errorAnswer(405, "GET only");
        std::string body = "[";
        for (const auto& other : devices) {
            if (other.account != requester.account || other.revoked) continue;
            // Counted afresh for each device from the holder lists by device id. An original whose
            // rendition record is missing or has no integer byte_size still counts as held and
            // adds 0 bytes. Kinds other than the original and the display are left out.
            int64_t originals = 0, originalBytes = 0, displays = 0;
            for (const auto& [photo, kinds] : account.holders) {
                for (const auto& [kind, holding] : kinds) {
                    if (std::find(holding.begin(), holding.end(), other.id) == holding.end()) continue;
                    if (kind == "original") {
                        ++originals;
                        const auto& renditions = account.stores["/renditions"];
                        const auto rendition = renditions.find(photo + "\noriginal");
                        if (rendition != renditions.end())
                            originalBytes += intOf(memberRaw(parseObject(rendition->second.json).value_or(JsonMembers{}),
                                                             "byte_size"))
                                                 .value_or(0);
                    } else if (kind == "original-display") {
                        ++displays;
                    }
                }
            }
            std::string cameras = "[";
            for (const auto& camera : other.cameras) cameras += (cameras.size() > 1 ? "," : "") + quote(camera);
            if (body.size() > 1) body += ",";
            body += "{\"id\":" + quote(other.id) + ",\"name\":" + quote(other.name) + ",\"platform\":" +
                    quote(other.platform) + ",\"is_live\":" + boolText(relayLiveLocked(other.token)) +
                    ",\"reports_cameras\":" + boolText(other.reportsCameras) + ",\"cameras\":" + cameras +
                    "],\"paired_at\":" + std::to_string(other.pairedAt) + ",\"last_seen_at\":" +
                    std::to_string(other.lastSeenAt) + ",\"held_originals\":" + std::to_string(originals) +
                    ",\"held_original_bytes\":" + std::to_string(originalBytes) + ",\"held_displays\":" +
                    std::to_string(displays) + "}";
        }
        return jsonAnswer(200, body + "]");
    }

    // 12 is the length of "/api/photos/" and 8 that of "/holders", so more than 20 characters
    // means a uuid in between, which is cut out the same way as the device id above.
    if (startsWith(*path, "/api/photos/") && path->size() > 20 && path->substr(path->size() - 8) == "/holders") {
        if (method != "GET") return errorAnswer(405, "GET only");
        const std::string photo = path->substr(12, path->size() - 20);
        std::string kinds;
        const auto held = account.holders.find(photo);
        if (held != account.holders.end()) {
            for (const auto& [kind, holding] : held->second) {
                std::string entries;
                for (const auto& id : holding) {
                    const auto holder = std::find_if(devices.begin(), devices.end(), [&](const Device& d) {
                        return d.account == requester.account && d.id == id;
                    });
                    // An id that belongs to no device of the account, as addHolder may enter, is
                    // left out. A revoked device stays in the list but is shown as not live.
                    if (holder == devices.end()) continue;
                    if (!entries.empty()) entries += ",";
                    entries += "{\"id\":" + quote(id) + ",\"name\":" + quote(holder->name) + ",\"is_live\":" +
                               boolText(!holder->revoked && relayLiveLocked(holder->token)) + ",\"is_you\":" +
                               boolText(id == requester.id) + ",\"last_seen_at\":" +
                               std::to_string(holder->lastSeenAt) + "}";
                }
                if (entries.empty()) continue;
                if (!kinds.empty()) kinds += ",";
                kinds += quote(kind) + ":[" + entries + "]";
            }
        }
        if (kinds.empty()) return errorAnswer(404, "no device holds this photo");
        return jsonAnswer(200, "{\"holders\":{" + kinds + "}}");
    }

    if (*path == "/api/device/fetch-result") {
        if (method != "POST") return errorAnswer(405, "POST only");
        FetchResult result;
        result.requestId = headerValue(request.headers, "X-Relay-Request-Id");
        if (result.requestId.empty()) return errorAnswer(400, "missing X-Relay-Request-Id");
        result.error = headerValue(request.headers, "X-Relay-Error");
        result.token = requester.token;
        result.headers = request.headers;
        result.bodySize = request.bodySize();
        result.bodySha256 = request.bodySha256();
        result.body = request.body;
        // An id that was not asked for, or was answered before, is recorded as a result but stores
        // no file. The file goes to the account and photo noted when the fetch was queued, not to
        // anything the answering device names.
        const auto pending = pendingFetches.find(result.requestId);
        if (pending != pendingFetches.end()) {
            // A streamed body was never held, so the account keeps the file it had.
            if (result.error.empty() && !result.body.empty())
                accounts[pending->second.account].files[{pending->second.photoUuid, pending->second.kind}] =
                    std::make_shared<const std::string>(result.body);
            // Removed after an error too, so that the next download of the file may ask a device
            // again.
            pendingFetches.erase(pending);
        }
        fetches.push_back(std::move(result));
        changed.notify_all();
        return jsonAnswer(200, "{\"ok\":true}");
    }

    // Files: /thumbnails/<uuid>, /photos/<uuid>/renditions/<kind>, /photos/<uuid>/download.
    std::string photo, kind;
    if (startsWith(*path, "/thumbnails/")) {
        photo = path->substr(12);
        kind = "original-thumbnail";
    } else if (startsWith(*path, "/photos/")) {
        const std::string rest = path->substr(8);
        const size_t slash = rest.find('/');
        if (slash != std::string::npos) {
            photo = rest.substr(0, slash);
            const std::string tail = rest.substr(slash);
            if (tail == "/download") kind = "original";
            else if (startsWith(tail, "/renditions/") && tail.size() > 12) kind = tail.substr(12);
        }
    }
    // Unknown paths end here as well. The path was decoded before, so a "%2F" in a thumbnail's
    // name counts as a slash and is refused.
    if (photo.empty() || kind.empty() || photo.find('/') != std::string::npos) return errorAnswer(404, "no such route");
    if (method != "GET") return errorAnswer(405, "GET only");
    // Looked up before the stored files, so a generated file hides a stored one of the same photo
    // and kind until it is dropped.
    if (const auto made = account.generatedFiles.find({photo, kind}); made != account.generatedFiles.end()) {
        OutgoingAnswer answer;
        answer.contentType = "application/octet-stream";
        answer.generated = made->second;
        return answer;
    }
    const auto found = account.files.find({photo, kind});
    if (found != account.files.end()) {
        OutgoingAnswer answer;
        answer.contentType = kind == "original" ? "application/octet-stream" : "image/jpeg";
        answer.body = *found->second;
        return answer;
    }
    // A file the server lacks is asked of a live holder (not the asking device), once at a time.
    const bool asked = std::any_of(pendingFetches.begin(), pendingFetches.end(), [&](const auto& entry) {
        return entry.second.account == requester.account && entry.second.photoUuid == photo && entry.second.kind == kind;
    });
    const auto held = account.holders.find(photo);
    // The download does not wait for the device. A first GET queues a fetch and gets 404, a second
    // before the result gets 404 and queues nothing, and once the device has posted the bytes the
    // next gets 200. A fetch stays pending until a result with its id arrives. Thumbnails are not
    // asked for.
    if (!asked && kind != "original-thumbnail" && held != account.holders.end() && held->second.count(kind)) {
        for (const auto& id : held->second.at(kind)) {
            if (id == requester.id) continue;
            const auto holder = std::find_if(devices.begin(), devices.end(), [&](const Device& d) {
                // The first holder that is neither revoked nor offline is asked. The ones after it
                // are not tried, even if it reports an error.
                return d.account == requester.account && d.id == id && !d.revoked && relayLiveLocked(d.token);
            });
            if (holder == devices.end()) continue;
            const std::string requestId = "fetch-" + std::to_string(nextId++);
            pendingFetches[requestId] = PendingFetch{requester.account, photo, kind};
            queueRelayLocked(holder->token, {RelayAction::Kind::Text,
                                             "{\"type\":\"fetch\",\"request_id\":" + quote(requestId) +
                                                 ",\"photo_uuid\":" + quote(photo) + ",\"kind\":" + quote(kind) + "}",
                                             0});
            break;
        }
    }
    return errorAnswer(404, "not available yet");
}

// --- AccountServer: the state-facing methods ---

AccountServer::Impl::Device& AccountServer::Impl::addDeviceLocked(const std::string& account,
                                                                  const std::string& deviceName,
                                                                  std::string deviceId) {
    // The number makes the token unique even when two devices are added with the same id. The
    // first device of a new server, if nothing else took a number, is "device-1" with a token that
    // starts "token-1-". The hash reads device.id because deviceId has been moved from by then.
    const uint64_t id = nextId++;
    if (deviceId.empty()) deviceId = "device-" + std::to_string(id);
    Device device;
    device.account = account;
    device.id = std::move(deviceId);
    device.name = deviceName;
    device.token = "token-" + std::to_string(id) + "-" + sha256Hex(account + "/" + device.id).substr(0, 16);
    device.pairedAt = nowMicros();
    device.lastSeenAt = device.pairedAt;
    devices.push_back(device);
    // Creates the account if it is new, so a device without uploads has an account to look up.
    accounts[account];
    // Good until the next device is added, which may move the vector's elements.
    return devices.back();
}

OutgoingAnswer AccountServer::Impl::claimPairCodeLocked(const std::string& body) {
    const auto members = parseObject(body);
    if (!members) return errorAnswer(400, "the body is not a JSON object");
    const auto code = pairCodes.find(memberString(*members, "code"));
    if (code == pairCodes.end()) return errorAnswer(404, "no such code");
    if (code->second.claimed) return errorAnswer(410, "the code was used");
    // Set after the checks, so a malformed body does not use up the code. The entry stays in the
    // map, and that is how a second claim gets 410 and not 404.
    code->second.claimed = true;
    Device& device = addDeviceLocked(code->second.account, memberString(*members, "name"), {});
    device.platform = memberString(*members, "platform");
    return jsonAnswer(201, "{\"id\":" + quote(device.id) + ",\"token\":" + quote(device.token) +
                               ",\"account_id\":" + quote(device.account) + ",\"account_email\":" +
                               quote(code->second.email) + "}");
}

// Returns the token, by which the relay calls address the device; the id comes from deviceIdOf.
std::string AccountServer::addDevice(const std::string& account, const std::string& deviceName, std::string deviceId) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->addDeviceLocked(account, deviceName, std::move(deviceId)).token;
}

// Adding a code again replaces its entry, so a claimed code can be claimed once more.
void AccountServer::addPairCode(const std::string& code, const std::string& account, const std::string& email) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->pairCodes[code] = Impl::PairCode{account, email, false};
}

// The device keeps its entry, so holder lists still show its name and deviceIdOf still answers. An
// unknown token changes nothing.
void AccountServer::revokeToken(const std::string& token) {
    std::lock_guard lock(m_impl->mutex);
    for (auto& device : m_impl->devices)
        if (device.token == token) device.revoked = true;
    m_impl->queueRelayLocked(token, {RelayAction::Kind::Close, "token revoked", 1008});
}

std::string AccountServer::deviceIdOf(const std::string& token) const {
    std::lock_guard lock(m_impl->mutex);
    for (const auto& device : m_impl->devices)
        if (device.token == token) return device.id;
    return {};
}

// Applies to uploads from all accounts and to putRecord. Records stored before the mark stay.
void AccountServer::markOtherAccount(const std::string& uuid) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->otherAccountUuids.insert(uuid);
}

void AccountServer::addHolder(const std::string& account, const std::string& photoUuid, const std::string& kind,
                              const std::string& deviceId) {
    std::lock_guard lock(m_impl->mutex);
    auto& holding = m_impl->accounts[account].holders[photoUuid][kind];
    if (std::find(holding.begin(), holding.end(), deviceId) == holding.end()) holding.push_back(deviceId);
}

// With no device the holder lists and device entries are untouched, but a rendition's "bytes"
// still become a stored file. addHolder makes a device the holder of such a photo.
bool AccountServer::putRecord(const std::string& account, const std::string& route, const std::string& json) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->storeLocked(m_impl->accounts[account], route, json, nullptr, nullptr);
}

// Uses find and at() because the method is const and must not create stores. An unknown account or
// route gives an empty list.
std::vector<std::string> AccountServer::records(const std::string& account, const std::string& route) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<const Impl::Record*> rows;
    const auto found = m_impl->accounts.find(account);
    if (found != m_impl->accounts.end() && found->second.stores.count(route))
        for (const auto& [key, row] : found->second.stores.at(route)) rows.push_back(&row);
    std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->change < b->change; });
    std::vector<std::string> texts;
    for (const auto* row : rows) texts.push_back(row->json);
    return texts;
}

// Takes no lock here, as the overload it calls locks the mutex itself.
void AccountServer::putFile(const std::string& account, const std::string& photoUuid, const std::string& kind,
                            std::string bytes) {
    putFile(account, photoUuid, kind, std::make_shared<const std::string>(std::move(bytes)));
}

// The pointer must not be null: a download reads the bytes through it without a check. Neither a
// record nor a holder is added, so listings do not show the file.
void AccountServer::putFile(const std::string& account, const std::string& photoUuid, const std::string& kind,
                            std::shared_ptr<const std::string> bytes) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->accounts[account].files[{photoUuid, kind}] = std::move(bytes);
}

void AccountServer::putGeneratedFile(const std::string& account, const std::string& photoUuid,
                                     const std::string& kind, GeneratedFile file) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->accounts[account].generatedFiles[{photoUuid, kind}] = std::make_shared<const GeneratedFile>(std::move(file));
}

// An answer already being sent has its own share of the file and is not affected.
void AccountServer::dropGeneratedFile(const std::string& account, const std::string& photoUuid,
                                      const std::string& kind) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->accounts[account].generatedFiles.erase({photoUuid, kind});
}

// Compared with the decoded path of the request, so the path is given here without
// percent-encoding or query.
void AccountServer::putReleaseFile(const std::string& path, std::string bytes) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->releaseFiles[path] = std::move(bytes);
}

// Returns a copy of the stored bytes, uploads and relay fetches included. Generated files are not
// looked at, since their bytes do not exist until sent.
std::optional<std::string> AccountServer::file(const std::string& account, const std::string& photoUuid,
                                               const std::string& kind) const {
    std::lock_guard lock(m_impl->mutex);
    const auto found = m_impl->accounts.find(account);
    if (found == m_impl->accounts.end()) return std::nullopt;
    const auto file = found->second.files.find({photoUuid, kind});
    if (file == found->second.files.end()) return std::nullopt;
    return *file->second;
}

void AccountServer::addFault(RouteFault fault) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults.push_back(std::move(fault));
}

void AccountServer::clearFaults() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults.clear();
}

void AccountServer::setRelayFault(RelayFault fault) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->relayFault = std::move(fault);
}

void AccountServer::clearRelayFault() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->relayFault.reset();
}

// Raises the generation instead of keeping a list of answers. A request recorded later starts from
// the new number, so it is not let go by this release.
void AccountServer::releaseHeldAnswers() {
    std::lock_guard lock(m_impl->mutex);
    ++m_impl->releaseGeneration;
    m_impl->changed.notify_all();
}

std::vector<RecordedRequest> AccountServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded;
}

std::vector<RecordedRequest> AccountServer::requestsTo(std::string_view path) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<RecordedRequest> matching;
    for (const auto& request : m_impl->recorded)
        if (request.path == path) matching.push_back(request);
    return matching;
}

void AccountServer::clearRequests() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->recorded.clear();
    m_impl->headsRead.clear();
}

size_t AccountServer::headsReadTo(std::string_view path) const {
    std::lock_guard lock(m_impl->mutex);
    const auto found = m_impl->headsRead.find(std::string(path));
    return found == m_impl->headsRead.end() ? 0 : found->second;
}

// Counts what has been recorded since the start or the last clearRequests, so it returns at once
// when enough is there. To wait for new requests, clear first or add the present count.
bool AccountServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, waitGuard(timeout), [&] { return m_impl->recorded.size() >= count; });
}

bool AccountServer::waitForRequestsTo(std::string_view path, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, waitGuard(timeout), [&] {
        return static_cast<size_t>(std::count_if(m_impl->recorded.begin(), m_impl->recorded.end(),
                                                 [&](const RecordedRequest& r) { return r.path == path; })) >= count;
    });
}

bool AccountServer::relayConnected(const std::string& token) const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->relayLiveLocked(token);
}

bool AccountServer::waitForRelay(const std::string& token, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, waitGuard(timeout), [&] { return m_impl->relayLiveLocked(token); });
}

// Also true at once for a token that has not connected, so a test waits for the connection before
// it waits for the close.
bool AccountServer::waitForRelayClosed(const std::string& token, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, waitGuard(timeout), [&] { return !m_impl->relayLiveLocked(token); });
}

size_t AccountServer::relayOpens(const std::string& token) const {
    std::lock_guard lock(m_impl->mutex);
    const auto found = m_impl->relayOpenCounts.find(token);
    return found == m_impl->relayOpenCounts.end() ? 0 : found->second;
}

// True means queued for an open connection, not delivered; the same holds for the four calls
// below.
bool AccountServer::sendText(const std::string& token, const std::string& text) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->queueRelayLocked(token, {RelayAction::Kind::Text, text, 0});
}

bool AccountServer::sendBinary(const std::string& token, const std::string& bytes) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->queueRelayLocked(token, {RelayAction::Kind::Binary, bytes, 0});
}

bool AccountServer::sendPing(const std::string& token, const std::string& payload) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->queueRelayLocked(token, {RelayAction::Kind::Ping, payload, 0});
}

// The close goes into the same outbox, behind frames queued before it. The connection counts as
// live until the transport reports it closed.
bool AccountServer::closeRelay(const std::string& token, uint16_t code, const std::string& reason) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->queueRelayLocked(token, {RelayAction::Kind::Close, reason, code});
}

bool AccountServer::dropRelay(const std::string& token) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->queueRelayLocked(token, {RelayAction::Kind::Drop, {}, 0});
}

std::vector<std::string> AccountServer::relaySent(const std::string& token) const {
    std::lock_guard lock(m_impl->mutex);
    const auto found = m_impl->relaySentTexts.find(token);
    return found == m_impl->relaySentTexts.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> AccountServer::relayReceived(const std::string& token) const {
    std::lock_guard lock(m_impl->mutex);
    const auto found = m_impl->relayReceivedTexts.find(token);
    return found == m_impl->relayReceivedTexts.end() ? std::vector<std::string>{} : found->second;
}

// Counts texts over all connections the token has had, fetch requests and change notices included.
// Binary frames, pings and closes are not counted.
bool AccountServer::waitForRelaySent(const std::string& token, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, waitGuard(timeout), [&] {
        const auto found = m_impl->relaySentTexts.find(token);
        return found != m_impl->relaySentTexts.end() && found->second.size() >= count;
    });
}

// Includes results that report an error and those with an id the server did not ask for, in order
// of arrival.
std::vector<FetchResult> AccountServer::fetchResults() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->fetches;
}

bool AccountServer::waitForFetchResults(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, waitGuard(timeout), [&] { return m_impl->fetches.size() >= count; });
}

}  // namespace qz::test
