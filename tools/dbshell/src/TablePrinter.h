// Prints rows as an aligned table: a header of column names, a rule, the
// rows (numbers right-aligned, everything else left-aligned) and a row
// count. Columns are as wide as their widest cell on a terminal: combining
// marks take no column, East Asian wide characters two.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace dbshell {

struct TableCell {
    std::string text;
    bool rightAligned = false;
};

class TablePrinter {
public:
    explicit TablePrinter(std::vector<std::string> header) : m_header(std::move(header)) { }

    void addRow(std::vector<TableCell> row) { m_rows.push_back(std::move(row)); }
    size_t rowCount() const { return m_rows.size(); }
    // Trailing blanks are not printed.
    void print(std::FILE* out, bool withCount = true) const;

private:
    std::vector<std::string> m_header;
    std::vector<std::vector<TableCell>> m_rows;
};

// Columns the UTF-8 text takes on a terminal (bytes that are no valid UTF-8
// count one each).
size_t displayWidth(const std::string& text);

} // namespace dbshell
