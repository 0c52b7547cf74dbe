// What every HTTP client shares: progress reported once an answer is in, and the one way an
// address is made from a server's base, path segments and query values.
#include "sync/qzsync_http.h"

namespace qz {

std::optional<HttpResponse> HttpClient::postBytes(std::string_view url, std::span<const uint8_t> body,
                                                  std::string_view contentType, std::string_view bearerToken,
                                                  HttpHeaders extraHeaders, const HttpProgress& progress) {
    std::optional<HttpResponse> answer = postBytes(url, body, contentType, bearerToken, extraHeaders);
    if (answer && progress)
        progress(body.size(), body.size());
    return answer;
}

std::optional<HttpBytesResponse> HttpClient::getBytes(std::string_view url, std::string_view bearerToken,
                                                      const HttpProgress& progress) {
    std::optional<HttpBytesResponse> answer = getBytes(url, bearerToken);
    if (answer && progress)
        progress(answer->body.size(), answer->body.size());
    return answer;
}

std::string httpEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    return escaped;
}

String httpUrl(std::string_view base, std::initializer_list<std::string_view> segments,
               std::initializer_list<std::pair<std::string_view, std::string_view>> query) {
    std::string url(base);
    if (!url.empty() && url.back() == '/')
        url.pop_back();
    for (const std::string_view segment : segments) {
        url += '/';
        // "." and ".." would be read as steps up the path, not as a name.
        url += segment == "." ? "%2E" : segment == ".." ? "%2E%2E" : httpEscape(segment);
    }
    char separator = '?';
    for (const auto& [name, value] : query) {
        url += separator;
        url += httpEscape(name);
        url += '=';
        url += httpEscape(value);
        separator = '&';
    }
    return String(std::move(url));
}

}  // namespace qz
