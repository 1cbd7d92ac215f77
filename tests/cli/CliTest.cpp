// Runs the built quarnel-cli on temporary program directories.
#include "model/Paths.h"
#include "model/SiteListFile.h"
#include "platform/TextCodec.h"
#include "tests/cli/CliCatalogues.h"
#include "tests/cli/CliRunner.h"
#include "tests/ops/CatalogueBuilder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/vsftpd_server.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using opstest::AddDir;
using opstest::AddFile;

using clitest::CliRun;
using ftptest::detail::ReadFile;

class CliTest : public ::testing::Test {
protected:
    // quarnel-cli --dir DIR ARGS...
    CliRun Run(std::vector<std::string> args) {
        return clitest::RunCli(m_io.path(), m_dir.path(), std::move(args));
    }

    // Any program, found on PATH when `program` has no "/".
    CliRun RunProgram(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        return clitest::RunProgram(m_io.path(), std::move(args));
    }

    // A catalogue as the window program would have left it: two sites, one with a tree.
    void WriteCatalogue() { clitest::WriteCatalogue(m_dir.path(), "offline"); }

    ftptest::TempDir m_dir{"quarnel-cli"};
    ftptest::TempDir m_io{"quarnel-cli-io"};
};

// tree and export build each directory's text once and copy it into its entries' lines, and copy
// plain names without looking at each byte: names that need escaping or converting, at several
// depths, a sibling after a deeper subtree and files after their directory's subtree print as each
// line alone would.
TEST_F(CliTest, TreeAndExportPrintEveryNameAsItsOwnLineWould) {
    SetAppDir(m_dir.path());
    CObList<CFTPSite> list;
    CFTPSite* srv = opstest::AddSite(list, "srv");
    {
        CFTPDir* root = srv->m_pRootDir.get();
        CFTPDir* tab = AddDir(root, "tab\there", true);
        CFTPDir* c1 = AddDir(tab, "a long plain run, then a C1 control \xC2\x85 mid-name");
        AddFile(c1, "plain ascii for a while\x1b[2Jand after", 7);
        AddDir(c1, "deep\\est");
        AddFile(tab, "after the subtree \x7f", 1, true);
        CFTPDir* gbk = AddDir(root, "\xCE\xC4\xB5\xB5"); // GBK
        AddFile(gbk, "\xCE\xC4\xB5\xB5 bytes then a lone \xFF in a long plain run", 3);
        AddFile(root, "nl\nend", 5);
        ASSERT_TRUE(srv->SaveCatalogue());
        ASSERT_TRUE(srv->SaveState());
    }
    ASSERT_TRUE(SaveSiteList(SiteListPath(), list));
    SetAppDir(".");
    // Names read as UTF-8 where they are valid UTF-8, so that a C1 control reaches the output.
    ASSERT_EQ(Run({"edit", "srv", "--encoding", "utf8"}).status, 0);

    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"tree", "srv"},
         "D\t1\t0\tftp://srv/tab\\there\n"
         "D\t0\t0\tftp://srv/tab\\there/a long plain run, then a C1 control \\x85 mid-name\n"
         "D\t0\t0\tftp://srv/tab\\there/a long plain run, then a C1 control \\x85 mid-name/deep\\\\est\n"
         "F\t0\t7\tftp://srv/tab\\there/a long plain run, then a C1 control \\x85 mid-name/plain ascii for a "
         "while\\x1b[2Jand after\n"
         "F\t1\t1\tftp://srv/tab\\there/after the subtree \\x7f\n"
         "D\t0\t0\tftp://srv/文档\n"
         "F\t0\t3\tftp://srv/文档/文档 bytes then a lone \xEF\xBF\xBD in a long plain run\n"
         "F\t0\t5\tftp://srv/nl\\nend\n"},
        {{"export", "srv", "--format", "urls"},
         "ftp://srv:21/tab\\there/a long plain run, then a C1 control \\x85 mid-name/plain ascii for a "
         "while\\x1b[2Jand after\n"
         "ftp://srv:21/tab\\there/after the subtree \\x7f\n"
         "ftp://srv:21/文档/文档 bytes then a lone \xEF\xBF\xBD in a long plain run\n"
         "ftp://srv:21/nl\\nend\n"},
        {{"export", "srv", "--format", "uris"},
         "ftp://srv:21/tab%09here/a%20long%20plain%20run%2C%20then%20a%20C1%20control%20%C2%85%20mid-name/"
         "plain%20ascii%20for%20a%20while%1B%5B2Jand%20after\n"
         "ftp://srv:21/tab%09here/after%20the%20subtree%20%7F\n"
         "ftp://srv:21/%CE%C4%B5%B5/"
         "%CE%C4%B5%B5%20bytes%20then%20a%20lone%20%FF%20in%20a%20long%20plain%20run\n"
         "ftp://srv:21/nl%0Aend\n"},
    };
    for (const auto& c : cases) {
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run.out, c.out) << c.args[0] << " " << c.args[1];
    }
    // Bytes that are not UTF-8, or cut short, amid a long plain run: each escaped by its value.
    const CliRun typed = Run({"tree", "a long plain run\xFFthen \xC2\x85 and \xE6\x96 more"});
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.err,
              "quarnel-cli: no site has the key a long plain run\\xffthen \\x85 and \\xe6\\x96 more\n");

    // Plain text is passed over eight bytes at a time: each kind of byte at the start, in the
    // middle and at the end of a word, and in the bytes after the last whole word.
    const struct {
        char byte;
        const char* shown;
    } bytes[] = {{'\x01', "\\x01"}, {'\x1f', "\\x1f"}, {' ', " "},        {'~', "~"},   {'\x7f', "\\x7f"},
                 {'\\', "\\\\"},    {'\x80', "\\x80"}, {'\xff', "\\xff"}, {'\t', "\\t"}};
    for (const auto& b : bytes)
        for (const std::size_t at : {0, 7, 8, 9, 15, 16, 17}) {
            std::string key(18, 'k');
            key[at] = b.byte;
            const std::string shown = key.substr(0, at) + b.shown + key.substr(at + 1);
            EXPECT_EQ(Run({"tree", key}).err, "quarnel-cli: no site has the key " + shown + "\n")
                << static_cast<int>(static_cast<unsigned char>(b.byte)) << " at " << at;
        }
}

