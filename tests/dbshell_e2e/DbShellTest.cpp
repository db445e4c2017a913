// velm-sql end to end: the shell is run as a program on a fresh platform
// root; it listens as the JVM, starts the real velm and prints what the
// database service answers.
#include "jvmpeer/ServiceProcess.h"
#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Outcome of one shell run. The status stays -1 when the shell could not be started or did not end
// in time, a value that matches none of the codes the tests expect, so such a run fails its status
// check.
struct ShellRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The longest a shell may take to end once its input has ended.
constexpr int kShellEndMs = 300000;

// velm-sql as a child of the test, its standard input and output on pipes;
// `environment` entries replace inherited ones.
std::unique_ptr<jvmpeer::ServiceProcess> startShell(const std::vector<std::string>& arguments,
                                                    const std::vector<std::pair<std::string, std::string>>& environment)
{
    // Log reading has to be on: finish() builds the error text from logLines(), and the tests that
    // feed the shell in steps wait for its messages with waitForLog().
    return jvmpeer::ServiceProcess::start(VELM_SQL_PATH, arguments, environment, jvmpeer::LogReading::kRead,
                                          jvmpeer::StandardStreams::kPiped);
}

// Writes the rest of the shell's input, ends it and waits for the shell to
// exit; its outputs are whole then.
ShellRun finish(jvmpeer::ServiceProcess& process, const std::string& input)
{
    ShellRun run;
    process.writeInput(input);
    // The shell reads until its input ends, so without this close a script that has no .exit would
    // keep it waiting and waitExit() would run into its limit.
    process.closeInput();
    std::optional<jvmpeer::ExitStatus> status = process.waitExit(kShellEndMs);
    // On a timeout the outputs are left empty instead of being taken half written; the -1 in the
    // status tells the caller.
    if (!status)
        return run;
    // A shell ended by a signal is reported the way command shells do it: signal 9 becomes 137,
    // signal 6 becomes 134. This keeps a crash apart from the small exit codes the tests expect.
    run.status = status->exited ? status->code : 128 + status->signal;
    run.out = process.output();
    // The log arrives as separate lines, and each gets its newline back here. Tests that compare
    // the whole error text therefore expect a newline after the last line too.
    for (const std::string& line : process.logLines())
        run.err += line + "\n";
    return run;
}

// Runs velm-sql with the arguments and the text on its standard input.
ShellRun runProgram(const std::vector<std::string>& arguments, const std::string& input,
                    const std::vector<std::pair<std::string, std::string>>& environment)
{
    std::unique_ptr<jvmpeer::ServiceProcess> process = startShell(arguments, environment);
    // A shell that did not start gives the default result with status -1, so the tests need no
    // separate check for it.
    if (!process)
        return ShellRun();
    return finish(*process, input);
}

// The parent and command name of a process, from /proc.
bool processParent(pid_t pid, pid_t* parent, std::string* name)
{
    // Other tests' processes come and go: one that ends between the
    // directory listing and this read reads as an error, not a throw.
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    // Close-on-exec keeps this descriptor out of any child that is started while it is open.
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    char buffer[1024];
    // One read is enough, because the name and the parent stand at the start of the line. The
    // buffer gets no terminating zero, which is why the string below is built from the byte count.
    ssize_t got = read(descriptor, buffer, sizeof buffer);
    close(descriptor);
    if (got <= 0)
        return false;
    std::string text(buffer, static_cast<size_t>(got));
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    size_t open = text.find('(');
    // Searching for the last parenthesis keeps a name that contains one whole: "42 (a) b) S 7"
    // gives the name "a) b" and the parent 7. With the first one, the rest would start at " b) S
    // 7" and the fields would be read shifted.
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    *name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    // The state letter is read just to step over it. The result is false when no number follows
    // it, so a caller must not use the parent then.
    return static_cast<bool>(rest >> state >> *parent);
}

// A process named `name` that descends from `ancestor` within `depth`
// generations; -1 when there is none.
pid_t findDescendant(pid_t ancestor, const std::string& name, int depth)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    pid_t found = -1;
    while (dirent* entry = readdir(proc)) {
        // Entries such as "self", "." and ".." turn into 0 here and are skipped by the check on
        // pid below, which leaves the numeric process directories.
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        pid_t parent = 0;
        std::string command;
        if (pid <= 0 || !processParent(pid, &parent, &command) || command != name)
            continue;
        // Climbs from the candidate towards the ancestor, one parent a round. With a depth of 2, a
        // grandchild is compared by its parent in round 0 and by its grandparent in round 1; a
        // depth of 1 would accept direct children alone. The climb also ends at process 1, above
        // which there is nothing to find.
        for (int generation = 0; generation < depth && parent > 1; ++generation) {
            if (parent == ancestor) {
                found = pid;
                break;
            }
            std::string ignored;
            // The parent is passed by value as the process to look up and by address as the
            // result, so the same variable moves up one generation. If that process has just
            // ended, the candidate is given up and the scan goes on with the next entry.
            if (!processParent(parent, &parent, &ignored))
                break;
        }
        if (found > 0)
            break;
    }
    // Both ways out of the loop, a match and the end of the listing, come through here, so the
    // directory is closed either way.
    closedir(proc);
    return found;
}

