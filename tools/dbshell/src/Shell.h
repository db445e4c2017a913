// The database shell's interpreter: takes input line by line, runs SQL
// statements through velm and prints their rows, and carries out the
// meta-commands (.open, .attach, .tables, .schema, .param, .batch, .status,
// .print, .help, .exit, .quit). One connection is open at a time.
#pragma once

#include "dbshell/SqlValue.h"
#include "dbshell/VelmClient.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dbshell {

class Shell {
public:
    Shell(VelmClient& client, std::FILE* out, std::FILE* err) : m_client(client), m_out(out), m_err(err) { }

    // One line of input; lineNumber 0 when it has none (a -c argument).
    void feedLine(const std::string& line, int lineNumber);
    // The end of the input: runs what is left of an unfinished statement,
    // ends an open batch.
    void finishInput();
    // Closes the open connection (before velm is asked to end).
    void closeDatabase();

    bool quitRequested() const { return m_quit; }
    // The status that ".exit [CODE]" asked for; none after ".quit" or when
    // the input ended.
    std::optional<int> exitCode() const { return m_exitCode; }
    // Statements or commands that failed so far.
    int errorCount() const { return m_errors; }
    // True while a statement is only partly typed (for the prompt).
    bool inStatement() const { return !m_pending.empty(); }

private:
    struct Batch {
        bool active = false;
        bool failed = false;
        int32_t stmt = kNoStatement;
        int32_t parameters = 0;
        int64_t rows = 0;
        int64_t lastRowid = 0;
    };

    void runMetaCommand(const std::string& line);
    void runSql(const std::string& text);
    void runStatement(const std::string& sql);
    bool bindParameters(int32_t stmt);
    void printRows(int32_t stmt, int32_t columns);
    bool stepToEnd(int32_t stmt);

    void openCommand(const std::vector<std::string>& words);
    void attachCommand(const std::vector<std::string>& words);
    void paramCommand(const std::string& rest);
    void beginBatch(const std::string& sql);
    void batchRow(const std::string& line);
    void endBatch();
    void statusCommand();
    void tablesCommand(const std::vector<std::string>& words);
    void schemaCommand(const std::vector<std::string>& words);
    void exitCommand(const std::vector<std::string>& words);
    void helpCommand();
    // Column 0 of every row of a query of the open connection, as text, with
    // `parameter` bound to ?1 when given. False after an error was reported.
    bool queryTexts(const std::string& sql, const std::optional<std::string>& parameter,
                    std::vector<std::string>* texts);

    // Reports the connection's last SQLite message for a failed call.
    void sqliteError(int32_t rc);
    void error(const std::string& message);
    bool needDatabase();

    VelmClient& m_client;
    std::FILE* m_out;
    std::FILE* m_err;
    std::optional<int32_t> m_db;
    std::map<std::string, SqlValue> m_parameters;
    Batch m_batch;
    std::string m_pending;
    int m_pendingLine = 0;
    // The line the running statement starts on (0: none).
    int m_statementLine = 0;
    int m_errors = 0;
    bool m_quit = false;
    std::optional<int> m_exitCode;
};

} // namespace dbshell
