// The scripted executor: steps are consumed in order; each answer's data phase is laid into the
// executor's own receive buffer, as a transport would, and stays valid until the next step.
#include "support/scripted_executor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qz::test {

ScriptedExecutor::ScriptedExecutor(std::vector<ScriptedStep> script, PtpExecutorTraits traits)
    : m_traits(traits) {
    append(std::move(script));
}

// The streamed message is evaluated only when the expectation fails, so front() is not reached on
// an empty script.
ScriptedExecutor::~ScriptedExecutor() {
    EXPECT_TRUE(m_script.empty()) << m_script.size() << " scripted step(s) never ran; the next expects 0x"
                                  << std::hex << m_script.front().code;
}

void ScriptedExecutor::append(std::vector<ScriptedStep> steps) {
    for (ScriptedStep& step : steps)
        m_script.push_back(std::move(step));
}

std::optional<PtpResponse> ScriptedExecutor::execute(uint32_t transactionId, const PtpTransaction& transaction) {
    SentTransaction sent;
    sent.transactionId = transactionId;
    sent.code = transaction.code;
    sent.params.assign(transaction.params.begin(), transaction.params.begin() + transaction.paramCount);
    sent.dataIn = transaction.dataIn;
    if (transaction.dataOut) {
        const auto payload = transaction.dataOut->payload();
        sent.dataOut.emplace(payload.begin(), payload.end());
    }
    // Recorded before the script is consulted, so an unscripted operation still shows in sent().
    m_sent.push_back(sent);

    // The test is marked failed, and the session sees the same empty answer as for a scripted
    // transport failure.
    if (m_script.empty()) {
        ADD_FAILURE() << "unscripted operation 0x" << std::hex << transaction.code;
        return std::nullopt;
    }
    ScriptedStep step = std::move(m_script.front());
    m_script.pop_front();
    // A mismatch does not stop the replay: the step is already consumed and its answer is given
    // anyway, so one stray operation can shift every later step.
    EXPECT_EQ(transaction.code, step.code) << "operation sent out of script";
    if (step.params) {
        EXPECT_EQ(sent.params, *step.params) << "parameters of operation 0x" << std::hex << step.code;
    }
    if (!step.response)
        return std::nullopt;

    PtpResponse response;
    response.code = *step.response;
    // The response holds a fixed number of parameters; scripted ones beyond that are dropped.
    response.paramCount = std::min(step.responseParams.size(), response.params.size());
    std::copy_n(step.responseParams.begin(), response.paramCount, response.params.begin());
    if (step.dataIn) {
        // Received the way a transport receives: the whole container in one piece.
        const std::vector<uint8_t>& payload = *step.dataIn;
        // The payload lies behind the container header, and unlock is given the length of both.
        // The buffer is reused, so the next step with a data phase overwrites what response.data
        // points to.
        std::span<uint8_t> region = m_receive.lock(payload.size(), PtpBuffer::LockSpan::Container);
        std::copy(payload.begin(), payload.end(), region.begin() + PtpBuffer::HEADER_BYTES);
        m_receive.unlock(PtpBuffer::HEADER_BYTES + payload.size());
        response.data = &m_receive;
    }
    return response;
}

// The deadline is ignored: a queued event is returned at once, and an empty queue answers without
// waiting.
std::optional<PtpContainer> ScriptedExecutor::pollEvent(std::chrono::steady_clock::time_point) {
    if (m_events.empty())
        return std::nullopt;
    PtpContainer event = m_events.front();
    m_events.pop_front();
    return event;
}

// Every call is counted, whether its scripted result is success or failure.
bool ScriptedExecutor::resetDevice() {
    ++m_resetCount;
    if (m_resetResults.empty())
        return true;
    const bool result = m_resetResults.front();
    m_resetResults.pop_front();
    return result;
}

std::vector<std::pair<uint32_t, uint16_t>> ScriptedExecutor::sentIdsAndCodes() const {
    std::vector<std::pair<uint32_t, uint16_t>> result;
    for (const SentTransaction& sent : m_sent)
        result.emplace_back(sent.transactionId, sent.code);
    return result;
}

}  // namespace qz::test