// The printed exact URLs work in other programs as they are: curl and wget fetch names that are
// GBK bytes or hold URL delimiters, with a login whose password holds "@", ":" and a blank.
TEST_F(CliTest, CurlAndWgetFetchThePrintedUrls) {
    ftptest::TempDir served{"quarnel-cli-served"};
    const std::string gbkDir = "\xC4\xBF\xC2\xBC";      // 目录 in GBK (also valid UTF-8)
    const std::string gbkFile = "\xCE\xC4\xB5\xB5.txt"; // 文档.txt in GBK
    const std::map<std::string, uint64_t> files = {
        {gbkDir + "/" + gbkFile, 11},
        {"odd/a b #1 %41 ?x.txt", 12},
        {"odd/+;=&@:[1]*!'().txt", 13},
        {"utf8 文件.bin", 14},
    };
    ftptest::TreeBuilder tree(served.path() + "/root");
    for (const auto& [path, size] : files)
        tree.File(path, size);
    ftptest::PyFtpOptions options;
    options.user = "q user";
    options.password = "p@ss:w rd";
    options.anonymous = false;
    auto server = ftptest::PyFtpServer::Start(tree.root(), options);
    const std::string port = std::to_string(server->port());

    ASSERT_EQ(Run({"add", "--host", "127.0.0.1", "--port", port, "--user", options.user, "--password",
                   options.password})
                  .status,
              0);
    ASSERT_EQ(Run({"update", "127.0.0.1@q user"}).status, 0);
    const std::string login = "ftp://q%20user:p%40ss%3Aw%20rd@127.0.0.1:" + port;
    const CliRun uris = Run({"export", "127.0.0.1@q user", "--format", "uris"});
    ASSERT_EQ(uris.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(uris.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), files.size()) << uris.out;
    EXPECT_NE(uris.out.find(login + "/%C4%BF%C2%BC/%CE%C4%B5%B5.txt\n"), std::string::npos) << uris.out;
    EXPECT_NE(uris.out.find(login + "/odd/a%20b%20%231%20%2541%20%3Fx.txt\n"), std::string::npos) << uris.out;

    // Each URL by itself through curl: every file arrives with its own size.
    const std::string fetched = m_io.path() + "/fetched";
    std::multiset<uint64_t> sizes;
    for (const std::string& url : lines) {
        const CliRun curl = RunProgram("curl", {"-sS", "--fail", "-o", fetched, url});
        EXPECT_EQ(curl.status, 0) << url << ": " << curl.err;
        sizes.insert(ReadFile(fetched).size());
    }
    EXPECT_EQ(sizes, (std::multiset<uint64_t>{11, 12, 13, 14}));
    const CliRun one = Run({"url", "--escaped", "ftp://127.0.0.1@q user/" + gbkDir + "/文档.txt"});
    EXPECT_EQ(one.out, login + "/%C4%BF%C2%BC/%CE%C4%B5%B5.txt\n");
    ASSERT_FALSE(one.out.empty());
    std::filesystem::remove(fetched);
    EXPECT_EQ(
        RunProgram("curl", {"-sS", "--fail", "-o", fetched, one.out.substr(0, one.out.size() - 1)}).status,
        0);
    EXPECT_EQ(ReadFile(fetched).size(), 11u);

    // The whole list through wget -i.
    const std::string list = m_io.path() + "/uris.txt", into = m_io.path() + "/wget";
    std::ofstream(list, std::ios::binary) << uris.out;
    const CliRun wget = RunProgram("wget", {"-q", "-nd", "-P", into, "-i", list});
    EXPECT_EQ(wget.status, 0) << wget.err;
    std::multiset<uint64_t> wgetSizes;
    for (const auto& entry : std::filesystem::directory_iterator(into))
        wgetSizes.insert(entry.file_size());
    EXPECT_EQ(wgetSizes, (std::multiset<uint64_t>{11, 12, 13, 14}));
}