// The newline that ends the last line adds no empty line: "a\nb\n" gives two lines, and an empty
// text gives none. The line counts in the tests rely on this.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The shell's error output without its lines about the partitions it mounted.
std::string withoutMountLines(const std::string& err)
{
    std::string rest;
    // A search limited to position 0 is a test for the prefix. Other messages that begin with
    // "velm-sql:" stay in the result, so a test still notices them.
    for (const std::string& line : linesOf(err))
        if (line.rfind("velm-sql: mounted ", 0) != 0)
            rest += line + "\n";
    return rest;
}

// GoogleTest builds a new fixture for each test, so tests do not see each other's databases.
// Within one test the runs share the root: a database that one shell creates can be opened by the
// next, which many of the tests use to check what really reached the file.
class DbShellTest : public ::testing::Test {
protected:
    // The shell on this test's root with this build's velm.
    ShellRun shell(const std::string& input, std::vector<std::string> arguments = {},
                   const std::vector<std::pair<std::string, std::string>>& environment = {})
    {
        // The velm option goes in front, so that it precedes any -c commands the test passes. The
        // vector is the method's own copy and can be changed freely.
        arguments.insert(arguments.begin(), {"--velm", VELM_PATH});
        return runProgram(arguments, input, environment);
    }

    std::string writeFile(const std::string& name, const std::string& content)
    {
        // This is a path on the host, directly under the root, and is what --key-file and --velm
        // are given. Database files are named by device paths instead and go through
        // platformPath() when the test itself touches them.
        std::string path = m_root.path() + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the content is in
        // the file before a shell is started on it. Nothing is appended, so a final newline has to
        // be part of the content.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string readDeviceFile(const std::string& devicePath)
    {
        // A file that cannot be opened reads as an empty string, the same as an empty file. A test
        // that looks for the absence of some text should first make sure that the run which wrote
        // the file succeeded.
        std::ifstream file(platformPath(devicePath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    jvmpeer::TempRoot m_root;
};

// 32 hexadecimal digits, which stand for a key of 16 bytes. Tests use it both as the content of a
// key file and as the value of an environment variable.
const std::string kKeyHex = "00112233445566778899aabbccddeeff";

// What the shell reports for a second CREATE TABLE t on line 3: the sign a
// test that feeds the shell bit by bit waits for.
const std::string kTableExistsOnLine3 = "Error: near line 3: table t already exists";

TEST_F(DbShellTest, PrintsRowsOfBoundAndBatchInsertsAsAlignedTable)
{
    // The insert with named parameters makes row 1 and prints nothing. The batch binds one line of
    // values per row and makes rows 2 and 3, hence its report of 2 rows and last rowid 3.
    ShellRun run = shell(".open /media/mmc/shop.db\n"
                         "CREATE TABLE fruit(id INTEGER PRIMARY KEY, name TEXT, price REAL, note);\n"
                         ".param set :name 'pear'\n"
                         ".param set :price 2.5\n"
                         "INSERT INTO fruit(name, price, note) VALUES (:name, :price, X'CAFE');\n"
                         ".param clear\n"
                         ".batch INSERT INTO fruit(name, price, note) VALUES (?, ?, ?)\n"
                         "'apple' 1.25 NULL\n"
                         "'Äpfel, grün' 10 'it''s'\n"
                         ".end\n"
                         "SELECT id, name, price, note FROM fruit ORDER BY id;\n"
                         "SELECT count(*) AS n FROM fruit WHERE 0;\n"
                         "SELECT name FROM fruit WHERE 0;\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // A column is as wide as its widest cell or heading, counted in characters and not in bytes:
    // "Äpfel, grün" gets 11 dashes although it takes 13 bytes in UTF-8. Numbers are set to the
    // right and text to the left. The price 10 comes back as 10.0 because the column is REAL. The
    // count over no rows is still one row holding 0, while the last query gives a heading without
    // rows.
    EXPECT_EQ(run.out, "(2 rows inserted, last rowid 3)\n"
                       "id  name         price  note\n"
                       "--  -----------  -----  -------\n"
                       " 1  pear           2.5  X'CAFE'\n"
                       " 2  apple         1.25  NULL\n"
                       " 3  Äpfel, grün   10.0  it's\n"
                       "(3 rows)\n"
                       "n\n"
                       "-\n"
                       "0\n"
                       "(1 row)\n"
                       "name\n"
                       "----\n"
                       "(0 rows)\n");
}

TEST_F(DbShellTest, ErrorsCarrySqliteMessageAndTheScriptGoesOn)
{
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"SELECT * FROM nosuch;", "Error: near line 3: no such table: nosuch"},
        {"SELEC 1;", "Error: near line 3: near \"SELEC\": syntax error"},
        {"INSERT INTO t VALUES (1);", "Error: near line 3: UNIQUE constraint failed: t.a"},
        {"SELECT a FROM t ORDER BY a COLLATE thai;", "Error: near line 3: no such collation sequence: thai"},
        {"ATTACH DATABASE '/media/mmc/other.db' AS other;", "Error: near line 3: not authorized"},
        {".bogus", "Error: near line 3: unknown command .bogus (.help lists them)"},
        {".tables t", "Error: near line 3: usage: .tables"},
        {".schema t u", "Error: near line 3: usage: .schema [NAME]"},
        {".exit 256", "Error: near line 3: usage: .exit [CODE] (CODE from 0 to 255)"},
        {".exit -1", "Error: near line 3: usage: .exit [CODE] (CODE from 0 to 255)"},
        // Fails after the first batches of rows arrived.
        {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
         " SELECT CASE WHEN i = 300 THEN abs(-9223372036854775807 - 1) ELSE i END AS v FROM n;",
         "Error: near line 3: integer overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // All cases reuse one database file, so the setup has to succeed when the table and its
        // row already exist; IF NOT EXISTS and OR IGNORE see to that.
        ShellRun run = shell(".open /media/mmc/errors.db\n"
                             "CREATE TABLE IF NOT EXISTS t(a UNIQUE); INSERT OR IGNORE INTO t VALUES (1);\n" +
                             std::string(c.line) + "\nSELECT 'after' AS next;\n");
        // The statement after the failing one succeeds, yet the status is still 1: an earlier
        // error is remembered until the script ends.
        EXPECT_EQ(run.status, 1);
        std::vector<std::string> errors = linesOf(run.err);
        // The error is looked for among the lines because the first shell on a fresh root also
        // reports there which partitions it mounted.
        EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end()) << run.err;
        // Nothing but the later statement may print. For the recursive query this means that rows
        // which arrived before the overflow at row 300 are not shown.
        EXPECT_EQ(run.out, "next\n-----\nafter\n(1 row)\n");
    }
}

TEST_F(DbShellTest, KeyedDatabaseReadsBackOnlyWithItsKey)
{
    // The hexadecimal key file ends in a newline here, while the wrong key below has none; both
    // forms have to be read as 16 bytes.
    std::string hexKey = writeFile("key.hex", kKeyHex + "\n");
    // These are exactly 16 characters, taken as the key bytes themselves.
    std::string rawKey = writeFile("key.raw", "sixteen byte key");
    std::string wrongKey = writeFile("wrong.hex", "ffeeddccbbaa99887766554433221100");
    ShellRun created = shell(".open /media/mmc/vault.db --key-file " + hexKey +
                             "\n"
                             "CREATE TABLE secret(word TEXT);\n"
                             "INSERT INTO secret VALUES ('marmalade');\n");
    ASSERT_EQ(created.status, 0) << created.err;
    // The stored word must not be readable in the file's bytes, which shows that the content was
    // encrypted and not just guarded when it is opened.
    EXPECT_EQ(readDeviceFile("/media/mmc/vault.db").find("marmalade"), std::string::npos);

    struct Case {
        std::string open;
        int status;
        std::string out;
        std::string error;
    };
    const Case cases[] = {
        {".open /media/mmc/vault.db --key-file " + hexKey, 0, "word\n---------\nmarmalade\n(1 row)\n", ""},
        {".open /media/mmc/vault.db", 1, "",
         "Error: near line 1: cannot open /media/mmc/vault.db: file is not a database (26)\n"},
        {".open /media/mmc/vault.db --key-file " + wrongKey, 1, "",
         "Error: near line 1: cannot open /media/mmc/vault.db: file is not a database (26)\n"},
    };
    // Gathers the outputs of the runs in this test, the failing ones included, so that the checks
    // at the end also cover a key that slips into an error message.
    std::string everything = created.out + created.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        ShellRun run = shell(c.open + "\nSELECT word FROM secret;\n");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        everything += run.out + run.err;
    }
    // A raw key file works the same way, and no key is ever printed.
    ShellRun raw = shell(".open /media/mmc/raw.db --key-file " + rawKey +
                         "\nCREATE TABLE t(x);\n"
                         ".open /media/mmc/raw.db --key-file " +
                         rawKey + "\nSELECT count(*) AS n FROM t;\n");
    // The script opens the database twice with the raw key, so the count is answered by a
    // connection that had to read back what the first one wrote.
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, "n\n-\n0\n(1 row)\n");
    everything += raw.out + raw.err;
    EXPECT_EQ(everything.find(kKeyHex), std::string::npos);
    EXPECT_EQ(everything.find("sixteen byte key"), std::string::npos);
}

TEST_F(DbShellTest, KeyFromEnvironmentWithDataOffsetKeepsThePrefix)
{
    // The test writes into the partition before any shell has run, so it has to mount it itself;
    // otherwise this would be left to the first shell.
    ASSERT_TRUE(mountMedia("/media/mmc/"));
    // The length has to agree with the --offset 64 used below: the database begins right behind
    // these bytes.
    const std::string prefix(64, 'P');
    std::ofstream(platformPath("/media/mmc/offset.db"), std::ios::binary) << prefix;
    const std::vector<std::pair<std::string, std::string>> environment = {{"SHOP_KEY", kKeyHex}};
    const std::string open = ".open /media/mmc/offset.db --key-env SHOP_KEY --offset 64\n";
    ShellRun created = shell(open + "CREATE TABLE t(x); INSERT INTO t VALUES (42);\n", {}, environment);
    ASSERT_EQ(created.status, 0) << created.err;
    ShellRun read = shell(open + "SELECT x FROM t;\n", {}, environment);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "x\n--\n42\n(1 row)\n");
    // After one run that wrote and one that read, the first 64 bytes must be unchanged; a database
    // written from byte 0 would have replaced them with its own header.
    EXPECT_EQ(readDeviceFile("/media/mmc/offset.db").substr(0, 64), prefix);

