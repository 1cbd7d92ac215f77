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
