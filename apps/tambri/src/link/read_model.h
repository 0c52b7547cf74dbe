// The application's own read-only view of the library the core writes: named queries from the
// query file, each run on one read-only connection with its arguments bound as texts, answering
// rows of texts (or of bytes). A query that cannot be carried out whole answers none, never part.
// A connection whose files failed (their disk gone) is let go and opened again at the next query,
// which reads the files then in the folder. Main thread only; the core writes under WAL meanwhile.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/row_columns.h"

struct sqlite3;

namespace tambri {

class ReadModel {
public:
    ReadModel() = default;
    ~ReadModel();
    ReadModel(const ReadModel&) = delete;
    ReadModel& operator=(const ReadModel&) = delete;

    // Closes any connection first; then reads the query file and opens the database read-only.
    // False with lastError() saying why.
    bool open(const std::string& databasePath, const std::optional<std::string>& sqlPath);
    void close();
    // Open, though its connection may be lost until a query finds the library again.
    bool isOpen() const { return m_db != nullptr || !m_path.empty(); }

    // The rows of a named query, NULL read as "" (query) or as no bytes (queryData). Empty when
    // closed or the name is unknown; none when the query failed (it could not be prepared, or it
    // stopped before its end: a busy library, a broken page), with lastError() saying why.
    std::optional<std::vector<Row>> query(const std::string& name, const std::vector<std::string>& arguments);
    std::optional<std::vector<DataRow>> queryData(const std::string& name, const std::vector<std::string>& arguments);

    const std::string& lastError() const { return m_lastError; }
    const std::map<std::string, std::string>& queries() const { return m_queries; }

    // The query file's named queries: each begins at a line starting "-- name:".
    static std::map<std::string, std::string> split(const std::string& text);

private:
    template <typename Rows, typename ReadColumn>
    std::optional<Rows> run(const std::string& name, const std::vector<std::string>& arguments, ReadColumn read,
                            bool retried = false);

    // Opens the library read-only; false with lastError() saying why.
    bool connect();
    // Lets the connection go when its last failure was its files' (I/O): true when it did.
    bool dropLostFiles();

    sqlite3* m_db = nullptr;
    std::string m_path;  // the library's, while open
    std::map<std::string, std::string> m_queries;
    std::string m_lastError;
};

}  // namespace tambri