TEST_F(CliTest, ADamagedSiteListIsReportedAndNotRewritten) {
    WriteCatalogue();
    const std::string path = m_dir.path() + "/site.ds";
    std::string bytes = ReadFile(path);
    bytes.resize(bytes.size() - 3); // cut inside the second site
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    // What could be read is shown; the status says it is not all.
    const CliRun sites = Run({"sites"});
    EXPECT_EQ(sites.status, 1);
    EXPECT_EQ(sites.out, "srv\tsrv\t21\tanonymous\t\tftp\n");
    EXPECT_NE(sites.err.find(path + ": damaged file: "), std::string::npos) << sites.err;
    EXPECT_EQ(Run({"add", "--host", "x", "--anonymous"}).status, 1);
    EXPECT_EQ(ReadFile(path), bytes);
}

// What a terminal would act on: a C0 control other than tab and line feed (which separate fields
// and records), DEL, a C1 control (U+0080..U+009F), a bidirectional override or isolate, or bytes
// that are not UTF-8.
std::string TerminalHazard(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
            return "control byte at " + std::to_string(i);
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return "C1 control at " + std::to_string(i);
        if (text.compare(i, 3, "\xE2\x80\xAE") == 0 || text.compare(i, 3, "\xE2\x81\xA6") == 0)
            return "bidirectional override at " + std::to_string(i);
    }
    if (!IsValidUtf8(text))
        return "not UTF-8";
    return {};
}

