// Cutting the shell's input into SQL statements. The request that prepares
// SQL takes one statement, so the shell sends each statement on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dbshell {

// True when the text ends with a complete statement (SQLite's own test:
// a ';' outside quotes, comments and trigger bodies).
bool isCompleteSql(const std::string& text);

// Only white space, closed comments and semicolons.
bool isBlankSql(std::string_view text);

struct SqlStatement {
    // Where the statement's first token starts in the text.
    size_t offset = 0;
    std::string text;
};

// The statements of the text in order, each with its closing ';'; a last
// statement without one is kept as it is. Blank pieces are dropped.
std::vector<SqlStatement> splitSqlStatements(std::string_view text);

} // namespace dbshell
