/*
 * Tests SQL text for completeness or blankness and cuts it into single statements.
 * splitSqlStatements tries a cut at each semicolon and lets sqlite3_complete decide whether it
 * counts, so no SQL parser is needed here. skipBlank serves both the blank test and the trimming
 * of each piece's front. Nothing is kept between calls.
 */
#include "SqlText.h"

#include <sqlite3.h>

namespace dbshell {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The offset of the first character that is not white space, a comment or
// a semicolon (text.size() when there is none). `open` tells whether the
// text ends inside a block comment.
size_t skipBlank(std::string_view text, size_t i, bool* open = nullptr)
{
    while (i < text.size()) {
        if (isSpace(text[i]) || text[i] == ';') {
            ++i;
        } else if (text.compare(i, 2, "--") == 0) {
            size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text.compare(i, 2, "/*") == 0) {
            size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos && open != nullptr)
                *open = true;
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

} // namespace

bool isCompleteSql(const std::string& text)
{
    return sqlite3_complete(text.c_str()) != 0;
}

bool isBlankSql(std::string_view text)
{
    // A comment left open also reaches the end of the text, so the flag is needed to keep it from
    // counting as blank.
    bool open = false;
    return skipBlank(text, 0, &open) == text.size() && !open;
}

std::vector<SqlStatement> splitSqlStatements(std::string_view text)
{
    std::vector<SqlStatement> statements;
    size_t start = 0;
    auto keep = [&](size_t end) {
        std::string_view piece = text.substr(start, end - start);
        size_t first = skipBlank(piece, 0);
        if (first < piece.size())
            statements.push_back({start + first, std::string(piece.substr(first))});
        start = end;
    };
    // In "SELECT ';'; SELECT 2" the cut after offset 8 is incomplete, being inside quotes, so the
    // search goes on. The cut after offset 10 succeeds, and the next statement gets offset 12,
    // past the space.
    for (size_t i = text.find(';'); i != std::string_view::npos; i = text.find(';', i + 1)) {
        if (isCompleteSql(std::string(text.substr(start, i + 1 - start))))
            keep(i + 1);
    }
    keep(text.size());
    return statements;
}

} // namespace dbshell
