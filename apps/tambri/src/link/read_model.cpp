// The read model over the sqlite3 C API. The database is opened by its plain path (never a URI,
// whose "?", "#" and "%" would name another file) and waits up to 200 ms for a writer's lock, so a
// refresh that lands on a busy moment reads whole rows or fails, never half a list.
#include "link/read_model.h"

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tambri {

namespace {

constexpr int kBusyTimeoutMilliseconds = 200;
constexpr const char* kNameLine = "-- name:";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The file's lines, split at LF, CR and the other Unicode line separators (NEL, LS, PS), so that
// CR LF gives an empty line between.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t separator = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f')
            separator = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            separator = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            separator = 3;
        if (separator == 0) {
            line += text[i];
            continue;
        }
        out.push_back(std::move(line));
        line.clear();
        i += separator - 1;
    }
    out.push_back(std::move(line));
    return out;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ReadModel::~ReadModel() { close(); }

void ReadModel::close() {
    if (m_db != nullptr)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_path.clear();
}

std::map<std::string, std::string> ReadModel::split(const std::string& text) {
    std::map<std::string, std::string> queries;
    std::optional<std::string> name;
    std::string sql;
    const auto finish = [&] {
        if (name && !name->empty())
            queries[*name] = sql;
    };
    for (const std::string& line : lines(text)) {
        if (line.rfind(kNameLine, 0) == 0) {
            finish();
            name = trimmed(line.substr(std::string(kNameLine).size()));
            sql.clear();
        } else if (name) {
            sql += line + "\n";
        }
    }
    finish();
    return queries;
}

bool ReadModel::open(const std::string& databasePath, const std::optional<std::string>& sqlPath) {
    close();
    const std::optional<std::string> text = sqlPath ? readFile(*sqlPath) : std::nullopt;
    if (!text) {
        m_lastError = "queries.sql was not found in the app bundle";
        return false;
    }
    m_queries = split(*text);
    m_path = databasePath;
    if (!connect())
        m_path.clear();
    return m_db != nullptr;
}

bool ReadModel::connect() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        m_lastError = db ? sqlite3_errmsg(db) : "the library database could not be opened";
        if (db)
            sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    m_db = db;
    return true;
}

template <typename Rows, typename ReadColumn>
std::optional<Rows> ReadModel::run(const std::string& name, const std::vector<std::string>& arguments,
                                   ReadColumn read, bool retried) {
    if (m_path.empty())
        return Rows();
    const auto found = m_queries.find(name);
    if (found == m_queries.end())
        return Rows();
    // Lost before: the library is read again once its folder holds it.
    if (m_db == nullptr && !connect())
        return std::nullopt;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, found->second.c_str(), -1, &statement, nullptr) != SQLITE_OK || statement == nullptr) {
        m_lastError = sqlite3_errmsg(m_db);
        sqlite3_finalize(statement);
        std::fprintf(stderr, "tambri: query %s could not be prepared: %s\n", name.c_str(), m_lastError.c_str());
        if (!retried && dropLostFiles() && connect())
            return run<Rows>(name, arguments, read, true);
        return std::nullopt;
    }
    for (size_t i = 0; i < arguments.size(); ++i)
        sqlite3_bind_text(statement, static_cast<int>(i + 1), arguments[i].c_str(),
                          static_cast<int>(arguments[i].size()), SQLITE_TRANSIENT);
    Rows rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        typename Rows::value_type row;
        const int columns = sqlite3_column_count(statement);
        row.reserve(static_cast<size_t>(columns));
        for (int column = 0; column < columns; ++column)
            row.push_back(read(statement, column));
        rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
        m_lastError = sqlite3_errmsg(m_db);
        std::fprintf(stderr, "tambri: query %s stopped before its end: %s\n", name.c_str(), m_lastError.c_str());
    }
    sqlite3_finalize(statement);
    if (step == SQLITE_DONE)
        return rows;
    // The query runs once more on the files in the folder now, if any.
    if (!retried && dropLostFiles() && connect())
        return run<Rows>(name, arguments, read, true);
    return std::nullopt;
}

bool ReadModel::dropLostFiles() {
    // Files that fail to be read belong to a disk that is gone (or failing): a connection on them
    // would fail for good.
    const int failure = sqlite3_extended_errcode(m_db) & 0xFF;
    if (failure != SQLITE_IOERR && failure != SQLITE_CANTOPEN)
        return false;
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    return true;
}

std::optional<std::vector<Row>> ReadModel::query(const std::string& name, const std::vector<std::string>& arguments) {
    return run<std::vector<Row>>(name, arguments, [](sqlite3_stmt* statement, int column) {
        const unsigned char* text = sqlite3_column_text(statement, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                    : std::string();
    });
}

std::optional<std::vector<DataRow>> ReadModel::queryData(const std::string& name,
                                                        const std::vector<std::string>& arguments) {
    return run<std::vector<DataRow>>(name, arguments, [](sqlite3_stmt* statement, int column) {
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        return bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
    });
}

}  // namespace tambri