    struct Case {
        std::string line;
        std::string error;
    };
    // The first line gives an offset but no key, the second names a variable that is not set, and
    // the third finds "abc", which counts as 3 raw bytes and fits none of the allowed lengths.
    const Case refused[] = {
        {".open /media/mmc/offset.db --offset 64", "Error: a data offset needs a key"},
        {".open /media/mmc/offset.db --key-env NO_SUCH_KEY", "Error: environment variable NO_SUCH_KEY holds no key"},
        {".open /media/mmc/offset.db --key-env SHORT_KEY", "Error: a key must be 16, 24 or 32 bytes, this one has 3"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.line);
        ShellRun run = shell("", {"-c", c.line}, {{"SHORT_KEY", "abc"}});
        EXPECT_EQ(run.status, 1);
        // The whole error text is compared. Commands given with -c report without "near line", and
        // no mount lines appear because the earlier shells left the partitions mounted.
        EXPECT_EQ(run.err, c.error + "\n");
    }
}

// An empty VELM counts as none: the shell looks beside itself.
TEST_F(DbShellTest, MountsMediaAndStartsTheVelmBuiltNextToIt)
{
    ShellRun run = runProgram({"-c", ".open /media/mmc/a.db", "-c", "SELECT 1 + 1 AS two"}, "", {{"VELM", ""}});
    EXPECT_EQ(run.status, 0) << run.err;
    // Both partitions are mounted as the shell starts, although the script uses just one of them.
    EXPECT_EQ(run.err, "velm-sql: mounted /media/mmc/ under " + m_root.path() +
                           "\nvelm-sql: mounted /media/usd/ under " + m_root.path() + "\n");
    EXPECT_EQ(run.out, "two\n---\n  2\n(1 row)\n");
    ShellRun again = runProgram({"-c", ".open /media/usd/b.db"}, "", {{"VELM", ""}});
    EXPECT_EQ(again.status, 0);
    // Mounts outlast the shell that made them, so a second shell on the same root has nothing to
    // mount and stays silent.
    EXPECT_EQ(again.err, "");
}

