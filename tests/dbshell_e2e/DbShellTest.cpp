// velm-sql end to end: the shell is run as a program on a fresh platform
// root; it listens as the JVM, starts the real velm and prints what the
// database service answers.
#include "jvmpeer/ServiceProcess.h"
#include "platform/MediaMount.h"
#include "platform/PlatformRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

struct ShellRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs velm-sql with the arguments and the text on its standard input.
// `environment` entries replace inherited ones; an empty value removes one.
ShellRun runProgram(const std::vector<std::string>& arguments, const std::string& input,
                    const std::vector<std::pair<std::string, std::string>>& environment)
{
    ShellRun run;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    // env(1) applies the environment changes, so this process keeps its own.
    std::vector<std::string> argStrings{"/usr/bin/env"};
    for (const auto& extra : environment) {
        if (extra.second.empty())
            argStrings.insert(argStrings.end(), {"-u", extra.first});
        else
            argStrings.push_back(extra.first + "=" + extra.second);
    }
    argStrings.push_back(VELM_SQL_PATH);
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argStrings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return run;
    }
    // Feed the input and drain both outputs together, so no pipe fills up.
    size_t written = 0;
    int inFd = in[1];
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    std::string* sinks[2] = {&run.out, &run.err};
    int outFds[2] = {out[0], err[0]};
    while (outFds[0] >= 0 || outFds[1] >= 0) {
        pollfd fds[3] = {{outFds[0], POLLIN, 0}, {outFds[1], POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t got = read(outFds[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(outFds[i]);
                outFds[i] = -1;
            }
        }
        if (inFd >= 0 && fds[2].revents != 0) {
            ssize_t sent = write(inFd, input.data() + written, input.size() - written);
            if (sent > 0)
                written += static_cast<size_t>(sent);
            if (sent <= 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

class DbShellTest : public ::testing::Test {
protected:
    // The shell on this test's root with this build's velm.
    ShellRun shell(const std::string& input, std::vector<std::string> arguments = {},
                   const std::vector<std::pair<std::string, std::string>>& environment = {})
    {
        arguments.insert(arguments.begin(), {"--velm", VELM_PATH});
        return runProgram(arguments, input, environment);
    }

    std::string writeFile(const std::string& name, const std::string& content)
    {
        std::string path = m_root.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string readDeviceFile(const std::string& devicePath)
    {
        std::ifstream file(platformPath(devicePath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    jvmpeer::TempRoot m_root;
};

const std::string kKeyHex = "00112233445566778899aabbccddeeff";

TEST_F(DbShellTest, PrintsRowsOfBoundAndBatchInsertsAsAlignedTable)
{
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
        {".open /data/app.db", "Error: near line 3: cannot open /data/app.db: disk I/O error (10)"},
        {".bogus", "Error: near line 3: unknown command .bogus (.help lists them)"},
        // Fails after the first batches of rows arrived.
        {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
         " SELECT CASE WHEN i = 300 THEN abs(-9223372036854775807 - 1) ELSE i END AS v FROM n;",
         "Error: near line 3: integer overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ShellRun run = shell(".open /media/mmc/errors.db\n"
                             "CREATE TABLE IF NOT EXISTS t(a UNIQUE); INSERT OR IGNORE INTO t VALUES (1);\n" +
                             std::string(c.line) + "\nSELECT 'after' AS next;\n");
        EXPECT_EQ(run.status, 1);
        std::vector<std::string> errors = linesOf(run.err);
        EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end()) << run.err;
        EXPECT_EQ(run.out, "next\n-----\nafter\n(1 row)\n");
    }
}

TEST_F(DbShellTest, KeyedDatabaseReadsBackOnlyWithItsKey)
{
    std::string hexKey = writeFile("key.hex", kKeyHex + "\n");
    std::string rawKey = writeFile("key.raw", "sixteen byte key");
    std::string wrongKey = writeFile("wrong.hex", "ffeeddccbbaa99887766554433221100");
    ShellRun created = shell(".open /media/mmc/vault.db --key-file " + hexKey + "\n"
                             "CREATE TABLE secret(word TEXT);\n"
                             "INSERT INTO secret VALUES ('marmalade');\n");
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(readDeviceFile("/media/mmc/vault.db").find("marmalade"), std::string::npos);

    struct Case {
        std::string open;
        int status;
        std::string out;
        std::string error;
    };
    const Case cases[] = {
        {".open /media/mmc/vault.db --key-file " + hexKey, 0, "word\n---------\nmarmalade\n(1 row)\n", ""},
        {".open /media/mmc/vault.db", 1, "", "Error: near line 1: cannot open /media/mmc/vault.db: file is not a database (26)\n"},
        {".open /media/mmc/vault.db --key-file " + wrongKey, 1, "",
         "Error: near line 1: cannot open /media/mmc/vault.db: file is not a database (26)\n"},
    };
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
    ShellRun raw = shell(".open /media/mmc/raw.db --key-file " + rawKey + "\nCREATE TABLE t(x);\n"
                         ".open /media/mmc/raw.db --key-file " + rawKey + "\nSELECT count(*) AS n FROM t;\n");
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, "n\n-\n0\n(1 row)\n");
    everything += raw.out + raw.err;
    EXPECT_EQ(everything.find(kKeyHex), std::string::npos);
    EXPECT_EQ(everything.find("sixteen byte key"), std::string::npos);
}

TEST_F(DbShellTest, KeyFromEnvironmentWithDataOffsetKeepsThePrefix)
{
    ASSERT_TRUE(mountMedia("/media/mmc/"));
    const std::string prefix(64, 'P');
    std::ofstream(platformPath("/media/mmc/offset.db"), std::ios::binary) << prefix;
    const std::vector<std::pair<std::string, std::string>> environment = {{"SHOP_KEY", kKeyHex}};
    const std::string open = ".open /media/mmc/offset.db --key-env SHOP_KEY --offset 64\n";
    ShellRun created = shell(open + "CREATE TABLE t(x); INSERT INTO t VALUES (42);\n", {}, environment);
    ASSERT_EQ(created.status, 0) << created.err;
    ShellRun read = shell(open + "SELECT x FROM t;\n", {}, environment);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "x\n--\n42\n(1 row)\n");
    EXPECT_EQ(readDeviceFile("/media/mmc/offset.db").substr(0, 64), prefix);

    struct Case {
        std::string line;
        std::string error;
    };
    const Case refused[] = {
        {".open /media/mmc/offset.db --offset 64", "Error: a data offset needs a key"},
        {".open /media/mmc/offset.db --key-env NO_SUCH_KEY", "Error: environment variable NO_SUCH_KEY holds no key"},
        {".open /media/mmc/offset.db --key-env SHORT_KEY", "Error: a key must be 16, 24 or 32 bytes, this one has 3"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.line);
        ShellRun run = shell("", {"-c", c.line}, {{"SHORT_KEY", "abc"}});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.error + "\n");
    }
}

TEST_F(DbShellTest, MountsMediaAndStartsTheVelmBuiltNextToIt)
{
    ShellRun run = runProgram({"-c", ".open /media/mmc/a.db", "-c", "SELECT 1 + 1 AS two"}, "", {{"VELM", ""}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "velm-sql: mounted /media/mmc/ under " + m_root.path() + "\n");
    EXPECT_EQ(run.out, "two\n---\n  2\n(1 row)\n");
    ShellRun again = runProgram({"-c", ".open /media/mmc/a.db"}, "", {{"VELM", ""}});
    EXPECT_EQ(again.status, 0);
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
        ASSERT_EQ(lines.size(), c.order.size() + 3) << run.out;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end() - 1), c.order);
    }
}

TEST_F(DbShellTest, AttachesAKeyedDatabaseAndJoinsAcrossBoth)
{
    std::string key = writeFile("key.hex", kKeyHex);
    ShellRun run = shell(".open /media/mmc/main.db\n"
                         "CREATE TABLE person(id INTEGER, name TEXT); INSERT INTO person VALUES (1, 'Ada'), (2, 'Bo');\n"
                         ".attach /media/mmc/notes.db AS notes --key-file " + key + "\n"
                         "CREATE TABLE notes.note(person INTEGER, text TEXT);\n"
                         "INSERT INTO notes.note VALUES (2, 'likes tea');\n"
                         ".open /media/mmc/main.db\n"
                         ".attach /media/mmc/notes.db AS n --key-file " + key + "\n"
                         "SELECT name, text FROM person JOIN n.note ON note.person = person.id;\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "name  text\n----  ---------\nBo    likes tea\n(1 row)\n");
    EXPECT_EQ(readDeviceFile("/media/mmc/notes.db").find("likes tea"), std::string::npos);
}

TEST_F(DbShellTest, ManyRowsArriveInOrderOverSeveralRequests)
{
    constexpr int kRows = 20000;
    ShellRun run = shell(".open /media/mmc/many.db\n"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                         " SELECT i, printf('row %05d', i) AS label FROM n;\n");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kRows + 3));
    EXPECT_EQ(lines[0], "i      label");
    for (int i = 1; i <= kRows; i += 997) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%5d  row %05d", i, i);
        EXPECT_EQ(lines[static_cast<size_t>(i) + 1], expected);
    }
    EXPECT_EQ(lines.back(), "(20000 rows)");
}

TEST_F(DbShellTest, StatementsSplitAtSemicolonsOutsideQuotesCommentsAndTriggers)
{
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
    auto row = [&](const std::string& name) {
        for (const std::string& line : lines)
            if (line.compare(0, name.size() + 1, name + " ") == 0)
                return line;
        return std::string();
    };
    EXPECT_NE(row("memory used"), "");
    EXPECT_NE(row("connection cache used"), "");
    std::istringstream open(row("open connections").substr(std::string("open connections").size()));
    int connections = 0;
    open >> connections;
    EXPECT_EQ(connections, 1);
}

} // namespace
