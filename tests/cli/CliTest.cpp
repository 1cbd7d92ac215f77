// Runs the built quarnel-cli on temporary program directories.
#include "model/Paths.h"
#include "model/SiteListFile.h"
#include "tests/ops/CatalogueBuilder.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using opstest::AddDir;
using opstest::AddFile;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliTest : public ::testing::Test {
protected:
    // quarnel-cli --dir DIR ARGS...
    CliRun Run(std::vector<std::string> args, bool withDir = true) {
        if (withDir)
            args.insert(args.begin(), {"--dir", m_dir.path()});
        return RunProgram(QUARNEL_BINARY_DIR "/bin/quarnel-cli", std::move(args));
    }

    // Any program, found on PATH when `program` has no "/".
    CliRun RunProgram(const std::string& program, std::vector<std::string> args) {
        const std::string outPath = m_io.path() + "/out", errPath = m_io.path() + "/err";
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp(program.c_str(), argv.data());
            _exit(127);
        }
        CliRun run;
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadAll(outPath);
        run.err = ReadAll(errPath);
        return run;
    }

    // A catalogue as the window program would have left it: two sites, one with a tree.
    void WriteCatalogue() {
        SetAppDir(m_dir.path());
        CObList<CFTPSite> list;
        CFTPSite* srv = opstest::AddSite(list, "srv");
        CFTPDir* pub = AddDir(srv->m_pRootDir.get(), "pub", 1);
        AddFile(pub, "ReadMe.txt", 1536, 1);
        CFTPDir* docs = AddDir(srv->m_pRootDir.get(), "\xCE\xC4\xB5\xB5"); // 文档 in GBK
        AddFile(docs, "a b.pdf", 10, 1);
        AddFile(srv->m_pRootDir.get(), "top.iso", 5368709120ull);
        opstest::AddSite(list, "host", "bob", "secret", 2121);
        ASSERT_TRUE(srv->SaveCatalogue());
        ASSERT_TRUE(srv->SaveState());
        ASSERT_TRUE(SaveSiteList(SiteListPath(), list));
        SetAppDir(".");
    }

    ftptest::TempDir m_dir{"quarnel-cli"};
    ftptest::TempDir m_io{"quarnel-cli-io"};
};

TEST_F(CliTest, AddListsAndRefusesDuplicates) {
    EXPECT_EQ(Run({"add", "--host", "srv", "--anonymous"}).status, 0);
    EXPECT_EQ(Run({"add", "--host", "srv", "--user", "bob", "--password", "pw", "--port", "2121",
                   "--nickname", "镜像"})
                  .status,
              0);
    const CliRun dup = Run({"add", "--host", "srv", "--anonymous"});
    EXPECT_EQ(dup.status, 1);
    EXPECT_EQ(dup.err, "站点已有！\n");
    const CliRun sites = Run({"sites"});
    EXPECT_EQ(sites.status, 0);
    EXPECT_EQ(sites.out, "srv\tsrv\t21\tanonymous\t\nsrv@bob\tsrv\t2121\tbob\t镜像\n");
}

TEST_F(CliTest, UsageErrorsExitTwo) {
    EXPECT_EQ(Run({"add", "--user", "x"}).status, 2); // no host
    EXPECT_EQ(Run({"add", "--host", "h", "--port", "-1"}).status, 2);
    EXPECT_EQ(Run({"add", "--host", "h", "--port", ""}).status, 2);
    EXPECT_EQ(Run({"add", "--host", "h", "--anonymous", "--user", "u"}).status, 2);
    EXPECT_EQ(Run({"frobnicate"}).status, 2);
    EXPECT_EQ(Run({}).status, 2);
    EXPECT_EQ(Run({"tree"}).status, 2);
    EXPECT_EQ(Run({"export", "srv", "--format", "xml"}).status, 2);
    const CliRun help = Run({"--help"}, false);
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"sites", "add", "import", "tree", "url", "search", "new", "read", "export"})
        EXPECT_NE(help.out.find(std::string("\n  ") + command), std::string::npos) << command;
}