TEST_F(DbShellTest, OrdersByLocaleCollations)
{
    ShellRun created = shell(".open /media/mmc/words.db\n"
                             "CREATE TABLE w(word TEXT);\n"
                             "INSERT INTO w VALUES ('oso'), ('ñandú'), ('nube'), ('chata'), ('hrad'), ('cibule'),"
                             " ('Zebra'), ('apple');\n");
    ASSERT_EQ(created.status, 0) << created.err;
    struct Case {
        const char* collation;
        std::vector<std::string> order;
    };
    // BINARY compares bytes: capital Z comes before small letters, and ñ, which starts with a byte
    // above ASCII, comes last. FRENCH treats ñ as an accented n, so ñandú precedes nube by its a;
    // Spanish has ñ as a letter after n, so it follows nube. Czech sorts ch as a letter after h,
    // which puts chata behind hrad. The mixed spelling of the names shows that their case does not
    // matter.
    const Case cases[] = {
        {"BINARY", {"Zebra", "apple", "chata", "cibule", "hrad", "nube", "oso", "ñandú"}},
        {"FRENCH", {"apple", "chata", "cibule", "hrad", "ñandú", "nube", "oso", "Zebra"}},
        {"spanish", {"apple", "chata", "cibule", "hrad", "nube", "ñandú", "oso", "Zebra"}},
        {"Czech", {"apple", "cibule", "hrad", "chata", "ñandú", "nube", "oso", "Zebra"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collation);
        ShellRun run = shell(".open /media/mmc/words.db\nSELECT word FROM w ORDER BY word COLLATE " +
                             std::string(c.collation) + ";\n");
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines = linesOf(run.out);
        // The 3 extra lines are the heading, the dashes and the row count. The check has to stop
        // the test on a mismatch, since the slice below steps over two lines at the front and one
        // at the end.
        ASSERT_EQ(lines.size(), c.order.size() + 3) << run.out;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end() - 1), c.order);
    }
}

