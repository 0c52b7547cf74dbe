// A PTP session over an executor. The executor is the transport's half (one transaction at a time,
// events); the session is the protocol's: it numbers transactions, refuses every operation but
// OpenSession while closed, and opens with recovery from a session an earlier run left open.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "ptp/qzptp_buffer.h"
#include "ptp/qzptp_dataset.h"

namespace qz {

// The outcome of an operation that returns no data: 0 when no response arrived, otherwise
// 0x10000 | the response code, so success reads 0x12001.
inline constexpr uint16_t PTP_RESPONSE_OK = 0x2001;
inline constexpr uint16_t PTP_RESPONSE_SESSION_ALREADY_OPEN = 0x201E;
inline constexpr uint32_t PTP_OUTCOME_RESPONDED = 0x10000;
inline constexpr uint32_t PTP_OUTCOME_OK = PTP_OUTCOME_RESPONDED | PTP_RESPONSE_OK;

struct PtpTransaction {
    uint16_t code = 0;
    std::array<uint32_t, PTP_MAX_PARAMS> params{};  // those beyond paramCount are 0
    uint64_t paramCount = 0;
    bool dataIn = false;                // a data phase from camera to host
    const PtpBuffer* dataOut = nullptr;  // a data phase from host to camera: the buffer's payload
};

struct PtpResponse {
    uint16_t code = 0;
    std::array<uint32_t, PTP_MAX_PARAMS> params{};
    uint64_t paramCount = 0;
    // The received data container (header slot, then payload), null when no data came. It is the
    // executor's receive buffer, valid until the executor's next transaction.
    const PtpBuffer* data = nullptr;
};

struct PtpExecutorTraits {
    bool transportManagesSession = false;  // the transport opens and closes the PTP session itself
};

class PtpExecutor {
public:
    virtual ~PtpExecutor() = default;
    // Runs one transaction; no value when the transport failed or no response container came.
    virtual std::optional<PtpResponse> execute(uint32_t transactionId, const PtpTransaction& transaction) = 0;
    // Waits until the deadline for the next event container.
    virtual std::optional<PtpContainer> pollEvent(std::chrono::steady_clock::time_point deadline) = 0;
    virtual const PtpExecutorTraits& traits() const = 0;
    // Tries to bring an unresponsive device back; true when a retry is worth it.
    virtual bool resetDevice() { return true; }
    // Steady-clock microseconds since which the executor has been waiting outside the device
    // thread; 0 when it is not waiting.
    virtual int64_t waitingSince() const { return 0; }
    // True once the device is gone for good.
    virtual bool lost() const { return false; }
    // How many device resets the executor has made on its own (each ends the camera's session and
    // opens a new one behind the device's back).
    virtual uint64_t resetsMade() const { return 0; }
};

// The outcome convention for a transaction's answer.
inline uint32_t ptpOutcome(const std::optional<PtpResponse>& response) {
    return response ? PTP_OUTCOME_RESPONDED | response->code : 0;
}

// Used only by the device thread of its camera. The executor must outlive the session.
class PtpSession {
public:
    explicit PtpSession(PtpExecutor& executor) : m_executor(executor) {}
    ~PtpSession() { closeSession(); }
    PtpSession(const PtpSession&) = delete;
    PtpSession& operator=(const PtpSession&) = delete;

    // True when the session is open: at once, after a SessionAlreadyOpen and a close, or after a
    // device reset. The WARNING lines tell which road was taken.
    bool openSession();
    // Sends CloseSession (unless the transport manages the session) and forgets the session
    // whatever the camera answers.
    void closeSession();
    bool isOpen() const { return m_open; }

    // 0 when the session is not open; otherwise the next transaction id, which then advances.
    uint32_t nextTransactionId();

    // The one road to the executor. No response, with an ERROR line, for any operation but
    // OpenSession while the session is closed.
    std::optional<PtpResponse> transact(const PtpTransaction& transaction);

    // One transaction with the first five of `params`: no data phase, a data phase in, or the
    // buffer's payload as the data phase out.
    std::optional<PtpResponse> txnCommand(uint16_t code, std::span<const uint32_t> params = {});
    std::optional<PtpResponse> txnDataIn(uint16_t code, std::span<const uint32_t> params = {});
    std::optional<PtpResponse> txnDataOut(uint16_t code, const PtpBuffer& data, std::span<const uint32_t> params = {});
    std::optional<PtpResponse> txnCommand(uint16_t code, std::initializer_list<uint32_t> params) {
        return txnCommand(code, std::span<const uint32_t>(params.begin(), params.size()));
    }
    std::optional<PtpResponse> txnDataIn(uint16_t code, std::initializer_list<uint32_t> params) {
        return txnDataIn(code, std::span<const uint32_t>(params.begin(), params.size()));
    }
    std::optional<PtpResponse> txnDataOut(uint16_t code, const PtpBuffer& data,
                                          std::initializer_list<uint32_t> params) {
        return txnDataOut(code, data, std::span<const uint32_t>(params.begin(), params.size()));
    }

    // GetDeviceInfo, retried once after a device reset.
    std::optional<PtpDeviceInfo> getDeviceInfo();

    std::optional<PtpContainer> pollEvent(std::chrono::steady_clock::time_point deadline) {
        return m_executor.pollEvent(deadline);
    }

private:
    std::optional<PtpResponse> run(uint16_t code, std::span<const uint32_t> params, bool dataIn,
                                   const PtpBuffer* dataOut);

    PtpExecutor& m_executor;
    uint32_t m_nextTransactionId = 1;
    bool m_open = false;
};

}  // namespace qz
