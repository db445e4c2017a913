/*
 * Lays out rows as a table by measuring first and printing afterwards. print takes each column's
 * width from the header and all the rows, then sends the header, the rule and the rows through
 * printLine, which pads the cells with appendPadded. Widths are counted in terminal columns, not
 * bytes: displayWidth decodes the UTF-8 and looks each code point up in the two range tables.
 * Measuring and padding must use the same function, or the columns would not line up.
 */
#include "TablePrinter.h"

#include <algorithm>

namespace dbshell {

namespace {

constexpr const char* kColumnGap = "  ";

struct Range {
    char32_t first;
    char32_t last;
};

// Combining marks of the scripts a database of contacts and songs holds.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t cp)
{
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

// Decodes one UTF-8 sequence at i; a byte that starts no valid sequence
// decodes alone, as U+FFFD.
char32_t nextCodePoint(const std::string& text, size_t* i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(*i);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || *i + static_cast<size_t>(length) > text.size()) {
        // Moving on by one byte, even after a long lead, keeps the loop in displayWidth advancing
        // and lets the next byte start a sequence of its own.
        ++*i;
        return 0xFFFD;
    }
    // The mask drops the length bits of the lead byte: 0x7F >> 2 = 0x1F leaves the five payload
    // bits of a two-byte sequence. For 0xC3 0xA9 that gives 3, then 3 << 6 | 0x29 = 0xE9.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        unsigned char next = byte(*i + static_cast<size_t>(k));
        if ((next & 0xC0) != 0x80) {
            ++*i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    *i += static_cast<size_t>(length);
    return cp;
}

void appendPadded(std::string* line, const std::string& text, size_t width, bool right)
{
    // The min keeps the unsigned subtraction from wrapping when the text is wider than the column.
    size_t pad = width - std::min(width, displayWidth(text));
    if (right)
        line->append(pad, ' ');
    line->append(text);
    if (!right)
        line->append(pad, ' ');
}

// One line of cells, without trailing blanks.
void printLine(std::FILE* out, const std::vector<TableCell>& cells, const std::vector<size_t>& widths)
{
    std::string line;
    for (size_t c = 0; c < widths.size(); ++c) {
        if (c > 0)
            line.append(kColumnGap);
        const TableCell empty;
        const TableCell& cell = c < cells.size() ? cells[c] : empty;
        appendPadded(&line, cell.text, widths[c], cell.rightAligned);
    }
    // For a line of blanks alone, find_last_not_of gives npos, and npos + 1 is 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    line.push_back('\n');
    std::fputs(line.c_str(), out);
}

} // namespace

size_t displayWidth(const std::string& text)
{
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        char32_t cp = nextCodePoint(text, &i);
        if (inRanges(kZeroWidth, cp))
            continue;
        width += inRanges(kWide, cp) ? 2 : 1;
    }
    return width;
}

// The header fixes the number of columns: cells beyond it are neither measured nor printed, and a
// short row is filled up with empty cells.
void TablePrinter::print(std::FILE* out, bool withCount) const
{
    std::vector<size_t> widths(m_header.size(), 0);
    std::vector<TableCell> header;
    for (size_t c = 0; c < m_header.size(); ++c) {
        widths[c] = displayWidth(m_header[c]);
        header.push_back({m_header[c], false});
    }
    for (const std::vector<TableCell>& row : m_rows)
        for (size_t c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(row[c].text));
    std::vector<TableCell> rule;
    for (size_t width : widths)
        rule.push_back({std::string(width, '-'), false});
    printLine(out, header, widths);
    printLine(out, rule, widths);
    for (const std::vector<TableCell>& row : m_rows)
        printLine(out, row, widths);
    if (withCount)
        std::fprintf(out, "(%zu %s)\n", m_rows.size(), m_rows.size() == 1 ? "row" : "rows");
}

} // namespace dbshell
