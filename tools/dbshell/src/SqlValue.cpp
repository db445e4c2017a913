/*
 * Turns typed literals into SqlValue objects, and values back into text for display.
 * parseSqlValues walks the input once, tells quoted text, blobs and bare words apart by how they
 * begin, and leaves the content to a helper for each kind. The factory methods set the type
 * together with the member that belongs to it, and displaySqlValue switches on that type to pick
 * the member to read. Displayed text is not meant to be parsed again: it has no quotes, and
 * control characters are escaped.
 */
#include "dbshell/SqlValue.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace dbshell {

namespace {

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
}

// 'text' with '' standing for one quote; `at` is on the opening quote.
bool parseQuoted(std::string_view text, size_t* at, std::string* out)
{
    // 'it''s' gives it's. On success `at` ends just past the closing quote; on failure it is
    // unchanged, though `out` may already hold some characters.
    for (size_t i = *at + 1; i < text.size(); ++i) {
        if (text[i] != '\'') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\'') {
            out->push_back('\'');
            ++i;
            continue;
        }
        *at = i + 1;
        return true;
    }
    return false;
}

bool parseHex(std::string_view digits, std::string* out)
{
    // Two digits make one byte, so an odd count is refused. No digits at all give an empty blob.
    if (digits.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        int high = hexDigitValue(digits[i]);
        int low = hexDigitValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// Only digits, signs, a point and an exponent: "inf", "nan" and hexadecimal
// floats stay text.
bool looksNumeric(const std::string& word)
{
    bool digit = false;
    for (char c : word) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (std::strchr("+-.eE", c) == nullptr)
            return false;
    }
    return digit;
}

SqlValue parseWord(const std::string& word)
{
    // Only a bare word becomes NULL; a quoted 'NULL' goes through parseQuoted and stays text.
    if (strcasecmp(word.c_str(), "NULL") == 0)
        return SqlValue::null();
    if (!looksNumeric(word))
        return SqlValue::ofText(word);
    char* end = nullptr;
    errno = 0;
    long long integer = std::strtoll(word.c_str(), &end, 10);
    // Both tests matter: "1.5" stops at the point, and 9223372036854775808 overflows with ERANGE.
    // Both then go on to strtod and become reals.
    if (*end == '\0' && errno == 0)
        return SqlValue::ofInteger(integer);
    errno = 0;
    double real = std::strtod(word.c_str(), &end);
    if (*end == '\0' && errno == 0)
        return SqlValue::ofReal(real);
    // Words made of numeric characters that form no number, such as 1-2, and numbers too large for
    // a double, such as 1e999, end up as text.
    return SqlValue::ofText(word);
}

} // namespace

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

SqlValue SqlValue::ofInteger(int64_t value)
{
    SqlValue v;
    v.type = SqlType::kInteger;
    v.integer = value;
    return v;
}

SqlValue SqlValue::ofReal(double value)
{
    SqlValue v;
    v.type = SqlType::kFloat;
    v.real = value;
    return v;
}

SqlValue SqlValue::ofText(std::string value)
{
    SqlValue v;
    v.type = SqlType::kText;
    v.bytes = std::move(value);
    return v;
}

SqlValue SqlValue::ofBlob(std::string value)
{
    SqlValue v;
    v.type = SqlType::kBlob;
    v.bytes = std::move(value);
    return v;
}

// Commas and white space separate alike, so "1,,2" gives two values, not an empty one between
// them. When it returns false, the values parsed before the bad literal are still in `values`.
bool parseSqlValues(std::string_view text, std::vector<SqlValue>* values, std::string* error)
{
    size_t i = 0;
    for (;;) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        if (i >= text.size())
            return true;
        size_t start = i;
        std::string bytes;
        if (text[i] == '\'') {
            if (!parseQuoted(text, &i, &bytes)) {
                *error = "unterminated text literal: " + std::string(text.substr(start));
                return false;
            }
            values->push_back(SqlValue::ofText(std::move(bytes)));
        } else if ((text[i] == 'x' || text[i] == 'X') && i + 1 < text.size() && text[i + 1] == '\'') {
            size_t close = text.find('\'', i + 2);
            // For X'0AFF' at i = 0 the closing quote is at 6, so 6 - 0 - 2 = 4 digits are taken.
            if (close == std::string_view::npos || !parseHex(text.substr(i + 2, close - i - 2), &bytes)) {
                *error = "bad blob literal: " +
                         std::string(text.substr(start, close == std::string_view::npos ? std::string_view::npos
                                                                                        : close + 1 - start));
                return false;
            }
            i = close + 1;
            values->push_back(SqlValue::ofBlob(std::move(bytes)));
        } else {
            while (i < text.size() && !isSeparator(text[i]))
                ++i;
            values->push_back(parseWord(std::string(text.substr(start, i - start))));
            // A bare word ends at a separator or at the end of the text, so the separator check
            // below is needed only after a closing quote.
            continue;
        }
        if (i < text.size() && !isSeparator(text[i])) {
            *error = "missing separator after literal: " + std::string(text.substr(start));
            return false;
        }
    }
}

std::string displaySqlValue(const SqlValue& value)
{
    char buffer[64];
    switch (value.type) {
    case SqlType::kInteger:
        return std::to_string(value.integer);
    case SqlType::kFloat: {
        if (std::isinf(value.real))
            return value.real < 0 ? "-Inf" : "Inf";
        std::snprintf(buffer, sizeof buffer, "%.15g", value.real);
        std::string text = buffer;
        // Keeps a real recognisable as one: 1 is shown as 1.0, and 1e+20 as 1.0e+20.
        if (text.find_first_of(".e") == std::string::npos)
            text += ".0";
        else if (text.find('.') == std::string::npos)
            text.insert(text.find('e'), ".0");
        return text;
    }
    case SqlType::kText: {
        std::string text;
        for (char c : value.bytes) {
            auto byte = static_cast<unsigned char>(c);
            // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. Control characters
            // are escaped because a raw line feed or tab would break the table's lines and
            // columns.
            if (byte >= 0x20 && byte != 0x7f) {
                text.push_back(c);
            } else if (c == '\n') {
                text += "\\n";
            } else if (c == '\t') {
                text += "\\t";
            } else if (c == '\r') {
                text += "\\r";
            } else {
                std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
                text += buffer;
            }
        }
        return text;
    }
    case SqlType::kBlob: {
        std::string text = "X'";
        for (char c : value.bytes) {
            std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned char>(c));
            text += buffer;
        }
        return text + "'";
    }
    case SqlType::kNull:
        break;
    }
    return "NULL";
}

} // namespace dbshell
