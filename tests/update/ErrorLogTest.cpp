// What the engine writes to the log: failed updates and saves, by site key and file, never the
// site's password, even when a server repeats it, and never a control character a server sent.
#include "model/Log.h"
#include "tests/update/EngineTestSupport.h"

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

using namespace enginetest;

namespace {

constexpr const char* kPassword = "Tr0ub4dor-s3cret";

// Refuses every login with a reply made of what it was sent, as a careless server might.
class EchoingRefusal : public IServerConnection {
public:
    using Echo = std::function<std::string(const std::string& user, const std::string& password)>;
    explicit EchoingRefusal(Echo echo) : m_echo(std::move(echo)) {}
    FtpResult Connect(const std::string&, int32_t, const std::string& user,
                      const std::string& password) override {
        m_reply = m_echo(user, password);
        return {FtpStatus::Refused, 67, m_reply};
    }
    FtpResult ChangeDir(const std::string&) override { return {FtpStatus::Refused, 9, "no"}; }
    FtpResult List(FtpDirListing&) override { return {FtpStatus::Refused, 9, "no"}; }
    std::string LastReply() const override { return m_reply; }
    void Close() override {}

private:
    Echo m_echo;
    std::string m_reply;
};

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Every byte as %XX; with `all` false only those a URL's user part may not hold as they are.
std::string PercentEncoded(const std::string& text, bool all, const char* digits = "0123456789ABCDEF") {
    std::string out;
    for (unsigned char c : text) {
        if (!all && (std::isalnum(c) || c == '.' || c == '_' || c == '~')) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A control character, DEL, a C1 control or a bidirectional override anywhere but a line's end.
bool HasRawControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F ||
            (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ||
            text.compare(i, 3, "\xE2\x80\xAE") == 0)
            return true;
    }
    return false;
}

class ErrorLog : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        m_strLog = m_appDir->path() + "/quarnel.log";
        ASSERT_TRUE(LogToFile(m_strLog, LogLevel::Info));
    }
    void TearDown() override {
        StopLogging();
        EngineTest::TearDown();
    }
    std::string LogText() const {
        std::ifstream in(m_strLog);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string m_strLog;
};

// Whatever form of the password the server gives back, neither the status nor the log shows it;
// whatever bytes it sends, the log holds them escaped.
TEST_F(ErrorLog, AFailedUpdateIsLoggedWithoutThePasswordOrControlCharacters) {
    const std::string gbkPassword = "\xC3\xDC\xC2\xEB-Key9"; // "密码-Key9" as typed, GB18030
    struct Case {
        const char* what;
        std::string password;
        EchoingRefusal::Echo echo;
        const char* logged; // in the log line, escaped
    };
    const Case cases[] = {
        {"as sent", kPassword, [](auto& u, auto& p) { return "530 USER " + u + " PASS " + p + " refused"; },
         "530 USER alice PASS *** refused"},
        {"in a URL", kPassword,
         [](auto& u, auto& p) { return "530 refused for ftp://" + u + ":" + p + "@fake.example/"; },
         "530 refused for ftp://alice:***@fake.example/"},
        {"upper case", kPassword, [](auto&, auto& p) { return "530 bad password " + Upper(p); },
         "530 bad password ***"},
        {"percent-encoded", kPassword,
         [](auto&, auto& p) { return "530 pass=" + PercentEncoded(p, true) + "&x=1"; }, "530 pass=***&x=1"},
        {"in part, lower-case digits", kPassword,
         [](auto&, auto& p) { return "530 " + PercentEncoded(Upper(p), false, "0123456789abcdef") + "!"; },
         "530 ***!"},
        {"GB18030, as sent", gbkPassword, [](auto&, auto& p) { return "530 \xB4\xED\xCE\xF3 " + p; },
         "530 错误 ***"},
        {"GB18030, in UTF-8 and percent-encoded", gbkPassword,
         [](auto&, auto&) { return "530 %E5%AF%86%E7%A0%81-KEY9 is wrong"; }, "530 *** is wrong"},
        {"escape sequences", kPassword,
         [](auto&, auto&) {
             return "530 \x1b[31mDenied\x1b]0;pwned\x07 \x08\x08 del\x7f \xC2\x9B"
                    "2J \xE2\x80\xAEtxt";
         },
         "530 \\x1b[31mDenied\\x1b]0;pwned\\x07 \\x08\\x08 del\\x7f \\x9b2J \\u202etxt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFTPSite* site = testtree::AddSite(m_sites, "fake.example", "alice", c.password);
        SetFtpConnectionFactory(
            [echo = c.echo](const std::atomic<bool>*) -> std::unique_ptr<IServerConnection> {
                return std::make_unique<EchoingRefusal>(echo);
            });
        const std::size_t logBefore = LogText().size();
        ASSERT_TRUE(UpdateAndWait(site));
        EXPECT_EQ(site->m_nUpdateStatus.load(), UpdateStatus::Failed);
        const std::string status = site->GetStatusText();
        const std::string log = LogText().substr(logBefore);
        EXPECT_NE(log.find("ERROR site fake.example@alice: update ended with status 1: 更新失败: " +
                           std::string(c.logged) + "\n"),
                  std::string::npos)
            << log;
        for (const std::string& text : {status, log}) {
            EXPECT_EQ(text.find(c.password), std::string::npos) << text;
            EXPECT_EQ(text.find(Upper(c.password)), std::string::npos) << text;
            EXPECT_EQ(text.find("%54%72"), std::string::npos) << text;
        }
        EXPECT_FALSE(HasRawControl(log)) << log;
        m_sites.RemoveAt(0);
    }
}

TEST_F(ErrorLog, AFailedSaveNamesTheFileInTheStatusAndTheLog) {
    m_fake->Put("/pub/a", 5);
    CFTPSite* site = testtree::AddSite(m_sites, "fake.example", "alice", kPassword);
    // Data is a file: the pair cannot be written.
    std::ofstream(m_appDir->path() + "/Data") << "x";
    ASSERT_TRUE(UpdateAndWait(site));
    const std::string data = m_appDir->path() + "/Data";
    EXPECT_NE(site->GetStatusText().find("\n保存失败:" + data + ": "), std::string::npos)
        << site->GetStatusText();
    EXPECT_NE(site->m_nSaveError.load(), 0);

    const std::string log = LogText();
    EXPECT_NE(log.find("site fake.example@alice: save failed: " + data + ": "), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

} // namespace
