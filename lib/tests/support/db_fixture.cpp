// The library database fixture of the db tests.
#include "support/db_fixture.h"

#include <unistd.h>

#include "core/qzcore_log.h"
#include "db/qzdb_context.h"

namespace qz::test {

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

void DbTest::SetUp() {
    logOpen(String(), [this](QzLogLevel, int64_t, int32_t, const char* text) {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(text);
    });
}

void DbTest::TearDown() {
    dbClose();
    logClose();
}

std::vector<std::string> DbTest::logLines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool DbTest::logged(std::string_view text) const {
    std::lock_guard lock(m_mutex);
    for (const std::string& line : m_lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void DbTest::clearLog() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

std::vector<std::string> queryTexts(DbConnection& connection, std::string_view sql) {
    std::vector<std::string> texts;
    DbStatement statement;
    if (!statement.prepare(connection, String(sql)))
        return texts;
    DbStatement::Run run = statement.run();
    while (run.step() == DbStep::Row)
        texts.push_back(run.columnText(0).str());
    return texts;
}

int64_t queryInt(DbConnection& connection, std::string_view sql) {
    DbStatement statement;
    if (!statement.prepare(connection, String(sql)))
        return -1;
    DbStatement::Run run = statement.run();
    return run.step() == DbStep::Row ? run.columnInt64(0) : -1;
}

UnprivilegedScope::UnprivilegedScope() {
    if (geteuid() == 0)
        m_switched = seteuid(kNobody) == 0;
}

UnprivilegedScope::~UnprivilegedScope() {
    if (m_switched && seteuid(0) != 0)
        ADD_FAILURE() << "could not return to the root user";
}

}  // namespace qz::test