#define EXPECT_TERMINAL_SAFE(run)                                                                            \
    do {                                                                                                     \
        const CliRun& r_ = (run);                                                                            \
        EXPECT_EQ(TerminalHazard(r_.out), "") << r_.out;                                                     \
        EXPECT_EQ(TerminalHazard(r_.err), "") << r_.err;                                                     \
    } while (0)

// Names that drive a terminal when printed raw, and how every command prints them.
struct EscapeCase {
    const char* stored;
    const char* shown;
};
const EscapeCase kEscapeCases[] = {
    {"clip\x1b]52;c;ZXZpbA==\x07", "clip\\x1b]52;c;ZXZpbA==\\x07"}, // OSC 52: sets the clipboard
    {"title\x1b]0;owned\x1b\\", "title\\x1b]0;owned\\x1b\\\\"},     // OSC 0 ended by ST
    {"wipe\x1b[2J\x1b[H", "wipe\\x1b[2J\\x1b[H"},                   // CSI 2J: clears the screen
    {"bell\x07"
     "nul\x01"
     "del\x7f",
     "bell\\x07nul\\x01del\\x7f"},
    {"tab\tcr\r", "tab\\tcr\\r"},
    {"back\\x1b", "back\\\\x1b"},                         // a literal backslash cannot pass for an escape
    {"\xE4\xB8\xAD\xC2\xA0ok", "\xE4\xB8\xAD\xC2\xA0ok"}, // 中, no-break space: printable, kept
    {"evil\xE2\x80\xAE"
     "txt.exe",
     "evil\\u202etxt.exe"}, // right-to-left override: would show "evilexe.txt"
    {"\xE2\x80\xAA"
     "a\xE2\x80\xAC"
     "iso\xE2\x81\xA6"
     "late\xE2\x81\xA9",
     "\\u202aa\\u202ciso\\u2066late\\u2069"}, // embedding, pop, isolate: the ends of both ranges
    {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5",
     "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5"}, // their neighbours: kept
};

TEST_F(CliTest, ControlCharactersInStoredNamesAreEscapedByEveryCommand) {
    SetAppDir(m_dir.path());
    {
        CObList<CFTPSite> list;
        CFTPSite* site = opstest::AddSite(list, "srv");
        for (const EscapeCase& c : kEscapeCases)
            AddFile(AddDir(site->m_pRootDir.get(), c.stored, 1), c.stored, 1, 1);
        ASSERT_TRUE(site->SaveCatalogue());
        ASSERT_TRUE(site->SaveState());
        ASSERT_TRUE(SaveSiteList(SiteListPath(), list));
    }
    SetAppDir(".");

    std::string tree, urls, dirs;
    for (const EscapeCase& c : kEscapeCases) {
        const std::string shown = c.shown;
        tree += "D\t1\t0\tftp://srv/" + shown + "\nF\t1\t1\tftp://srv/" + shown + "/" + shown + "\n";
        urls += "ftp://srv:21/" + shown + "/" + shown + "\n";
        dirs += "D\t1\t0\tftp://srv/" + shown + "\n";
    }
    const CliRun treeRun = Run({"tree", "srv"});
    EXPECT_EQ(treeRun.out, tree);
    EXPECT_EQ(Run({"export", "srv"}).out, tree);
    EXPECT_EQ(Run({"export", "srv", "--format", "urls"}).out, urls);
    EXPECT_EQ(Run({"new"}).out, dirs); // a new directory stands for what it holds
    const CliRun found = Run({"search", "wipe"});
    EXPECT_EQ(found.out, "D\t1\t0\tftp://srv/wipe\\x1b[2J\\x1b[H\nF\t1\t1\tftp://srv/wipe\\x1b[2J\\x1b[H/"
                         "wipe\\x1b[2J\\x1b[H\n");
    const std::string readable = Run({"url", std::string("ftp://srv/") + kEscapeCases[0].stored}).out;
    EXPECT_EQ(readable, std::string("ftp://srv:21/") + kEscapeCases[0].shown + "\n");
    for (const CliRun& run : {treeRun, found, Run({"export", "srv", "--format", "uris"}),
                              Run({"url", "--escaped", std::string("ftp://srv/") + kEscapeCases[2].stored}),
                              Run({"read", "srv", kEscapeCases[1].stored})})
        EXPECT_TERMINAL_SAFE(run);
}

