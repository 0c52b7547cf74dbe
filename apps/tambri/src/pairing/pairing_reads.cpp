// Reads codes and claim answers. A reply is taken only whole: a token that fits a header and an
// account and device id that fit the slot rule, or one sentence.
#include "pairing/pairing_reads.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "qzlib.h"

namespace tambri::Pairing {

namespace {

constexpr const char* kNotACode =
    "That is not a code this version of Tambri can use. A code is a letter and six characters, like S-ABC-DEF. "
    "Copy it from the website\u2019s Pair page.";
constexpr const char* kExpired = "That code has expired or has already been used. Get a new one from the website.";
constexpr const char* kTooMany =
    "This account has as many apps paired as it can have. Remove one on the website, under Pair, and enter the "
    "code again.";
constexpr const char* kNoToken = "The server's reply did not contain a token.";
constexpr const char* kNoAccount = "The server's reply did not say which account this is.";

// The reply's keys after snake case became camel case ("account_id" and "accountId" alike).
QString camelCase(const QString& key) {
    QString out;
    bool upper = false;
    for (const QChar c : key) {
        // "account_id" drops the underscore and raises the "i", giving "accountId". A leading
        // underscore is kept, so "_id" does not pass for "id".
        if (c == '_' && !out.isEmpty()) {
            upper = true;
            continue;
        }
        out += upper ? c.toUpper() : c;
        upper = false;
    }
    return out;
}

Claimed failed(const char* sentence) { return {std::nullopt, sentence}; }

}  // namespace

Read read(const std::string& text) {
    QzServer record{};
    // Room for six characters and the terminating zero.
    char claim[7] = {};
    if (qzPairCodeServer(text.c_str(), &record, claim) == 0)
        return {std::nullopt, kNotACode};
    return {Code{Server(record), QString::fromUtf8(claim).toStdString()}, {}};
}

// Builds a slot text around the id and lets the slot parser judge it, so ids and slots cannot
// drift apart in what they accept.
bool validIdentifier(const std::string& id) { return Library::fromSlot("P/" + id).has_value(); }

bool usableToken(const std::string& token) {
    if (token.empty())
        return false;
    // Accepts "!" to "~". Bytes above 127 fail on either kind of char: where it is signed they are
    // negative and fall under the first test, otherwise under the second.
    for (const char c : token)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

std::optional<QUrl> webAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "http" && url.scheme() != "https"))
        return std::nullopt;
    return url;
}

Claimed readClaimAnswer(int status, const QByteArray& body) {
    if (status == 404 || status == 410)
        return failed(kExpired);
    if (status == 409)
        return failed(kTooMany);
    // Takes in status 0 as well, which then appears in the sentence as "(0)".
    if (status < 200 || status > 299)
        return {std::nullopt, "The server refused the code (" + std::to_string(status) + ")."};

    // A body that does not parse gives a null document, which is not an object, so it ends here
    // too.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return failed(kNoToken);
    std::optional<std::string> fields[4];  // id, token, accountId, accountEmail
    const QString names[4] = {"id", "token", "accountId", "accountEmail"};
    const QJsonObject object = document.object();
    // When two spellings of one key are present, the one visited later wins, and a null there
    // clears the earlier value. Any other type in one of the four fields refuses the whole reply;
    // unknown keys are ignored.
    for (auto member = object.begin(); member != object.end(); ++member) {
        const QString key = camelCase(member.key());
        for (int i = 0; i < 4; ++i) {
            if (key != names[i])
                continue;
            if (member.value().isString())
                fields[i] = member.value().toString().toStdString();
            else if (member.value().isNull())
                fields[i].reset();
            else
                return failed(kNoToken);
        }
    }
    const auto& [id, token, accountId, accountEmail] = fields;
    // Checked before the ids, so a reply lacking both is reported as lacking the token.
    if (!token || !usableToken(*token))
        return failed(kNoToken);
    if (!id || !accountId || !validIdentifier(*id) || !validIdentifier(*accountId))
        return failed(kNoAccount);
    // The email alone is optional: absent or null becomes empty text.
    return {Stored{*token, accountEmail.value_or(""), *accountId, *id}, {}};
}

}  // namespace tambri::Pairing
