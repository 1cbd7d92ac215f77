#include "ops/Location.h"
#include "ops/QuarnelDoc.h"
#include "tests/ops/CatalogueBuilder.h"

#include <gtest/gtest.h>

namespace {

using opstest::AddDir;
using opstest::AddFile;

TEST(Location, OfRootsDirectoriesAndFiles) {
    CObList<CFTPSite> list;
    CFTPSite* anon = opstest::AddSite(list, "srv");
    CFTPDir* a = AddDir(anon->m_pRootDir.get(), "a");
    CFTPDir* b = AddDir(a, "b");
    EXPECT_EQ(GetLocation(anon->m_pRootDir.get()), "ftp://srv/");
    EXPECT_EQ(GetLocation(a), "ftp://srv/a");
    EXPECT_EQ(GetLocation(AddFile(b, "x.txt")), "ftp://srv/a/b/x.txt");
    EXPECT_EQ(GetLocation(AddFile(anon->m_pRootDir.get(), "top")), "ftp://srv/top");

    CFTPSite* user = opstest::AddSite(list, "srv", "bob", "pw");
    EXPECT_EQ(GetLocation(AddFile(AddDir(user->m_pRootDir.get(), "文 档"), "a b.txt")),
              "ftp://srv@bob/文 档/a b.txt");
}

TEST(Location, BuildUrlAddsLoginAndPort) {
    CQuarnelDoc doc;
    CFTPSite* anon = opstest::AddSite(doc.m_siteList, "srv");
    opstest::AddSite(doc.m_siteList, "srv", "bob", "", 2121);
    opstest::AddSite(doc.m_siteList, "host", "notanonymous", kAnonymousPassword);
    opstest::AddSite(doc.m_siteList, "srv", "eve", "second"); // same key as the next one
    opstest::AddSite(doc.m_siteList, "srv", "eve", "third");

    EXPECT_EQ(doc.BuildUrl(GetLocation(anon->m_pRootDir.get())), "ftp://srv:21/");
    EXPECT_EQ(doc.BuildUrl("ftp://srv/pub"), "ftp://srv:21/pub");
    EXPECT_EQ(doc.BuildUrl("ftp://srv@bob/a b/文件"), "ftp://bob:@srv:2121/a b/文件");
    EXPECT_EQ(doc.BuildUrl("ftp://host/x"), "ftp://host:21/x");
    EXPECT_EQ(doc.BuildUrl("ftp://srv@eve/"), "ftp://eve:second@srv:21/");
    EXPECT_EQ(doc.BuildUrl("srv"), "ftp://srv:21"); // no "/": the key alone, no path
    EXPECT_EQ(doc.BuildUrl("ftp://nobody/x"), "");
    EXPECT_EQ(doc.FindSiteByKey("srv@bob"), doc.m_siteList.GetAt(1));
}

// Each protocol's URLs carry its scheme; an SFTP login by key has no password part; the
// location stays "ftp://KEY/...".
TEST(Location, UrlsTakeTheSitesScheme) {
    opstest::ProgramDir dir;
    CQuarnelDoc doc;
    struct Case {
        SiteProtocol protocol;
        const char* password;
        const char* readable;
        const char* exact;
    } cases[] = {
        {SiteProtocol::Ftp, "pw", "ftp://bob:pw@srv:21/a b", "ftp://bob:pw@srv:21/a%20b"},
        // explicit TLS: a handler may open ftp:// in clear, so the password stays out
        {SiteProtocol::FtpExplicitTls, "pw", "ftp://bob@srv:21/a b", "ftp://bob@srv:21/a%20b"},
        {SiteProtocol::FtpImplicitTls, "pw", "ftps://bob:pw@srv:21/a b", "ftps://bob:pw@srv:21/a%20b"},
        {SiteProtocol::Sftp, "pw", "sftp://bob:pw@srv:21/a b", "sftp://bob:pw@srv:21/a%20b"},
        {SiteProtocol::Sftp, "", "sftp://bob@srv:21/a b", "sftp://bob@srv:21/a%20b"},
    };
    for (const Case& c : cases) {
        doc.m_siteList.RemoveAll();
        CFTPSite* site = opstest::AddSite(doc.m_siteList, "srv", "bob", c.password);
        CSiteSettings settings;
        settings.SetProtocol(c.protocol);
        ASSERT_TRUE(site->SetSettings(settings));
        EXPECT_EQ(doc.BuildUrl("ftp://srv@bob/a b"), c.readable);
        EXPECT_EQ(doc.BuildExactUrl("ftp://srv@bob/a b"), c.exact);
        EXPECT_EQ(GetLocation(site->m_pRootDir.get()), "ftp://srv@bob/");
    }
}

// The exact URL against byte-level expectations: what curl, wget or a browser must receive.
TEST(Location, ExactUrlEscapesEveryByteOutsideTheUnreservedSet) {
    struct Case {
        const char* host;
        const char* user;
        std::string password;
        int32_t port;
        std::string path;
        const char* expected;
    };
    const Case cases[] = {
        // anonymous short form; the root ends in "/", a directory has no trailing "/"
        {"srv", kAnonymousUser, kAnonymousPassword, 21, "/", "ftp://srv:21/"},
        {"srv", kAnonymousUser, kAnonymousPassword, 21, "/pub", "ftp://srv:21/pub"},
        {"srv", kAnonymousUser, kAnonymousPassword, 21, "", "ftp://srv:21"},
        {"srv", "whoever", kAnonymousPassword, 2121, "/a", "ftp://srv:2121/a"},
        // GBK 目录 (C4 BF C2 BC, also valid UTF-8) and 文档; UTF-8 文件
        {"srv", kAnonymousUser, kAnonymousPassword, 21, "/\xC4\xBF\xC2\xBC/\xCE\xC4\xB5\xB5.txt",
         "ftp://srv:21/%C4%BF%C2%BC/%CE%C4%B5%B5.txt"},
        {"srv", kAnonymousUser, kAnonymousPassword, 21, "/文件", "ftp://srv:21/%E6%96%87%E4%BB%B6"},
        // delimiters and the characters URL parsers read specially, unreserved ones kept
        {"srv", kAnonymousUser, kAnonymousPassword, 21, "/a b/%#?+;=&@:!$'()*,[]\\\"<>^`{|}",
         "ftp://srv:21/a%20b/"
         "%25%23%3F%2B%3B%3D%26%40%3A%21%24%27%28%29%2A%2C%5B%5D%5C%22%3C%3E%5E%60%7B%7C%7D"},
        {"srv", kAnonymousUser, kAnonymousPassword, 21, "/Az09-._~/x\ty\x7F\x01",
         "ftp://srv:21/Az09-._~/x%09y%7F%01"},
        // login: "@", ":", "%", "/" in user and password; an empty password keeps ":" and "@"
        {"srv", "me@home", "p@ss:w/rd%", 21, "/f", "ftp://me%40home:p%40ss%3Aw%2Frd%25@srv:21/f"},
        {"srv", "bob", "", 2121, "/", "ftp://bob:@srv:2121/"},
        {"srv", "\xD5\xC5", "+;", 21, "", "ftp://%D5%C5:%2B%3B@srv:21"},
        // IPv6 hosts in brackets (a zone's "%" escaped), names and IPv4 as they are
        {"::1", kAnonymousUser, kAnonymousPassword, 2122, "/x", "ftp://[::1]:2122/x"},
        {"fe80::1%eth0", "u", "p", 21, "/", "ftp://u:p@[fe80::1%25eth0]:21/"},
        {"[::1]", kAnonymousUser, kAnonymousPassword, 21, "/", "ftp://[::1]:21/"},
        {"127.0.0.1", kAnonymousUser, kAnonymousPassword, 65535, "/", "ftp://127.0.0.1:65535/"},
    };
    CObList<CFTPSite> list;
    for (const Case& c : cases) {
        const CFTPSite* site = opstest::AddSite(list, c.host, c.user, c.password, c.port);
        EXPECT_EQ(ExactUrl(*site, c.path), c.expected) << c.host << " " << c.user << " " << c.path;
    }
}

TEST(Location, BuildExactUrlUsesTheStoredBytesOfTheFirstSiteWithTheKey) {
    CQuarnelDoc doc;
    CFTPSite* site = opstest::AddSite(doc.m_siteList, "srv", "bob", "a@b:c");
    opstest::AddSite(doc.m_siteList, "srv", "bob", "other");
    CFTPFile* file = AddFile(AddDir(site->m_pRootDir.get(), "\xC4\xBF\xC2\xBC"), "a b#1.txt");
    const std::string location = GetLocation(file);
    EXPECT_EQ(doc.BuildExactUrl(location), "ftp://bob:a%40b%3Ac@srv:21/%C4%BF%C2%BC/a%20b%231.txt");
    EXPECT_EQ(doc.BuildUrl(location), "ftp://bob:a@b:c@srv:21/\xC4\xBF\xC2\xBC/a b#1.txt");
    EXPECT_EQ(doc.BuildExactUrl(GetLocation(site->m_pRootDir.get())), "ftp://bob:a%40b%3Ac@srv:21/");
    // A directory's exact URL ends with "/" (other programs list it); its readable one does not.
    EXPECT_EQ(doc.BuildExactUrl(GetLocation(file->m_pParent)), "ftp://bob:a%40b%3Ac@srv:21/%C4%BF%C2%BC/");
    EXPECT_EQ(doc.BuildUrl(GetLocation(file->m_pParent)), "ftp://bob:a@b:c@srv:21/\xC4\xBF\xC2\xBC");
    EXPECT_EQ(doc.BuildExactUrl("ftp://nobody/x"), "");
}

// A location as the command line prints it (backslash doubled, controls as \t or \xNN) or as
// stored, turned into the exact URL of the stored entry.
TEST(Location, PrintedLocationsGiveTheStoredEntrysExactUrl) {
    CQuarnelDoc doc;
    CFTPSite* site = opstest::AddSite(doc.m_siteList, "srv");
    CFTPDir* root = site->m_pRootDir.get();
    AddFile(AddDir(root, "dback\\slash"), "in.txt");
    AddFile(AddDir(root, "pub"), "a b.txt");
    AddDir(root, "\xCE\xC4"); // 文 in GBK
    for (const char* name : {"tab\there", "ctl\x01x", "c1\xC2\x85", "a\\b", "a\\\\b", "esc\x1b[1m"})
        AddFile(root, name);
    const struct {
        const char* typed; // the path part of the location
        const char* exact;
    } cases[] = {
        {"/dback\\\\slash", "ftp://srv:21/dback%5Cslash/"}, // as printed
        {"/dback\\slash", "ftp://srv:21/dback%5Cslash/"},   // as stored: "\s" is no escape
        {"/dback\\\\slash/in.txt", "ftp://srv:21/dback%5Cslash/in.txt"},
        {"/tab\\there", "ftp://srv:21/tab%09here"},
        {"/ctl\\x01x", "ftp://srv:21/ctl%01x"},
        {"/esc\\x1b[1m", "ftp://srv:21/esc%1B%5B1m"},
        {"/c1\\x85", "ftp://srv:21/c1%C2%85"}, // U+0085, printed by its number
        {"/a\\\\b", "ftp://srv:21/a%5Cb"},     // the printed reading wins over the stored "a\\b"
        {"/a\\\\\\\\b", "ftp://srv:21/a%5C%5Cb"},
        {"/pub", "ftp://srv:21/pub/"},
        {"/pub/", "ftp://srv:21/pub/"},
        {"/pub/a b.txt", "ftp://srv:21/pub/a%20b.txt"},
        {"/文", "ftp://srv:21/%CE%C4/"},
        {"/", "ftp://srv:21/"},
        {"", "ftp://srv:21/"},
        // not stored: read as printed where it reads, a directory only when it ends in "/"
        {"/gone/x\\x41", "ftp://srv:21/gone/xA"},
        {"/gone/", "ftp://srv:21/gone/"},
        {"/gone\\q", "ftp://srv:21/gone%5Cq"},
    };
    for (const auto& c : cases) {
        const StoredLocationPath found = FindStoredPath(*site, c.typed);
        EXPECT_EQ(ExactUrl(*site, found.path, found.target), c.exact) << c.typed;
    }
    std::string read = "kept";
    EXPECT_FALSE(ReadPrintedText("a\\", read));
    EXPECT_FALSE(ReadPrintedText("\\x4", read));
    EXPECT_EQ(read, "kept");
}

TEST(Location, FindDirByLocationWalksStoredOrDisplayedNames) {
    CQuarnelDoc doc;
    CFTPSite* site = opstest::AddSite(doc.m_siteList, "srv");
    CFTPDir* gbk = AddDir(site->m_pRootDir.get(), "\xCE\xC4"); // 文 in GBK
    CFTPDir* sub = AddDir(gbk, "sub");
    EXPECT_EQ(doc.FindDirByLocation("ftp://srv/"), site->m_pRootDir.get());
    EXPECT_EQ(doc.FindDirByLocation("ftp://srv/\xCE\xC4/sub"), sub);
    EXPECT_EQ(doc.FindDirByLocation("ftp://srv/文/sub/"), sub);
    EXPECT_EQ(doc.FindDirByLocation("ftp://srv/missing"), nullptr);
    EXPECT_EQ(doc.FindDirByLocation("ftp://other/"), nullptr);
}

} // namespace