// Site fields typed or imported, keys, and what is echoed back on standard error.
TEST_F(CliTest, ControlCharactersInSiteFieldsAndArgumentsAreEscaped) {
    const std::string host = "h\x1b[2J", user = "u\x1b]0;t\x07",
                      nick = "n\xC2\x9B"
                             "31m"; // U+009B: CSI
    // add and import refuse such a host; a site list written before they did holds it still.
    SetAppDir(m_dir.path());
    CObList<CFTPSite> hostile;
    opstest::AddSite(hostile, host, user, "p\x1b");
    ASSERT_TRUE(SaveSiteList(SiteListPath(), hostile));
    SetAppDir(".");
    ASSERT_EQ(Run({"edit", host + "@" + user, "--nickname", nick}).status, 0);
    const std::string key = "h\\x1b[2J@u\\x1b]0;t\\x07";
    const CliRun sites = Run({"sites"});
    EXPECT_EQ(sites.out, key + "\th\\x1b[2J\t21\tu\\x1b]0;t\\x07\tn\\x9b31m\tftp\n");
    EXPECT_EQ(Run({"url", "ftp://" + host + "@" + user + "/x"}).out,
              "ftp://u\\x1b]0;t\\x07:p\\x1b@h\\x1b[2J:21/x\n");
    // The exact form percent-encodes the login; the host goes in as stored, so it is escaped too.
    EXPECT_EQ(Run({"url", "--escaped", "ftp://" + host + "@" + user + "/x"}).out,
              "ftp://u%1B%5D0%3Bt%07:p%1B@h\\x1b[2J:21/x\n");
    // A key copied from the output names the site.
    EXPECT_EQ(Run({"tree", key}).status, 0);

    // An argument that names no directory of that site is echoed escaped too (other echoes:
    // data/statuses.txt).
    const CliRun read = Run({"read", key, "no\x1b[2J"});
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(read.err.find("no directory no\\x1b[2J in the site h\\\\x1b[2J@"), std::string::npos)
        << read.err;
    EXPECT_TERMINAL_SAFE(read);
}

// A server whose names and whose account name hold escape sequences, crawled for real: the
// status lines of update and everything shown afterwards stay inert.
TEST_F(CliTest, EscapeSequencesFromARealServerStayInert) {
    ftptest::TempDir served{"quarnel-cli-escapes"};
    ftptest::TreeBuilder tree(served.path() + "/root");
    for (const EscapeCase& c : kEscapeCases)
        if (!std::strpbrk(c.stored, "\r\n")) // the server could not list them
            tree.File(std::string(c.stored) + "\xC2\x9B"
                                              "2J",
                      1);
    auto server = ftptest::PyFtpServer::Start(tree.root());
    const std::string port = std::to_string(server->port());
    ASSERT_EQ(Run({"add", "--host", "127.0.0.1", "--port", port, "--anonymous"}).status, 0);
    ASSERT_EQ(
        Run({"add", "--host", "127.0.0.1", "--port", port, "--user", "x\x1b]0;owned\x07", "--password", "no"})
            .status,
        0);

    const CliRun update = Run({"update", "--all"});
    EXPECT_EQ(update.status, 1); // the second account cannot log in
    EXPECT_TERMINAL_SAFE(update);
    EXPECT_NE(update.out.find("127.0.0.1\t2\t更新成功\n"), std::string::npos) << update.out;
    EXPECT_NE(update.out.find("127.0.0.1@x\\x1b]0;owned\\x07\t1\t"), std::string::npos) << update.out;

    const CliRun shown = Run({"tree", "127.0.0.1"});
    EXPECT_TERMINAL_SAFE(shown);
    EXPECT_NE(shown.out.find("F\t1\t1\tftp://127.0.0.1/wipe\\x1b[2J\\x1b[H\\x9b2J\n"), std::string::npos)
        << shown.out;
    for (const char* command : {"new", "sites"})
        EXPECT_TERMINAL_SAFE(Run({command}));
    EXPECT_TERMINAL_SAFE(Run({"search", "2J"}));
    EXPECT_TERMINAL_SAFE(Run({"export", "127.0.0.1", "--format", "urls"}));
    EXPECT_TERMINAL_SAFE(Run({"export", "127.0.0.1", "--format", "uris"}));
}