TEST_F(DbShellTest, AttachesAKeyedDatabaseAndJoinsAcrossBoth)
{
    std::string key = writeFile("key.hex", kKeyHex);
    // The second .open starts a new connection, so the attached database is gone and has to be
    // attached again, this time under another name. The join therefore reads both tables back from
    // their files. Just person 2 has a note, which leaves one row.
    ShellRun run =
        shell(".open /media/mmc/main.db\n"
              "CREATE TABLE person(id INTEGER, name TEXT); INSERT INTO person VALUES (1, 'Ada'), (2, 'Bo');\n"
              ".attach /media/mmc/notes.db AS notes --key-file " +
              key +
              "\n"
              "CREATE TABLE notes.note(person INTEGER, text TEXT);\n"
              "INSERT INTO notes.note VALUES (2, 'likes tea');\n"
              ".open /media/mmc/main.db\n"
              ".attach /media/mmc/notes.db AS n --key-file " +
              key +
              "\n"
              "SELECT name, text FROM person JOIN n.note ON note.person = person.id;\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "name  text\n----  ---------\nBo    likes tea\n(1 row)\n");
    EXPECT_EQ(readDeviceFile("/media/mmc/notes.db").find("likes tea"), std::string::npos);
}

TEST_F(DbShellTest, ManyRowsArriveInOrderOverSeveralRequests)
{
    // The number also stands in the query and in the expected last line, so all three have to be
    // changed together.
    constexpr int kRows = 20000;
    ShellRun run = shell(".open /media/mmc/many.db\n"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                         " SELECT i, printf('row %05d', i) AS label FROM n;\n");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kRows + 3));
    EXPECT_EQ(lines[0], "i      label");
    // Samples 21 rows, from 1 and 998 up to 19941, instead of comparing all of them; the line
    // count above already shows that none is missing.
    for (int i = 1; i <= kRows; i += 997) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%5d  row %05d", i, i);
        // The heading and the dashes take indexes 0 and 1, so row i stands at index i + 1: row 1
        // is lines[2].
        EXPECT_EQ(lines[static_cast<size_t>(i) + 1], expected);
    }
    EXPECT_EQ(lines.back(), "(20000 rows)");
}

TEST_F(DbShellTest, StatementsSplitAtSemicolonsOutsideQuotesCommentsAndTriggers)
{
    // Semicolons appear in a string, in a comment, after the statement inside the trigger's body
    // and between statements on one line. Cutting at any of the first three would send SQLite a
    // fragment and fail the run. The last query also starts behind another statement and runs on
    // to the next line.
    ShellRun run = shell("-- comments before a meta-command belong to no statement\n"
                         "/* nor does\n   this one */\n"
                         ".open /media/mmc/split.db\n"
                         "CREATE TABLE t(a); CREATE TABLE log(x);\n"
                         "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n"
                         "  INSERT INTO log VALUES ('a;b');\n"
                         "END; -- the trigger ends here; really\n"
                         "INSERT INTO t VALUES ('x;y'); /* ; */ SELECT a, (SELECT x FROM log) AS logged\n"
                         "FROM t;\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "a    logged\n---  ------\nx;y  a;b\n(1 row)\n");
}

TEST_F(DbShellTest, StatusShowsServiceAndConnectionCounters)
{
    ShellRun run = shell(".open /media/mmc/s.db\n.status\n");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 7), "counter");
    // Finds a counter by its name at the start of a line. The space after the name is part of the
    // comparison, so a longer word that merely begins the same way does not match. A missing
    // counter gives an empty string.
    auto row = [&](const std::string& name) {
        for (const std::string& line : lines)
            if (line.compare(0, name.size() + 1, name + " ") == 0)
                return line;
        return std::string();
    };
    EXPECT_NE(row("memory used"), "");
    EXPECT_NE(row("connection cache used"), "");
    // Cuts off the name, so that the stream skips the padding and reads the value behind it.
    std::istringstream open(row("open connections").substr(std::string("open connections").size()));
    int connections = 0;
    open >> connections;
    EXPECT_EQ(connections, 1);
}