TEST_F(CliTest, ImportAddsTheLinesOfAFile) {
    const std::string file = m_io.path() + "/list.txt";
    std::ofstream(file) << "srv\nbob:pw@host:2121\nsrv\n";
    EXPECT_EQ(Run({"import", file}).status, 0);
    EXPECT_EQ(Run({"sites"}).out, "srv\tsrv\t21\tanonymous\t\nhost@bob\thost\t2121\tbob\t\n");
    const CliRun missing = Run({"import", m_io.path() + "/missing.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "无法打开所选文件！\n");
}

TEST_F(CliTest, TreeUrlAndExportShowTheStoredCatalogue) {
    WriteCatalogue();
    const CliRun tree = Run({"tree", "srv"});
    EXPECT_EQ(tree.status, 0);
    EXPECT_EQ(tree.out, "D\t1\t0\tftp://srv/pub\n"
                        "F\t1\t1536\tftp://srv/pub/ReadMe.txt\n"
                        "D\t0\t0\tftp://srv/文档\n"
                        "F\t1\t10\tftp://srv/文档/a b.pdf\n"
                        "F\t0\t5368709120\tftp://srv/top.iso\n");
    EXPECT_EQ(Run({"export", "srv"}).out, tree.out);
    EXPECT_EQ(Run({"export", "srv", "--format", "urls"}).out,
              "ftp://srv:21/pub/ReadMe.txt\nftp://srv:21/文档/a b.pdf\nftp://srv:21/top.iso\n");
    EXPECT_EQ(Run({"tree", "nosuch"}).status, 1);

    EXPECT_EQ(Run({"url", "ftp://srv/pub"}).out, "ftp://srv:21/pub\n");
    EXPECT_EQ(Run({"url", "ftp://host@bob/x/y.txt"}).out, "ftp://bob:secret@host:2121/x/y.txt\n");
    const CliRun none = Run({"url", "ftp://nokey/x"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");

    // The exact forms carry the stored GBK bytes, whether the location was typed as shown or as
    // stored; what the tree does not hold stays as typed.
    EXPECT_EQ(Run({"export", "srv", "--format", "uris"}).out,
              "ftp://srv:21/pub/ReadMe.txt\nftp://srv:21/%CE%C4%B5%B5/a%20b.pdf\nftp://srv:21/top.iso\n");
    EXPECT_EQ(Run({"url", "--escaped", "ftp://srv/文档/a b.pdf"}).out,
              "ftp://srv:21/%CE%C4%B5%B5/a%20b.pdf\n");
    EXPECT_EQ(Run({"url", "ftp://srv/\xCE\xC4\xB5\xB5", "--escaped"}).out, "ftp://srv:21/%CE%C4%B5%B5\n");
    EXPECT_EQ(Run({"url", "--escaped", "ftp://srv/"}).out, "ftp://srv:21/\n");
    EXPECT_EQ(Run({"url", "--escaped", "ftp://srv/文档/new/x"}).out, "ftp://srv:21/%CE%C4%B5%B5/new/x\n");
    EXPECT_EQ(Run({"url", "--escaped", "ftp://host@bob/a"}).out, "ftp://bob:secret@host:2121/a\n");
    EXPECT_EQ(Run({"url", "--escaped"}).status, 2);
    EXPECT_EQ(Run({"url", "a", "b"}).status, 2);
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
        sizes.insert(ReadAll(fetched).size());
    }
    EXPECT_EQ(sizes, (std::multiset<uint64_t>{11, 12, 13, 14}));
    const CliRun one = Run({"url", "--escaped", "ftp://127.0.0.1@q user/" + gbkDir + "/文档.txt"});
    EXPECT_EQ(one.out, login + "/%C4%BF%C2%BC/%CE%C4%B5%B5.txt\n");
    ASSERT_FALSE(one.out.empty());
    std::filesystem::remove(fetched);
    EXPECT_EQ(
        RunProgram("curl", {"-sS", "--fail", "-o", fetched, one.out.substr(0, one.out.size() - 1)}).status,
        0);
    EXPECT_EQ(ReadAll(fetched).size(), 11u);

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

TEST_F(CliTest, SearchNewAndReadWorkOffline) {
    WriteCatalogue();
    EXPECT_EQ(Run({"search", "README"}).out, "F\t1\t1536\tftp://srv/pub/ReadMe.txt\n");
    EXPECT_EQ(Run({"search", "文档"}).out, "D\t0\t0\tftp://srv/文档\n");
    const CliRun nothing = Run({"search", "zzz"});
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(Run({"new"}).out, "D\t1\t0\tftp://srv/pub\nF\t1\t10\tftp://srv/文档/a b.pdf\n");

    EXPECT_EQ(Run({"read", "srv", "ftp://srv/pub"}).status, 0);
    EXPECT_EQ(Run({"new"}).out, "F\t1\t10\tftp://srv/文档/a b.pdf\n");
    EXPECT_EQ(Run({"read", "srv", "nowhere"}).status, 1);
    EXPECT_EQ(Run({"read", "srv", "文档"}).status, 0);
    EXPECT_EQ(Run({"new"}).out, "");
    EXPECT_EQ(Run({"read", "nosuch"}).status, 1);
}

TEST_F(CliTest, ADamagedSiteListIsReportedAndNotRewritten) {
    WriteCatalogue();
    const std::string path = m_dir.path() + "/site.ds";
    std::string bytes = ReadAll(path);
    bytes.resize(bytes.size() - 3); // cut inside the second site
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    const CliRun sites = Run({"sites"});
    EXPECT_EQ(sites.status, 0);
    EXPECT_EQ(sites.out, "srv\tsrv\t21\tanonymous\t\n");
    EXPECT_NE(sites.err.find("Unexpected file format."), std::string::npos);
    EXPECT_EQ(Run({"add", "--host", "x", "--anonymous"}).status, 1);
    EXPECT_EQ(ReadAll(path), bytes);
}

} // namespace
