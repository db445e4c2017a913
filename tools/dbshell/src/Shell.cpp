/*
 * Runs the shell's input line by line against the database service. feedLine takes a line as a row
 * while a batch is active, as a meta-command when no SQL is pending, and otherwise gathers it
 * until the SQL is complete; runSql then splits the text and runStatement prepares, binds, runs
 * and finalizes each statement. Failures go through error, which counts them and names the line in
 * m_statementLine. After the last line finishInput has to be called, or unfinished SQL and an open
 * batch are left behind. ServiceLost is not caught here.
 */
#include "Shell.h"

#include "KeySource.h"
#include "MediaPartitions.h"
#include "SqlText.h"
#include "TablePrinter.h"
#include "shellkit/ShellKit.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sqlite3.h>

namespace dbshell {

namespace {

// Rows asked for by the first step-rows request of a query, and the reply
// size the following ones aim at: well inside the service's payload budget
// even when row sizes vary.
constexpr int32_t kFirstRows = 64;
constexpr size_t kReplyTarget = 256 * 1024;
// Caps the row count where rows are narrow: 256 KiB hold 4096 rows of 64 bytes, so the cap takes
// over once the widest row is smaller than that.
constexpr int32_t kMaxRowsPerRequest = 4096;

// The highest status a process can exit with.
constexpr int32_t kMaxExitCode = 255;

// What .tables and .schema read. SQLite's own tables ("sqlite_...") are no
// user's tables; the creation order (rowid) lets every statement follow
// what it depends on.
constexpr const char* kTablesQuery = "SELECT name FROM main.sqlite_master WHERE type IN ('table', 'view')"
                                     " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name";
constexpr const char* kSchemaQuery = "SELECT sql FROM main.sqlite_master WHERE sql IS NOT NULL ORDER BY rowid";
// Matching tbl_name brings in the indexes and triggers of a table. ?1 stands twice but is one
// parameter, so a single bind at index 1 serves both places.
constexpr const char* kSchemaOfNameQuery =
    "SELECT sql FROM main.sqlite_master WHERE sql IS NOT NULL"
    " AND (name = ?1 COLLATE NOCASE OR tbl_name = ?1 COLLATE NOCASE) ORDER BY rowid";

// Each command that runMetaCommand knows has its entry here; a new one needs both, since the error
// for an unknown command sends the user to this text.
constexpr const char* kHelp =
    ".attach PATH AS NAME [--key-file F | --key-env VAR] [--offset N]\n"
    "                          attach a database under the schema NAME\n"
    ".batch SQL                insert the rows that follow, one per line, until .end\n"
    "                          (values: NULL, 12, 2.5, 'text', X'0a1b')\n"
    ".exit [CODE]              leave with the exit status CODE (0 to 255, default 0)\n"
    ".help                     this text\n"
    ".open PATH [--key-file F | --key-env VAR] [--offset N]\n"
    "                          open (or create) a database; a key makes it encrypted;\n"
    "                          with an offset the file must start with its N-byte plain prefix\n"
    ".param set NAME VALUE     value of a parameter (?1, :name, @name, $name)\n"
    ".param clear              forget every parameter value\n"
    ".param list               show the parameter values\n"
    ".print TEXT               print TEXT\n"
    ".quit                     leave (status 1 when something failed, else 0)\n"
    ".schema [NAME]            the CREATE statements of the main database; with NAME, those\n"
    "                          of that table, index, view or trigger and of the table's\n"
    "                          indexes and triggers\n"
    ".status                   the service's status counters\n"
    ".tables                   the names of the main database's tables and views\n"
    "Keys are read from a file or an environment variable: raw bytes or hex digits.\n";

// The text after the first `count` words of a line.
std::string restAfterWords(const std::string& line, int count)
{
    // Quotes mean nothing here, only white space separates words. Inner and trailing spaces of the
    // rest survive: with count 2, "set :n 'a  b'" gives "'a  b'". A count of 0 just strips leading
    // white space, and a line with too few words gives an empty string.
    size_t i = 0;
    for (int w = 0; w < count; ++w) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
    }
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    return line.substr(i);
}

bool parseInt32(const std::string& text, int32_t* value)
{
    char* end = nullptr;
    // strtoll reports overflow through errno but does not reset it on success, so an old value
    // would look like a failure.
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // An empty text parses to 0 with end at the terminator, hence its own test. Negative numbers
    // are refused, and so is 2147483648, which fits a long long but not an int32_t. On failure
    // *value keeps what it had.
    if (text.empty() || *end != '\0' || errno != 0 || parsed < 0 || parsed > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

// A key and data offset given by the options from words[first] on.
struct KeyOptions {
    // Empty means no key was given. The holder zeroes the key when the options go out of scope at
    // the end of the command.
    std::optional<SecretBytes> key;
    int32_t dataOffset = 0;
};

bool parseKeyOptions(const std::vector<std::string>& words, size_t first, KeyOptions* options, std::string* error)
{
    bool offsetGiven = false;
    // Options come in pairs, so each round takes two words. The word after an option is its value
    // whatever it looks like, even if it starts with dashes.
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& option = words[i];
        if (i + 1 >= words.size()) {
            *error = "missing value after " + option;
            return false;
        }
        const std::string& value = words[++i];
        if (option == "--key-file" || option == "--key-env") {
            // One key in total, whether from a file or a variable. A repeated --offset is accepted
            // and the last one counts.
            if (options->key) {
                *error = "only one key may be given";
                return false;
            }
            SecretBytes key;
            bool read = option == "--key-file" ? readKeyFile(value, &key, error) : readKeyVariable(value, &key, error);
            if (!read)
                return false;
            options->key = std::move(key);
        } else if (option == "--offset") {
            if (!parseInt32(value, &options->dataOffset)) {
                *error = "bad data offset: " + value;
                return false;
            }
            offsetGiven = true;
        } else {
            *error = "unknown option " + option;
            return false;
        }
    }
    // Tests whether the option was given, not its value: --offset 0 without a key is refused too.
    if (offsetGiven && !options->key) {
        *error = "a data offset needs a key";
        return false;
    }
    return true;
}

TableCell cellOf(const SqlValue& value)
{
    return {displaySqlValue(value), value.isNumber()};
}

// A parameter name as SQLite reports it: "7" stands for "?7".
std::string parameterKey(const std::string& name)
{
    // Names such as ":n" or "?7" pass unchanged. Both .param set and the lookup in bindParameters
    // build their keys here, so that they meet on the same spelling.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
        return name;
    std::string key(1, '?');
    key += name;
    return key;
}

} // namespace

void Shell::feedLine(const std::string& line, int lineNumber)
{
    // While a batch is active, no line reaches the meta-commands except .end, so nothing can close
    // or replace the connection under the batch's statement.
    if (m_batch.active) {
        std::string trimmed = restAfterWords(line, 0);
        if (trimmed == ".end" || trimmed.rfind(".end ", 0) == 0)
            endBatch();
        else if (!isBlankSql(trimmed)) {
            m_statementLine = lineNumber;
            batchRow(trimmed);
        }
        return;
    }
    // Comment lines before a meta-command belong to no statement.
    if (!m_pending.empty() && isBlankSql(m_pending))
        m_pending.clear();
    // A leading dot makes a meta-command only at the start of fresh input; inside an unfinished
    // statement the line is SQL.
    if (m_pending.empty()) {
        std::string trimmed = restAfterWords(line, 0);
        if (!trimmed.empty() && trimmed[0] == '.') {
            m_statementLine = lineNumber;
            runMetaCommand(trimmed);
            return;
        }
        // Kept for the first line of the gathered text only; runSql counts on from it.
        m_pendingLine = lineNumber;
    }
    m_pending += line;
    m_pending += '\n';
    if (isCompleteSql(m_pending)) {
        // The member is emptied before the SQL runs, so an exception from the client does not
        // leave the text to be run again with the next line.
        std::string text = std::move(m_pending);
        m_pending.clear();
        runSql(text);
    }
}

void Shell::finishInput()
{
    // Text that never became complete is run as it is, so a last statement without its semicolon
    // still executes. A batch starts only when no SQL is pending, so at most one of the two
    // branches finds work.
    if (!m_pending.empty()) {
        std::string text = std::move(m_pending);
        m_pending.clear();
        runSql(text);
    }
    if (m_batch.active)
        endBatch();
}

void Shell::closeDatabase()
{
    if (!m_db)
        return;
    int32_t rc = m_client.close(*m_db);
    // The handle is given up even when the service reports an error. The message below therefore
    // comes from the code alone and not from the connection.
    m_db.reset();
    if (rc != kSqliteOk)
        error(std::string("closing the database: ") + sqlite3_errstr(rc) + " (" + std::to_string(rc) + ")");
}

void Shell::runMetaCommand(const std::string& line)
{
    std::vector<std::string> words = shellkit::splitWords(line);
    // The line starts with a dot, so there is a first word. Commands that take free text (.param,
    // .batch, .print) get the rest of the line itself, because splitting it into words would lose
    // its spacing.
    const std::string& command = words[0];
    if (command == ".open") {
        openCommand(words);
    } else if (command == ".attach") {
        attachCommand(words);
    } else if (command == ".param") {
        paramCommand(restAfterWords(line, 1));
    } else if (command == ".batch") {
        beginBatch(restAfterWords(line, 1));
    } else if (command == ".status") {
        statusCommand();
    } else if (command == ".tables") {
        tablesCommand(words);
    } else if (command == ".schema") {
        schemaCommand(words);
    } else if (command == ".print") {
        std::fprintf(m_out, "%s\n", restAfterWords(line, 1).c_str());
    } else if (command == ".help") {
        helpCommand();
    } else if (command == ".exit") {
        exitCommand(words);
    } else if (command == ".quit") {
        // Sets no exit code, unlike .exit, which stores the one it was given.
        m_quit = true;
    } else {
        error("unknown command " + command + " (.help lists them)");
    }
}

void Shell::runSql(const std::string& text)
{
    for (const SqlStatement& statement : splitSqlStatements(text)) {
        m_statementLine = 0;
        if (m_pendingLine > 0)
            m_statementLine =
                m_pendingLine + static_cast<int>(std::count(text.begin(), text.begin() + statement.offset, '\n'));
        runStatement(statement.text);
    }
}

void Shell::runStatement(const std::string& sql)
{
    if (!needDatabase())
        return;
    HandleResult prepared = m_client.prepare(*m_db, sql);
    if (prepared.rc != kSqliteOk) {
        sqliteError(prepared.rc);
        return;
    }
    // The text held no statement, such as a lone comment. There is nothing to run or finalize, and
    // it is no error.
    if (prepared.handle == kNoStatement)
        return;
    int32_t stmt = prepared.handle;
    // A failed bind has already been reported; the statement is then not run but still finalized
    // below.
    if (bindParameters(stmt)) {
        int32_t columns = m_client.columnCount(stmt);
        if (columns > 0)
            printRows(stmt, columns);
        else
            stepToEnd(stmt);
    }
    m_client.finalize(stmt);
}

bool Shell::bindParameters(int32_t stmt)
{
    if (m_parameters.empty())
        return true;
    int32_t count = m_client.bindParameterCount(stmt);
    // SQLite numbers parameters from 1. In "VALUES (?, :n)" index 1 has no name and is looked up
    // as "?1", index 2 as ":n".
    for (int32_t index = 1; index <= count; ++index) {
        std::optional<std::string> name = m_client.bindParameterName(stmt, index);
        auto found = m_parameters.find(name ? *name : parameterKey(std::to_string(index)));
        // A parameter without a stored value is left unbound, which SQLite reads as NULL.
        if (found == m_parameters.end())
            continue;
        int32_t rc = m_client.bindValue(stmt, index, found->second);
        if (rc != kSqliteOk) {
            sqliteError(rc);
            return false;
        }
    }
    return true;
}

// Runs a statement that has no result columns. True when it ended with kSqliteDone; any other end
// is reported here, so the caller need not do it.
bool Shell::stepToEnd(int32_t stmt)
{
    int32_t rc;
    do {
        rc = m_client.step(stmt);
    } while (rc == kSqliteRow);
    if (rc == kSqliteDone)
        return true;
    sqliteError(rc);
    return false;
}

// Collects the whole result before printing, so it is held in memory, and a failure midway prints
// no rows at all, just the error.
void Shell::printRows(int32_t stmt, int32_t columns)
{
    std::optional<TablePrinter> table;
    RowFetcher fetcher(m_client, stmt, kFirstRows, kReplyTarget, kMaxRowsPerRequest);
    for (;;) {
        RowBatch batch = fetcher.next();
        if (!table) {
            // Only the first batch carries the names. Resizing gives one heading per column even
            // if that batch brought fewer, as it may when it failed.
            std::vector<std::string> names = batch.names;
            names.resize(static_cast<size_t>(columns));
            table.emplace(std::move(names));
        }
        // Cells are row-major: with 3 columns and 6 cells, rows start at 0 and 3. The bound keeps
        // an incomplete last row from being read past the end.
        for (size_t first = 0; first + static_cast<size_t>(columns) <= batch.cells.size(); first += columns) {
            std::vector<TableCell> row;
            for (int32_t c = 0; c < columns; ++c)
                row.push_back(cellOf(batch.cells[first + static_cast<size_t>(c)]));
            table->addRow(std::move(row));
        }
        // Looked at after the rows are added, because the batch that says done can still carry the
        // last of them.
        if (batch.rc == kSqliteDone)
            break;
        // This code is the service's own and not one of SQLite's, so SQLite has no text for it and
        // the message is written here.
        if (batch.rc == kBudgetExceeded) {
            error("the rows do not fit in one reply of the service (" + std::to_string(kBudgetExceeded) + ")");
            return;
        }
        if (batch.rc != kSqliteRow) {
            sqliteError(batch.rc);
            return;
        }
    }
    table->print(m_out);
}

void Shell::openCommand(const std::vector<std::string>& words)
{
    KeyOptions options;
    std::string message;
    if (words.size() < 2) {
        error("usage: .open PATH [--key-file F | --key-env VAR] [--offset N]");
        return;
    }
    if (!parseKeyOptions(words, 2, &options, &message)) {
        error(message);
        return;
    }
    // The open connection stays when the new one cannot be opened.
    const std::string& path = words[1];
    HandleResult opened = options.key ? m_client.openWithKey(path, true, false, options.dataOffset, *options.key)
                                      : m_client.open(path, true, false);
    if (opened.rc != kSqliteOk) {
        // The new connection has no handle to ask for a message, and errorMessage on m_db would
        // speak for the old one. The text comes from the path or the code instead.
        std::string reason = partitionRefusal(path, opened.rc);
        if (reason.empty())
            reason = sqlite3_errstr(opened.rc);
        error("cannot open " + path + ": " + reason + " (" + std::to_string(opened.rc) + ")");
        return;
    }
    // closeDatabase resets m_db, so the new handle is stored after it. An error from closing the
    // old connection is reported but does not stop the switch.
    closeDatabase();
    m_db = opened.handle;
}

void Shell::attachCommand(const std::vector<std::string>& words)
{
    if (words.size() < 4 || (words[2] != "AS" && words[2] != "as")) {
        error("usage: .attach PATH AS NAME [--key-file F | --key-env VAR] [--offset N]");
        return;
    }
    KeyOptions options;
    std::string message;
    if (!parseKeyOptions(words, 4, &options, &message)) {
        error(message);
        return;
    }
    // Options are checked first, so a wrong one is reported even when no database is open.
    if (!needDatabase())
        return;
    int32_t rc = m_client.attach(*m_db, words[1], words[3], options.dataOffset, options.key ? &*options.key : nullptr);
    if (rc == kSqliteOk)
        return;
    // Empty for a code other than SQLITE_IOERR; the open connection then has the better message,
    // which sqliteError fetches.
    std::string reason = partitionRefusal(words[1], rc);
    if (reason.empty())
        sqliteError(rc);
    else
        error("cannot attach " + words[1] + ": " + reason + " (" + std::to_string(rc) + ")");
}

void Shell::paramCommand(const std::string& rest)
{
    std::vector<std::string> words = shellkit::splitWords(rest);
    if (words.size() == 1 && words[0] == "clear") {
        m_parameters.clear();
    } else if (words.size() == 1 && words[0] == "list") {
        TablePrinter table({"parameter", "value"});
        for (const auto& [name, value] : m_parameters)
            table.addRow({{name, false}, cellOf(value)});
        table.print(m_out, false);
    } else if (words.size() >= 3 && words[0] == "set") {
        std::vector<SqlValue> values;
        std::string message;
        // The value is parsed from the raw text after "set" and the name, so quoted text keeps its
        // spaces: in "set 7 'a b'" it is the text "a b", stored under "?7".
        if (!parseSqlValues(restAfterWords(rest, 2), &values, &message)) {
            error(message);
        } else if (values.size() != 1) {
            error(".param set takes one value");
        } else {
            // Replaces an earlier value. It stays for all later statements run by runStatement
            // until it is replaced or cleared; batches take their values from their rows alone.
            m_parameters[parameterKey(words[1])] = values[0];
        }
    } else {
        error("usage: .param set NAME VALUE | .param clear | .param list");
    }
}

void Shell::beginBatch(const std::string& sql)
{
    m_batch = Batch();
    // Set before anything can fail. After a failure the rows that follow are still swallowed up to
    // .end, where they would otherwise be run as SQL.
    m_batch.active = true;
    if (!needDatabase()) {
        m_batch.failed = true;
        return;
    }
    HandleResult prepared = m_client.prepare(*m_db, sql);
    // The handle says something only when the prepare succeeded, so the code is tested first, and
    // again below to choose the message.
    if (prepared.rc != kSqliteOk || prepared.handle == kNoStatement) {
        if (prepared.rc != kSqliteOk)
            sqliteError(prepared.rc);
        else
            error(".batch needs a statement");
        m_batch.failed = true;
        return;
    }
    m_batch.stmt = prepared.handle;
    m_batch.parameters = m_client.bindParameterCount(m_batch.stmt);
}

void Shell::batchRow(const std::string& line)
{
    // One failure ends the inserting: later rows are skipped without further messages. The batch
    // opens no transaction itself, so rows inserted before the failure are not undone here.
    if (m_batch.failed)
        return;
    std::vector<SqlValue> values;
    std::string message;
    if (!parseSqlValues(line, &values, &message)) {
        // The count must match exactly: a row "1, 'a'" for a statement with 3 parameters is
        // refused before anything is sent, so no value of the row before can slip in.
        error(message);
    } else if (static_cast<int32_t>(values.size()) != m_batch.parameters) {
        error("the row has " + std::to_string(values.size()) + " values, the statement takes " +
              std::to_string(m_batch.parameters));
    } else {
        // Binds, steps and resets in one request, which leaves the statement ready for the next
        // row without another prepare.
        VelmClient::InsertResult inserted = m_client.batchInsert(m_batch.stmt, values);
        if (inserted.rc == kSqliteOk) {
            ++m_batch.rows;
            m_batch.lastRowid = inserted.rowid;
            return;
        }
        sqliteError(inserted.rc);
    }
    m_batch.failed = true;
}

// Ends the batch for .end and for the end of the input alike. The summary appears only when no row
// failed; the fresh Batch at the end makes feedLine read SQL and commands again.
void Shell::endBatch()
{
    if (m_batch.stmt != kNoStatement)
        m_client.finalize(m_batch.stmt);
    if (!m_batch.failed)
        std::fprintf(m_out, "(%lld rows inserted, last rowid %lld)\n", static_cast<long long>(m_batch.rows),
                     static_cast<long long>(m_batch.lastRowid));
    m_batch = Batch();
}

void Shell::statusCommand()
{
    // Maps a table line to its places in the service's flat array of counters. The indexes must
    // follow the order in which the service fills that array.
    struct Counter {
        const char* name;
        int current;   // index of the current value, -1: none
        int highwater; // index of the high-water value, -1: none
    };
    static constexpr Counter kService[] = {
        {"memory used", 0, 1},
        {"page cache used", 2, 3},
        {"page cache overflow", 4, 5},
        {"scratch used", 6, 7},
        {"scratch overflow", 8, 9},
        {"largest allocation", -1, 10},
        {"largest page cache allocation", -1, 11},
        {"largest scratch allocation", -1, 12},
        {"open connections", 13, -1},
    };
    static constexpr const char* kConnection[] = {"lookaside used", "cache used", "schema used", "statements used"};
    // Gives an empty cell for -1 and for an index past the end, so a shorter array leaves blanks.
    // "largest allocation" has no current value and shows only its high-water value, from index
    // 10.
    auto text = [](const std::vector<int32_t>& values, int index) {
        return index >= 0 && static_cast<size_t>(index) < values.size() ? std::to_string(values[index]) : "";
    };
    CodeAndValues service = m_client.allStatus();
    if (service.rc != kSqliteOk || !service.values) {
        error(std::string("status: ") + sqlite3_errstr(service.rc));
        return;
    }
    TablePrinter table({"counter", "current", "highwater"});
    for (const Counter& counter : kService)
        table.addRow({{counter.name, false},
                      {text(*service.values, counter.current), true},
                      {text(*service.values, counter.highwater), true}});
    // The service's counters need no database; the connection's lines are added only when one is
    // open.
    if (m_db) {
        CodeAndValues connection = m_client.databaseStatus(*m_db);
        // Stops at the shorter of the labels and the values, and adds nothing for a null array.
        for (size_t i = 0; connection.values && i < std::size(kConnection) && i < connection.values->size(); ++i)
            table.addRow({{std::string("connection ") + kConnection[i], false},
                          {std::to_string((*connection.values)[i]), true},
                          {"", false}});
    }
    table.print(m_out, false);
}

void Shell::tablesCommand(const std::vector<std::string>& words)
{
    if (words.size() != 1) {
        error("usage: .tables");
        return;
    }
    std::vector<std::string> names;
    // The order matters: queryTexts uses m_db without testing it. Whichever of the two fails has
    // already reported why.
    if (!needDatabase() || !queryTexts(kTablesQuery, std::nullopt, &names))
        return;
    for (const std::string& name : names)
        std::fprintf(m_out, "%s\n", name.c_str());
}

void Shell::schemaCommand(const std::vector<std::string>& words)
{
    if (words.size() > 2) {
        error("usage: .schema [NAME]");
        return;
    }
    std::optional<std::string> name;
    if (words.size() == 2)
        name = words[1];
    std::vector<std::string> statements;
    if (!needDatabase() || !queryTexts(name ? kSchemaOfNameQuery : kSchemaQuery, name, &statements))
        return;
    // SQLite keeps a statement's text as it was typed, up to its end: white
    // space before a missing ';' included.
    for (const std::string& statement : statements) {
        // "CREATE TABLE t(a) " with a trailing space is printed as "CREATE TABLE t(a);".
        size_t end = statement.find_last_not_of(" \t\r\n");
        std::fprintf(m_out, "%s;\n", statement.substr(0, end == std::string::npos ? 0 : end + 1).c_str());
    }
}

void Shell::exitCommand(const std::vector<std::string>& words)
{
    int32_t code = 0;
    // parseInt32 already refuses negative numbers and other text, so only the upper limit is left:
    // 255 passes, 300 does not. A refused code leaves the shell running.
    if (words.size() > 2 || (words.size() == 2 && (!parseInt32(words[1], &code) || code > kMaxExitCode))) {
        error("usage: .exit [CODE] (CODE from 0 to " + std::to_string(kMaxExitCode) + ")");
        return;
    }
    m_exitCode = code;
    m_quit = true;
}

// Runs one of the shell's own queries and appends the first column of each row to texts. Needs an
// open database. On false the error has been reported and texts may hold the rows read before it,
// so callers drop them.
bool Shell::queryTexts(const std::string& sql, const std::optional<std::string>& parameter,
                       std::vector<std::string>* texts)
{
    HandleResult prepared = m_client.prepare(*m_db, sql);
    if (prepared.rc != kSqliteOk) {
        sqliteError(prepared.rc);
        return false;
    }
    int32_t stmt = prepared.handle;
    bool ok = true;
    if (parameter) {
        int32_t rc = m_client.bindText(stmt, 1, *parameter);
        if (rc != kSqliteOk) {
            sqliteError(rc);
            ok = false;
        }
    }
    if (ok) {
        RowFetcher fetcher(m_client, stmt, kFirstRows, kReplyTarget, kMaxRowsPerRequest);
        for (;;) {
            RowBatch batch = fetcher.next();
            // The column count follows from the reply, 3 rows with 3 cells giving 1. A batch
            // without rows gives 0, which avoids the division and skips the loop.
            size_t columns = batch.rows > 0 ? batch.cells.size() / static_cast<size_t>(batch.rows) : 0;
            for (size_t first = 0; columns > 0 && first < batch.cells.size(); first += columns)
                texts->push_back(batch.cells[first].bytes);
            if (batch.rc == kSqliteDone)
                break;
            if (batch.rc != kSqliteRow) {
                sqliteError(batch.rc);
                ok = false;
                break;
            }
        }
    }
    // Reached after a failed bind or step too. The fetcher's block has ended, so it is destroyed
    // before its statement is finalized.
    m_client.finalize(stmt);
    return ok;
}

void Shell::helpCommand()
{
    std::fputs(kHelp, m_out);
}

// Prefers the connection's own message and falls back to the general text for rc. SQLite keeps
// only the latest message of a connection, so this is called right after the failing request,
// before a finalize.
void Shell::sqliteError(int32_t rc)
{
    std::string message = m_db ? m_client.errorMessage(*m_db) : std::string();
    if (message.empty())
        message = sqlite3_errstr(rc);
    error(message);
}

void Shell::error(const std::string& message)
{
    ++m_errors;
    // Pushes out the results printed so far, so that they come before the error when both streams
    // go to the same terminal.
    std::fflush(m_out);
    if (m_statementLine > 0)
        std::fprintf(m_err, "Error: near line %d: %s\n", m_statementLine, message.c_str());
    else
        std::fprintf(m_err, "Error: %s\n", message.c_str());
    std::fflush(m_err);
}

// Reports the missing database itself, so callers simply return on false.
bool Shell::needDatabase()
{
    if (m_db)
        return true;
    error("no database is open (.open PATH opens one)");
    return false;
}

} // namespace dbshell