// SQLite sorts in memory up to its cache size (2000 KiB here: the cache size
// pragma is not allowed) and writes the rest to temporary files, which the
// storage layer only creates on a mounted partition.
TEST_F(DbShellTest, SortsGroupingsAndIndexesSpillToTheTemporaryDirectory)
{
    // 40000 rows of 206 bytes, x from "099999..." down to "060000...".
    const std::string create = ".open /media/mmc/big.db\n"
                               "CREATE TABLE t(x TEXT);\n"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000)"
                               " INSERT INTO t SELECT printf('%06d', 100000 - i) || hex(zeroblob(100)) FROM n;\n";
    // 40000 rows of 206 bytes are over 8 million bytes, about four times what the sorter may hold
    // in memory, so the sorts below have to spill.
    ShellRun created = shell(create);
    ASSERT_EQ(created.status, 0) << created.err;
    struct Case {
        const char* sql;
        const char* out;
    };
    // Rows are stored in descending order, so each case needs real sorting. Skipping 39997 of
    // 40000 leaves the three largest values. All values differ, so there are as many groups as
    // rows. INDEXED BY makes the query use the new index, and x < '060002' keeps two rows, because
    // the stored text that starts with 060002 is longer and sorts after the bare prefix.
    const Case cases[] = {
        {"SELECT substr(x, 1, 6) AS k FROM t ORDER BY x LIMIT 3 OFFSET 39997;",
         "k\n------\n099997\n099998\n099999\n(3 rows)\n"},
        {"SELECT count(*) AS groups, sum(n) AS rows FROM (SELECT x, count(*) AS n FROM t GROUP BY x);",
         "groups  rows\n------  -----\n 40000  40000\n(1 row)\n"},
        {"CREATE INDEX t_x ON t(x); SELECT substr(x, 1, 6) AS k FROM t INDEXED BY t_x WHERE x < '060002';"
         " DROP INDEX t_x;",
         "k\n------\n060000\n060001\n(2 rows)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ShellRun run = shell(".open /media/mmc/big.db\n" + std::string(c.sql) + "\n");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(withoutMountLines(run.err), "");
        EXPECT_EQ(run.out, c.out);
    }
    // The temporary files go as soon as SQLite is done with them.
    DIR* temporary = opendir(platformPath("/media/mmc/.velm-tmp").c_str());
    ASSERT_NE(temporary, nullptr);
    int entries = 0;
    while (readdir(temporary) != nullptr)
        ++entries;
    closedir(temporary);
    // The two entries left are "." and "..", so the directory is still there but empty.
    EXPECT_EQ(entries, 2);
}

