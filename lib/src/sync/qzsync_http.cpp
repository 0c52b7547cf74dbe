// What every HTTP client shares: progress reported once an answer is in, the cap on JSON answers,
// the one way an address is made from a server's base, path segments and query values, and the
// rule that plain http goes only to this computer.
#include "sync/qzsync_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <string>

#include "core/qzcore_log.h"
#include "core/qzcore_sha256.h"
#include "folder/qzfolder_watch.h"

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

// For clients that cannot stream: the answer is read whole, then written.
std::optional<HttpFileResponse> HttpClient::getToFile(std::string_view url, std::string_view bearerToken,
                                                      const std::filesystem::path& partial, uint64_t expectedBytes,
                                                      uint64_t roomBytes, const HttpProgress& progress) {
    const std::optional<HttpBytesResponse> answer = getBytes(url, bearerToken, progress);
    if (!answer)
        return std::nullopt;
    HttpFileResponse result{answer->status, answer->body.size(), sha256Hex(answer->body.span()), {}, false};
    if (answer->body.size() > roomBytes) {
        result.refusal = HttpFileRefusal::LargerThanRoom;
        return result;
    }
    if (answer->status == 200 && expectedBytes != 0 && answer->body.size() > expectedBytes) {
        result.refusal = HttpFileRefusal::LargerThanSaid;
        return result;
    }
    // A subfolder of the photo folder is made only under the folder as chosen, never the folder
    // itself; a folder that could not be made (the photo folder gone, another disk at its place) is
    // not written into.
    if (!folderMakePhotoSubfolder(partial.parent_path())) {
        result.writeFailed = true;
        result.writeError = errno;
        return result;
    }
    errno = 0;
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(answer->body.data()), static_cast<std::streamsize>(answer->body.size()));
    file.close();
    result.writeFailed = !file;
    if (result.writeFailed)
        result.writeError = errno;
    return result;
}

std::optional<HttpBytesResponse> HttpClient::getJson(std::string_view url, std::string_view bearerToken) {
    std::optional<HttpBytesResponse> answer = getBytes(url, bearerToken);
    if (answer && answer->body.size() > kHttpJsonLimitBytes) {
        logPrintf(QZ_LOG_WARNING, "http: GET {} failed: the answer is larger than {} MiB", url,
                  kHttpJsonLimitBytes >> 20);
        return std::nullopt;
    }
    return answer;
}

bool httpLoopbackHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string name;
    for (const char c : host)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

bool httpAddressAllowed(std::string_view url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return false;
    std::string scheme;
    for (const char c : url.substr(0, schemeEnd))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https" || scheme == "wss")
        return true;
    if (scheme != "http" && scheme != "ws")
        return false;
    const std::string_view rest = url.substr(schemeEnd + 3);
    const std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#\\"), rest.size()));
    // A user part is where an address hides the host it really names.
    if (authority.find('@') != std::string_view::npos)
        return false;
    const size_t hostEnd = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
    return httpLoopbackHost(authority.substr(0, std::min(hostEnd, authority.size())));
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