// --password-file reads a pipe too (process substitution), which it can read only once.
TEST_F(CliTest, PasswordFileMayBeAPipe) {
    const CliRun piped =
        RunProgram("bash", {"-c", "'" QUARNEL_BINARY_DIR "/bin/quarnel-cli' --dir '" + m_dir.path() +
                                      "' add --host h --user piped --password-file <(printf 'pp\\nx')"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(Run({"url", "ftp://h@piped/"}).out, "ftp://piped:pp@h:21/\n");
}

// quarnel-cli on a pseudo-terminal of its own: standard input is a terminal.
class TerminalRun {
public:
    TerminalRun(const std::string& errPath, std::vector<std::string> args) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        const std::string slave = ptsname(m_master);
        m_probe = open(slave.c_str(), O_RDWR | O_NOCTTY); // to look at the terminal's modes
        m_pid = fork();
        if (m_pid == 0) {
            setsid();
            const int tty = open(slave.c_str(), O_RDWR); // the controlling terminal
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(tty, 0);
            dup2(tty, 1);
            dup2(err, 2);
            args.insert(args.begin(), QUARNEL_BINARY_DIR "/bin/quarnel-cli");
            testsupport::ExecArgs(std::move(args));
        }
    }
    ~TerminalRun() {
        if (m_pid > 0 && Wait() == -1)
            ADD_FAILURE() << "quarnel-cli did not end";
        close(m_probe);
        close(m_master);
    }
    bool Echoes() const {
        struct termios modes {};
        tcgetattr(m_probe, &modes);
        return (modes.c_lflag & ECHO) != 0;
    }
    // Waits (bounded) until the program has turned the echo off.
    bool WaitForPrompt() const {
        for (int i = 0; i < 1000; ++i) {
            if (!Echoes())
                return true;
            usleep(10000);
        }
        return false;
    }
    void Type(const std::string& text) const {
        EXPECT_EQ(write(m_master, text.data(), text.size()), ssize_t(text.size()));
    }
    // What the terminal showed.
    std::string Screen() const {
        std::string shown;
        char buffer[256];
        pollfd p{m_master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        return shown;
    }
    // The exit status, 128 + signal for a signal, -1 when it had to be killed; bounded.
    int Wait() {
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }
    pid_t pid() const { return m_pid; }

private:
    int m_master = -1, m_probe = -1;
    pid_t m_pid = -1;
};

TEST_F(CliTest, AddAsksForThePasswordOnATerminalWithoutEcho) {
    const std::string errPath = m_io.path() + "/tty-err";
    {
        TerminalRun run(errPath, {"--dir", m_dir.path(), "add", "--host", "h", "--user", "bob"});
        ASSERT_GT(run.pid(), 0);
        ASSERT_TRUE(run.WaitForPrompt());
        run.Type("s3cret\n");
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_EQ(run.Screen().find("s3cret"), std::string::npos); // never echoed
        EXPECT_TRUE(run.Echoes());                                 // and the echo is back
        EXPECT_NE(ReadFile(errPath).find("Password for bob@h: "), std::string::npos);
    }
    EXPECT_EQ(Run({"url", "ftp://h@bob/"}).out, "ftp://bob:s3cret@h:21/\n");

    // Killed at the prompt: the terminal gets its echo back, nothing is added.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TerminalRun run(errPath, {"--dir", m_dir.path(), "add", "--host", "h", "--user", "eve"});
        ASSERT_GT(run.pid(), 0);
        ASSERT_TRUE(run.WaitForPrompt());
        kill(run.pid(), signal);
        EXPECT_EQ(run.Wait(), 128 + signal);
        EXPECT_TRUE(run.Echoes());
    }
    // End of input at the prompt adds nothing either.
    {
        TerminalRun run(errPath, {"--dir", m_dir.path(), "add", "--host", "h", "--user", "eve"});
        ASSERT_TRUE(run.WaitForPrompt());
        run.Type("\x04"); // Ctrl-D
        EXPECT_EQ(run.Wait(), 1);
    }
    EXPECT_EQ(Run({"sites"}).out, "h@bob\th\t21\tbob\t\tftp\n");
}

// A site over TLS: refused until its certificate is accepted by fingerprint, which a script must
// name; the protocol shows in `sites` and picks the default port.
TEST_F(CliTest, SecureSitesAreAcceptedOnlyByTheirFingerprint) {
    ftptest::TempDir served;
    ftptest::TreeBuilder(served.path() + "/root").Apply("pub/\npub/a.txt\t3\n");
    auto server = ftptest::VsftpdServer::Start(served.path() + "/root", ftptest::VsftpdTls::Explicit);
    const std::string port = std::to_string(server->port());
    ASSERT_EQ(
        Run({"add", "--host", "127.0.0.1", "--port", port, "--anonymous", "--protocol", "ftpes"}).status, 0);
    ASSERT_EQ(Run({"add", "--host", "h", "--anonymous", "--protocol", "ftps", "--connections", "2"}).status,
              0);
    EXPECT_EQ(Run({"add", "--host", "x", "--anonymous", "--protocol", "gopher"}).status, 2);
    EXPECT_EQ(Run({"sites"}).out,
              "127.0.0.1\t127.0.0.1\t" + port + "\tanonymous\t\tftpes\nh\th\t990\tanonymous\t\tftps\n");

    const CliRun refused = Run({"update", "127.0.0.1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("服务器的证书未通过验证,尚未信任"), std::string::npos) << refused.out;

    const CliRun shown = Run({"trust", "127.0.0.1"}); // no terminal: shown, not accepted
    EXPECT_EQ(shown.status, 1);
    const std::size_t at = shown.out.find("SHA-256 fingerprint: ");
    ASSERT_NE(at, std::string::npos) << shown.out;
    const std::string fingerprint = shown.out.substr(at + 21, 95);
    EXPECT_EQ(shown.out.substr(at + 21 + 95, 1), "\n"); // a record of its own
    EXPECT_NE(shown.out.find("\nsubject: CN=localhost\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.err.find("--yes --fingerprint " + fingerprint), std::string::npos) << shown.err;
    EXPECT_EQ(Run({"trust", "127.0.0.1", "--yes"}).status, 2);
    EXPECT_EQ(Run({"trust", "127.0.0.1", "--yes", "--fingerprint", std::string(64, 'a')}).status, 1);
    EXPECT_EQ(Run({"trust", "h"}).status, 1); // nothing listens there: nothing to accept
    const CliRun accepted = Run({"trust", "127.0.0.1", "--yes", "--fingerprint", fingerprint});
    EXPECT_EQ(accepted.status, 0) << accepted.err;

    const CliRun updated = Run({"update", "127.0.0.1"});
    EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
    EXPECT_NE(Run({"tree", "127.0.0.1"}).out.find("ftp://127.0.0.1/pub/a.txt"), std::string::npos);
    EXPECT_EQ(Run({"trust", "127.0.0.1"}).out, "trusted\n");
}

} // namespace
