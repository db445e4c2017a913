// One SQL value as the shell handles it: typed the way the database service
// types cells and batch parameters (INTEGER 1, FLOAT 2, TEXT 3, BLOB 4,
// NULL 5, SQLite's codes), written by a person as a literal, shown in a table.
//
// Literals: NULL, an integer (-12), a real (2.5, 1e3), 'text' with '' for a
// quote, X'0a1b' for a blob; any other bare word is taken as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbshell {

enum class SqlType : int32_t {
    kInteger = 1,
    kFloat = 2,
    kText = 3,
    kBlob = 4,
    kNull = 5,
};

struct SqlValue {
    SqlType type = SqlType::kNull;
    int64_t integer = 0;
    double real = 0;
    // TEXT as UTF-8, BLOB as raw bytes.
    std::string bytes;

    static SqlValue null() { return {}; }
    static SqlValue ofInteger(int64_t value);
    static SqlValue ofReal(double value);
    static SqlValue ofText(std::string value);
    static SqlValue ofBlob(std::string value);

    bool isNumber() const { return type == SqlType::kInteger || type == SqlType::kFloat; }
    bool operator==(const SqlValue& other) const = default;
};

// Parses a list of literals separated by white space or commas. False with
// a message naming the bad literal.
bool parseSqlValues(std::string_view text, std::vector<SqlValue>* values, std::string* error);

// The value of a hexadecimal digit, -1 for any other character.
int hexDigitValue(char c);

// The value as one table cell: reals with at least one fractional digit
// (2.0), blobs as X'..', NULL as "NULL"; control characters in text are shown
// escaped so a cell stays on one line and cannot drive the terminal.
std::string displaySqlValue(const SqlValue& value);

} // namespace dbshell
