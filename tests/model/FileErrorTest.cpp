// Failed loads and saves carry the file and the system's cause (full disk, read-only directory,
// damaged content), and the log: one line per event, rotated, never a password.
#include "ModelTestSupport.h"
#include "model/Log.h"
#include "model/Paths.h"
#include "model/SiteListFile.h"
#include "model/SiteSettings.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace model_test;

namespace {

// Runs `body` in a forked child (a file size limit or a change of user must not touch the test
// process and its threads) and returns what it wrote, "errno path" of the error it met.
std::string InChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        const ssize_t written = write(fds[1], out.data(), out.size());
        _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

std::string Describe(const CResult<void>& result) {
    if (result)
        return "ok";
    return std::to_string(result.error().errnoValue) + " " + result.error().path + " | " +
           result.error().message;
}

// Writes past `limit` bytes fail with EFBIG, as on a full disk. Only in a child.
void LimitFileSize(rlim_t limit) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit small{};
    getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
}

// `dir` becomes read-only for this process. Root passes any mode, so a child running as root
// hands the program directory to nobody and becomes nobody. Only in a child.
void MakeReadOnly(const std::string& appDir, const std::string& dir) {
    if (geteuid() == 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(appDir))
            lchown(entry.path().c_str(), 65534, 65534);
        lchown(appDir.c_str(), 65534, 65534);
    }
    chmod(dir.c_str(), 0555);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
}

std::unique_ptr<CFTPSite> SiteWithTree(const std::string& host) {
    auto site = MakeSite(host);
    CFTPDir* pub = AddDir(site->m_pRootDir.get(), "pub");
    for (int i = 0; i < 500; ++i)
        AddFile(pub, "file-with-a-longer-name-" + std::to_string(i), static_cast<uint64_t>(i));
    return site;
}

class FileErrors : public ::testing::Test {
protected:
    void SetUp() override { SetAppDir(m_dir.Path()); }
    void TearDown() override { chmod(m_dir.Path().c_str(), 0700); }
    TempAppDir m_dir;
};

TEST_F(FileErrors, FailedSavesNameTheFileAndTheSystemsReason) {
    const std::string efbig = ErrnoText(EFBIG), eacces = ErrnoText(EACCES);
    struct Case {
        const char* what;
        std::function<void()> prepare; // in the child
        std::function<std::string()> save;
        std::string expected;
    };
    const std::string app = m_dir.Path();
    // What the read-only cases find on disk: a pair, a site list and settings saved before.
    auto saved = SiteWithTree("h");
    ASSERT_TRUE(saved->SaveCatalogue());
    ASSERT_TRUE(SaveSiteList(SiteListPath(), CObList<CFTPSite>()));
    const std::string data = app + "/Data", siteDir = data + "/h@u";
    CSiteSettings gbk;
    gbk.m_encoding = NameEncodingChoice::Gbk;
    const std::vector<Case> cases = {
        {"full disk, catalogue", [] { LimitFileSize(4096); },
         [] { return Describe(SiteWithTree("h")->TrySaveCatalogue()); },
         std::to_string(EFBIG) + " " + app + "/Data/h@u/content.ct | " + efbig},
        {"full disk, site list", [] { LimitFileSize(16); },
         [] {
             CObList<CFTPSite> list;
             for (int i = 0; i < 4; ++i)
                 list.AddTail(MakeSite("host" + std::to_string(i)));
             return Describe(SaveSiteList(SiteListPath(), list));
         },
         std::to_string(EFBIG) + " " + app + "/site.ds | " + efbig},
        {"read-only Data, catalogue", [app, data] { MakeReadOnly(app, data); },
         [] { return Describe(SiteWithTree("h")->TrySaveCatalogue()); },
         std::to_string(EACCES) + " " + siteDir + " | " + eacces},
        {"read-only site directory, marks", [app, siteDir] { MakeReadOnly(app, siteDir); },
         [&saved] {
             saved->m_pRootDir->m_subDirs.GetAt(0)->m_bNew = 1;
             return Describe(saved->TrySaveState());
         },
         std::to_string(EACCES) + " " + siteDir + "/state.st | " + eacces},
        {"read-only program directory, site list", [app] { MakeReadOnly(app, app); },
         [] { return Describe(SaveSiteList(SiteListPath(), CObList<CFTPSite>())); },
         std::to_string(EACCES) + " " + app + "/site.ds | " + eacces},
        {"read-only site directory, settings", [app, siteDir] { MakeReadOnly(app, siteDir); },
         [gbk] { return Describe(SaveSiteSettings("h@u", gbk)); },
         std::to_string(EACCES) + " " + siteDir + "/site.conf | " + eacces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InChild([&c] {
                      c.prepare();
                      return c.save();
                  }),
                  c.expected);
        for (const std::string& dir : {app, data, siteDir})
            chmod(dir.c_str(), 0755);
    }
    // The bool form stays, with errno and m_nSaveError as before.
    auto site = SiteWithTree("h");
    ASSERT_TRUE(site->SaveCatalogue());
    EXPECT_EQ(site->m_nSaveError.load(), 0);
}

