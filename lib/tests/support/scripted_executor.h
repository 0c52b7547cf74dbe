// A PTP executor that replays a script: each step names the operation the session must send and the
// answer to give (a response with parameters and an optional data phase, or a transport failure).
// It records what was sent, with transaction ids and data-out payloads, for the test to inspect;
// an unexpected operation or a step too many is a test failure.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "ptp/qzptp_session.h"

namespace qz::test {

struct ScriptedStep {
    uint16_t code = 0;                                 // the operation expected
    std::optional<std::vector<uint32_t>> params;       // the parameters expected, when checked
    std::optional<uint16_t> response = 0x2001;         // no value: the transport fails
    std::vector<uint32_t> responseParams;
    std::optional<std::vector<uint8_t>> dataIn;        // the data phase handed back
};

struct SentTransaction {
    uint32_t transactionId = 0;
    uint16_t code = 0;
    std::vector<uint32_t> params;
    bool dataIn = false;
    std::optional<std::vector<uint8_t>> dataOut;  // the payload sent, when there was a data phase out
};

class ScriptedExecutor : public PtpExecutor {
public:
    explicit ScriptedExecutor(std::vector<ScriptedStep> script = {}, PtpExecutorTraits traits = {});
    ~ScriptedExecutor() override;

    std::optional<PtpResponse> execute(uint32_t transactionId, const PtpTransaction& transaction) override;
    std::optional<PtpContainer> pollEvent(std::chrono::steady_clock::time_point deadline) override;
    const PtpExecutorTraits& traits() const override { return m_traits; }
    bool resetDevice() override;

    void append(std::vector<ScriptedStep> steps);
    void queueEvent(const PtpContainer& event) { m_events.push_back(event); }
    // The answers of the next resetDevice calls; true once they run out.
    void queueResetResults(std::vector<bool> results) { m_resetResults.assign(results.begin(), results.end()); }

    const std::vector<SentTransaction>& sent() const { return m_sent; }
    // (transaction id, operation code) of everything sent, in order.
    std::vector<std::pair<uint32_t, uint16_t>> sentIdsAndCodes() const;
    size_t stepsLeft() const { return m_script.size(); }
    int resetCount() const { return m_resetCount; }

private:
    std::deque<ScriptedStep> m_script;
    PtpExecutorTraits m_traits;
    PtpBuffer m_receive;
    std::vector<SentTransaction> m_sent;
    std::deque<PtpContainer> m_events;
    std::deque<bool> m_resetResults;
    int m_resetCount = 0;
};

}  // namespace qz::test
