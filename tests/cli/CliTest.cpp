// Runs the built quarnel-cli on temporary program directories.
#include "model/Paths.h"
#include "model/SiteListFile.h"
#include "tests/ops/CatalogueBuilder.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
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
        const std::string outPath = m_io.path() + "/out", errPath = m_io.path() + "/err";
        const std::string binary = QUARNEL_BINARY_DIR "/bin/quarnel-cli";
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(binary.c_str())};
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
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
