// libFuzzer target over the reader of the server's answer to a pairing claim. The input is the body,
// read under 200 and under one more status its first byte picks. Beyond "no crash": an answer gives
// credentials or one sentence, never both; credentials carry a token fit for a header and an account
// and device id fit for a slot; every 2xx reads the same as 200 and nothing else gives credentials;
// and credentials written back as a reply read the same again.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "pairing/pairing_reads.h"

namespace {

using tambri::Pairing::Claimed;

void check(bool condition) {
    if (!condition)
        std::abort();
}

// 0 is "not an HTTP answer".
constexpr int kStatuses[] = {200, 201, 204, 299, 0, 199, 300, 401, 403, 404, 409, 410, 500, -1};

bool isSuccess(int status) { return status >= 200 && status <= 299; }

void checkWhole(const Claimed& claimed) {
    check(claimed.stored.has_value() != !claimed.failure.empty());
    if (!claimed.stored)
        return;
    check(tambri::Pairing::usableToken(claimed.stored->token));
    check(tambri::Pairing::validIdentifier(claimed.stored->accountId));
    check(tambri::Pairing::validIdentifier(claimed.stored->deviceId));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Claimed ok = tambri::Pairing::readClaimAnswer(200, body);
    checkWhole(ok);

    const int status = kStatuses[size == 0 ? 0 : data[0] % std::size(kStatuses)];
    const Claimed other = tambri::Pairing::readClaimAnswer(status, body);
    checkWhole(other);
    if (isSuccess(status))
        check(other.stored == ok.stored && other.failure == ok.failure);
    else
        check(!other.stored);

    if (ok.stored) {
        const QJsonObject reply{{"id", QString::fromStdString(ok.stored->deviceId)},
                                {"token", QString::fromStdString(ok.stored->token)},
                                {"account_id", QString::fromStdString(ok.stored->accountId)},
                                {"account_email", QString::fromStdString(ok.stored->email)}};
        const Claimed again = tambri::Pairing::readClaimAnswer(200, QJsonDocument(reply).toJson());
        check(again.stored == ok.stored);
    }
    return 0;
}