TEST_F(DbShellTest, PathsOffThePartitionsReportWhyTheServiceRefusedThem)
{
    ASSERT_TRUE(mountMedia("/media/mmc/"));
    ASSERT_TRUE(ensurePlatformDir("/elsewhere"));
    // The link lies inside the partition but leads out of it, so a check on the text of the path
    // alone would accept /media/mmc/link/app.db.
    ASSERT_EQ(symlink(platformPath("/elsewhere").c_str(), platformPath("/media/mmc/link").c_str()), 0);
    struct Case {
        const char* line;
        const char* error;
    };
    // The refused paths cover a foreign root, a different letter case, a name that merely starts
    // like the partition, a step up with "..", a link that leaves the partition, and the same for
    // .attach. The last path names the partition's own directory: it is inside, so it passes the
    // path check and fails in SQLite with code 14.
    const Case cases[] = {
        {".open /data/app.db", "cannot open /data/app.db: bad partition (10)"},
        {".open /media/MMC/app.db", "cannot open /media/MMC/app.db: bad partition (10)"},
        {".open /media/mmcapp.db", "cannot open /media/mmcapp.db: bad partition (10)"},
        {".open /media/mmc/../app.db", "cannot open /media/mmc/../app.db: bad partition (10)"},
        {".open /media/mmc/link/app.db", "cannot open /media/mmc/link/app.db: bad partition (10)"},
        {".attach /tmp/other.db AS other", "cannot attach /tmp/other.db: bad partition (10)"},
        {".attach /media/usd/../mmc/../../other.db AS other",
         "cannot attach /media/usd/../mmc/../../other.db: bad partition (10)"},
        // Not every failed open is a refusal of its path.
        {".open /media/usd/", "cannot open /media/usd/: unable to open database file (14)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ShellRun run = shell(".open /media/mmc/main.db\n" + std::string(c.line) + "\nSELECT 1 AS one;\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(withoutMountLines(run.err), "Error: near line 2: " + std::string(c.error) + "\n");
        // The query after the refused command is still answered, so a failed .open or .attach
        // leaves the session usable.
        EXPECT_EQ(run.out, "one\n---\n  1\n(1 row)\n");
    }
    DIR* elsewhere = opendir(platformPath("/elsewhere").c_str());
    ASSERT_NE(elsewhere, nullptr);
    int entries = 0;
    while (readdir(elsewhere) != nullptr)
        ++entries;
    closedir(elsewhere);
    // Just "." and ".." may be found: the open through the link was refused before it could create
    // a file outside the partition.
    EXPECT_EQ(entries, 2);
}

TEST_F(DbShellTest, PartitionUnmountedDuringTheSessionReportsNotMounted)
{
    // Started directly and not through shell(), because the test has to change the mounts between
    // two lines of input.
    std::unique_ptr<jvmpeer::ServiceProcess> process = startShell({"--velm", VELM_PATH}, {});
    ASSERT_TRUE(process);
    // The shell reports an error as soon as the line is done; once it has
    // reported the table of line 3 there, it has mounted both partitions and
    // waits for its next line.
    ASSERT_TRUE(process->writeInput(".open /media/mmc/ready.db\nCREATE TABLE t(x);\nCREATE TABLE t(x);\n"));
    ASSERT_TRUE(process->waitForLog(kTableExistsOnLine3));
    // The order matters: an unmount before the shell had started would be undone when the shell
    // mounts both partitions.
    ASSERT_TRUE(unmountMedia("/media/usd/"));
    ShellRun run = finish(*process, ".open /media/usd/app.db\n"
                                    ".attach /media/usd/other.db AS other\n"
                                    "SELECT count(*) AS n FROM t;\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(linesOf(run.err), (std::vector<std::string>{
                                    "velm-sql: mounted /media/mmc/ under " + m_root.path(),
                                    "velm-sql: mounted /media/usd/ under " + m_root.path(),
                                    kTableExistsOnLine3,
                                    "Error: near line 4: cannot open /media/usd/app.db: partition not mounted (10)",
                                    "Error: near line 5: cannot attach /media/usd/other.db: partition not mounted (10)",
                                }));
    // The failed .open did not replace the current database: the count still comes from table t in
    // ready.db.
    EXPECT_EQ(run.out, "n\n-\n0\n(1 row)\n");
}

TEST_F(DbShellTest, SaysHowVelmEndedWhenItIsLost)
{
    // A velm started through a script ends as the script does.
    std::string wrapper = writeFile("velm-exits-7", "#!/bin/sh\n'" + std::string(VELM_PATH) + "' \"$@\"\nexit 7\n");
    // The script has to be executable to be started in velm's place. It runs velm as a child and
    // waits for it, so the exit status that the shell sees is the script's 7, however velm itself
    // ended.
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string velm;
        int signal;
        const char* end;
    };
    // In the last case the signal hits the velm below the script, not the script, so an exit
    // status is reported and no signal.
    const Case cases[] = {
        {"SIGKILL", VELM_PATH, SIGKILL, "velm-sql: velm was killed by signal 9 (SIGKILL)"},
        // Not SIGSEGV: under AddressSanitizer velm would report it and exit 1.
        {"SIGABRT", VELM_PATH, SIGABRT, "velm-sql: velm was killed by signal 6 (SIGABRT)"},
        {"SIGTERM", VELM_PATH, SIGTERM, "velm-sql: velm was killed by signal 15 (SIGTERM)"},
        {"exit-status", wrapper, SIGKILL, "velm-sql: velm exited with status 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string database = std::string("/media/mmc/") + c.name + ".db";
        std::unique_ptr<jvmpeer::ServiceProcess> process = startShell({"--velm", c.velm}, {});
        ASSERT_TRUE(process);
        // velm has answered line 2 once the shell reports line 3.
        ASSERT_TRUE(process->writeInput(".open " + database + "\nCREATE TABLE t(x);\nCREATE TABLE t(x);\n"));
        ASSERT_TRUE(process->waitForLog(kTableExistsOnLine3));
        // velm is a child of the shell, or a grandchild when the script stands between them, hence
        // the depth of 2. Starting from this shell's process keeps the search away from a velm
        // that belongs to another test.
        pid_t velm = findDescendant(process->pid(), "velm", 2);
        // This must stop the test: with -1, kill() would signal every process the test is allowed
        // to reach.
        ASSERT_GT(velm, 0);
        ASSERT_EQ(kill(velm, c.signal), 0);
        ShellRun run = finish(*process, "SELECT 1 AS one;\n");
        // Losing velm has a status of its own, 3, apart from the 1 for failed statements.
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.out, "");
        std::vector<std::string> errors = linesOf(run.err);
        EXPECT_NE(std::find(errors.begin(), errors.end(), c.end), errors.end()) << run.err;
    }
}