TEST_F(FileErrors, LoadsKeepWhatWasReadAndSayWhatWentWrong) {
    auto site = MakeSite("h");
    CFTPDir* a = AddDir(site->m_pRootDir.get(), "a");
    AddFile(a, "x", 1);
    AddDir(site->m_pRootDir.get(), "b");
    ASSERT_TRUE(site->SaveCatalogue());
    const std::string content = SiteFile(*site, "content.ct");
    const std::string whole = ReadWhole(content);
    WriteWhole(content, whole.substr(0, whole.size() - 6)); // cut inside "b"

    auto damaged = MakeSite("h");
    const CResult<void> loaded = damaged->LoadCatalogueAndState();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().path, content);
    EXPECT_EQ(loaded.error().errnoValue, 0);
    EXPECT_NE(loaded.error().message.find("at byte "), std::string::npos) << loaded.error().message;
    EXPECT_NE(damaged->m_pRootDir->FindSubDir("a"), nullptr); // what was read stays

    // state.st shorter than the tree is no fault.
    WriteWhole(content, whole);
    WriteWhole(SiteFile(*site, "state.st"), std::string(4, '\1'));
    EXPECT_TRUE(MakeSite("h")->LoadCatalogueAndState());

    // A damaged site list: the cause says where, the sites before the fault stay.
    CObList<CFTPSite> list;
    list.AddTail(MakeSite("one"));
    list.AddTail(MakeSite("two"));
    ASSERT_TRUE(SaveSiteList(SiteListPath(), list));
    const std::string bytes = ReadWhole(SiteListPath());
    WriteWhole(SiteListPath(), bytes.substr(0, bytes.size() - 3));
    CObList<CFTPSite> read;
    const SiteListLoadResult result = LoadSiteList(SiteListPath(), read);
    EXPECT_EQ(result.outcome, SiteListLoadResult::BadFormat);
    EXPECT_EQ(result.message, "Unexpected file format.");
    EXPECT_EQ(result.cause.path, SiteListPath());
    EXPECT_NE(result.cause.message.find(" of " + std::to_string(bytes.size() - 3)), std::string::npos)
        << result.cause.message;
    EXPECT_EQ(read.GetCount(), 1u);
}

class LogFile : public ::testing::Test {
protected:
    void TearDown() override { StopLogging(); }
    std::string Path() const { return m_dir.Path() + "/quarnel.log"; }
    TempAppDir m_dir;
};

TEST_F(LogFile, OneLinePerEventRotatedWhenFullWithTheUmasksMode) {
    const mode_t old = umask(027);
    ASSERT_TRUE(LogToFile(Path(), LogLevel::Warning, 400));
    umask(old);
    LogInfo("below the level");
    LogWarning("two\nlines");
    std::string text = ReadWhole(Path());
    EXPECT_EQ(text.find("below the level"), std::string::npos);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // "YYYY-MM-DD HH:MM:SS.mmm WARN two lines"
    EXPECT_EQ(text.substr(23), " WARN two lines\n") << text;
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    for (int i = 0; i < 40; ++i)
        LogError("event " + std::to_string(i));
    text = ReadWhole(Path());
    const std::string older = ReadWhole(Path() + ".1");
    EXPECT_LE(text.size(), 400u);
    EXPECT_LE(older.size(), 400u);
    EXPECT_NE(text.find("event 39\n"), std::string::npos);
    EXPECT_FALSE(older.empty());
    EXPECT_EQ(older.find("event 39\n"), std::string::npos);
}

TEST(LogText, PasswordsOfUrlsAreBlanked) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ftp://u:secret@host/dir", "ftp://u:***@host/dir"},
        {"a ftp://u:p@ss@host b ftp://x:y@z", "a ftp://u:***@host b ftp://x:***@z"},
        {"ftp://host/with:colon@at", "ftp://host/with:colon@at"},
        {"ftp://anonymous@host", "ftp://anonymous@host"},
        {"no url: a:b@c", "no url: a:b@c"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(HideUrlPasswords(text), expected) << text;
}

} // namespace
