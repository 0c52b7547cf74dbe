// Transaction numbering and the session's open, close and DeviceInfo rules. OpenSession always
// travels with transaction id 0; the first operation after it carries id 1.
#include "ptp/qzptp_session.h"

#include <algorithm>

#include "core/qzcore_log.h"
#include "ptp/qzptp_operations.h"

namespace qz {

namespace {
// The single operation code transact() lets through while the session is closed.
constexpr uint16_t OP_OPEN_SESSION = 0x1002;
constexpr uint32_t SESSION_ID = 1;
}  // namespace

bool PtpSession::openSession() {
    if (m_open)
        return true;
    // No OpenSession is sent on this road; only the local state changes, so numbering starts at 1
    // just as after a real open.
    if (m_executor.traits().transportManagesSession) {
        m_open = true;
        m_nextTransactionId = 1;
        return true;
    }
    uint32_t outcome = ptpOpenSession(*this, SESSION_ID);
    if (outcome == (PTP_OUTCOME_RESPONDED | PTP_RESPONSE_SESSION_ALREADY_OPEN)) {
        logPrint(QZ_LOG_WARNING, "ptp: OpenSession returned SessionAlreadyOpen - issuing CloseSession and retrying");
        // Close the session the camera still holds, within that session, then start afresh.
        m_open = true;
        // transact() refuses CloseSession while m_open is false, so the flag is raised for this
        // one call, which goes out with id 1.
        m_nextTransactionId = 1;
        ptpCloseSession(*this);
        // Lowered again so that the second OpenSession carries id 0. The answer to CloseSession is
        // not looked at; the retry decides.
        m_open = false;
        outcome = ptpOpenSession(*this, SESSION_ID);
    }
    // Also reached when the retry above failed, and when no response came at all (outcome 0).
    if (outcome != PTP_OUTCOME_OK) {
        logPrint(QZ_LOG_WARNING, "ptp: OpenSession failed - resetting device and retrying");
        // m_open is still false here, so this last attempt carries id 0 too; a failed reset skips
        // it.
        if (!m_executor.resetDevice() || ptpOpenSession(*this, SESSION_ID) != PTP_OUTCOME_OK)
            return false;
    }
    m_open = true;
    // The counter may hold a value from an earlier session or from the CloseSession above, so it
    // is set back on each successful open.
    m_nextTransactionId = 1;
    return true;
}

void PtpSession::closeSession() {
    if (!m_open)
        return;
    // The flag must stay up until CloseSession is sent, or transact() would reject it. The
    // destructor calls this too; the early return makes a second call harmless.
    if (!m_executor.traits().transportManagesSession)
        ptpCloseSession(*this);
    m_open = false;
}

// Draws from the same counter as transact(), so an id taken here is not used again by the next
// transaction.
uint32_t PtpSession::nextTransactionId() {
    if (!m_open)
        return 0;
    return m_nextTransactionId++;
}

std::optional<PtpResponse> PtpSession::transact(const PtpTransaction& transaction) {
    uint32_t transactionId = 0;
    if (m_open) {
        // The id is spent even if the executor then returns no response.
        transactionId = m_nextTransactionId++;
    } else if (transaction.code != OP_OPEN_SESSION) {
        logPrintf(QZ_LOG_ERROR, "ptp: op 0x{:04X} attempted outside an open session - rejected", transaction.code);
        return std::nullopt;
    }
    return m_executor.execute(transactionId, transaction);
}

std::optional<PtpResponse> PtpSession::run(uint16_t code, std::span<const uint32_t> params, bool dataIn,
                                           const PtpBuffer* dataOut) {
    PtpTransaction transaction;
    transaction.code = code;
    // The limit keeps the copy inside the fixed params array; surplus parameters are dropped
    // without an error.
    transaction.paramCount = std::min(params.size(), PTP_MAX_PARAMS);
    std::copy_n(params.begin(), transaction.paramCount, transaction.params.begin());
    transaction.dataIn = dataIn;
    // Only the pointer is kept, so the caller's buffer must live until transact() returns.
    transaction.dataOut = dataOut;
    return transact(transaction);
}

std::optional<PtpResponse> PtpSession::txnCommand(uint16_t code, std::span<const uint32_t> params) {
    return run(code, params, false, nullptr);
}

std::optional<PtpResponse> PtpSession::txnDataIn(uint16_t code, std::span<const uint32_t> params) {
    return run(code, params, true, nullptr);
}

std::optional<PtpResponse> PtpSession::txnDataOut(uint16_t code, const PtpBuffer& data,
                                                  std::span<const uint32_t> params) {
    return run(code, params, false, &data);
}

std::optional<PtpDeviceInfo> PtpSession::getDeviceInfo() {
    std::optional<PtpDeviceInfo> info = ptpGetDeviceInfo(*this);
    if (info)
        return info;
    logPrint(QZ_LOG_WARNING, "ptp: GetDeviceInfo failed - resetting device and retrying");
    // The reset leaves m_open and the counter alone, so the second attempt simply takes the next
    // id. Its result is final, empty or not.
    if (!m_executor.resetDevice())
        return std::nullopt;
    return ptpGetDeviceInfo(*this);
}

}  // namespace qz