TEST_F(DbShellTest, TablesAndSchemaShowTheMainDatabase)
{
    // The last statement has no ';': SQLite keeps the line's end with it.
    ShellRun created = shell(".open /media/mmc/schema.db\n"
                             "CREATE TABLE person(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE, age);\n"
                             "CREATE INDEX person_age ON person(age);\n"
                             "CREATE TABLE \"Order\"(person, item);\n"
                             "CREATE VIEW adults AS SELECT name FROM person WHERE age >= 18;\n"
                             "CREATE TRIGGER person_gone AFTER DELETE ON person BEGIN\n"
                             "  DELETE FROM \"Order\" WHERE person = old.id;\n"
                             "END;\n"
                             ".attach /media/mmc/other.db AS other\n"
                             "CREATE TABLE other.hidden(x);\n"
                             "CREATE TEMP TABLE scratch(x);\n"
                             "CREATE TABLE audit(at)\n");
    ASSERT_EQ(created.status, 0) << created.err;
    // The expected texts repeat the statements as they were entered, each closed with a semicolon
    // and a newline.
    const std::string person = "CREATE TABLE person(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE, age);\n";
    // SQLite creates this table itself for AUTOINCREMENT. It shows up in .schema, right behind the
    // table that caused it, but not in .tables.
    const std::string sequence = "CREATE TABLE sqlite_sequence(name,seq);\n";
    const std::string index = "CREATE INDEX person_age ON person(age);\n";
    const std::string order = "CREATE TABLE \"Order\"(person, item);\n";
    const std::string view = "CREATE VIEW adults AS SELECT name FROM person WHERE age >= 18;\n";
    const std::string trigger = "CREATE TRIGGER person_gone AFTER DELETE ON person BEGIN\n"
                                "  DELETE FROM \"Order\" WHERE person = old.id;\n"
                                "END;\n";
    // Entered without a semicolon and with a line end; the shell has to drop the line end, or the
    // semicolon would stand on a line of its own.
    const std::string audit = "CREATE TABLE audit(at);\n";
    struct Case {
        const char* command;
        std::string out;
    };
    // .tables lists tables and views with capitals first, while .schema keeps the order of
    // creation. A table's name also brings its indexes and triggers, but the name of an index,
    // view or trigger brings just that object. Names match in any letter case, and an unknown one
    // prints nothing and is no error.
    const Case cases[] = {
        {".tables", "Order\nadults\naudit\nperson\n"},
        {".schema", person + sequence + index + order + view + trigger + audit},
        {".schema person", person + index + trigger},
        {".schema PERSON_AGE", index},
        {".schema adults", view},
        {".schema person_gone", trigger},
        {".schema Order", order},
        {".schema nosuch", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ShellRun run = shell("", {"-c", ".open /media/mmc/schema.db", "-c", c.command});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    ShellRun help = shell(".help\n");
    // The newline in front makes the command stand at the start of a help line, so a mention
    // inside another command's text does not count.
    for (const char* command : {".tables ", ".schema [NAME] ", ".exit [CODE] "})
        EXPECT_NE(help.out.find(std::string("\n") + command), std::string::npos) << command;
}

TEST_F(DbShellTest, ExitEndsTheShellWithItsCode)
{
    struct Case {
        std::string input;
        int status;
        std::string out;
    };
    // .exit sets the status itself, 0 when no code is given, even after a failed statement; .quit
    // keeps the 1 that the error left. A code of 256 is refused, so the script goes on to its next
    // line and ends with 1 for that error.
    const Case cases[] = {
        {".exit 3\n.print not reached\n", 3, ""},
        {".print before\n.exit\n.print not reached\n", 0, "before\n"},
        {".print one\nSELECT * FROM nosuch;\n.exit\n", 0, "one\n"},
        {".print one\nSELECT * FROM nosuch;\n.exit 0\n", 0, "one\n"},
        {"SELECT * FROM nosuch;\n.exit 255\n", 255, ""},
        {"SELECT * FROM nosuch;\n.quit\n", 1, ""},
        {".exit 256\n.print reached\n", 1, "reached\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ShellRun run = shell(".open /media/mmc/exit.db\n" + c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        // velm was asked to end and did: no word about it.
        EXPECT_EQ(withoutMountLines(run.err).find("velm-sql:"), std::string::npos) << run.err;
    }
    // .exit also stops the commands that follow it on the command line: table t is created and u
    // is not, which the next shell confirms by listing the tables.
    ShellRun arguments = shell(
        "", {"-c", ".open /media/mmc/exit.db", "-c", "CREATE TABLE t(x)", "-c", ".exit 3", "-c", "CREATE TABLE u(x)"});
    EXPECT_EQ(arguments.status, 3) << arguments.err;
    ShellRun tables = shell("", {"-c", ".open /media/mmc/exit.db", "-c", ".tables"});
    EXPECT_EQ(tables.out, "t\n");
}

} // namespace
