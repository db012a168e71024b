/*
 * Checks the request cache through its public functions and by looking at the files it leaves.
 * Bodies that write or read the cache run through AsOwnStart in a child process; the files outlive
 * that process, so a test can go on to inspect them from the parent. The cases cover the file
 * names, sealing and modes, damaged files, and deletion.
 */
#include "foundation/settings/request_cache.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/settings_files.h"
#include "foundation/settings/settings_test_support.h"
#include "foundation/util/text_utils.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {

using namespace SettingsTest;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

std::filesystem::path CacheFolder()
{
    return RecorderFiles() / "CachedRequests";
}

TEST(RequestCache, NamesFilesByTheDigestOfTheRequest)
{
    // SHA-1 of "abc": the name and each key and value, joined.
    const char* abc = "a9993e364706816aba3e25717850c26c9cd0d89d.xml";
    EXPECT_EQ(ToUtf8String(GetCachedRequestFileName(L"abc", {})), abc);
    // Name and pairs are joined to one text before hashing, so all three calls hash "abc" and give
    // the same file name.
    EXPECT_EQ(ToUtf8String(GetCachedRequestFileName(L"a", {{L"b", L"c"}})), abc);
    EXPECT_EQ(ToUtf8String(GetCachedRequestFileName(L"", {{L"ab", L""}, {L"", L"c"}})), abc);
    // The same pairs in another order give another digest, so callers must keep their order fixed.
    EXPECT_NE(GetCachedRequestFileName(L"Authenticate", {{L"username", L"anna"}, {L"password", L"h"}}),
              GetCachedRequestFileName(L"Authenticate", {{L"password", L"h"}, {L"username", L"anna"}}));
}

TEST(RequestCache, KeepsRepliesSealedInPrivateFiles)
{
    AsOwnStart([] {
        const CachedRequestPairs pairs = {{L"username", L"anna"}, {L"password", L"HASH"}};
        // A marker text: it shows that a miss leaves the caller's string as it was.
        CString reply = L"untouched";
        EXPECT_EQ(ReadCachedRequest(L"Authenticate", pairs, reply), -1);
        EXPECT_EQ(ToUtf8String(reply), "untouched");
        const CString answer = L"<rsp stat=\"ok\"><authCode>SECRET-AUTH</authCode><name>J\u00fcrgen</name></rsp>";
        WriteCachedRequest(L"Authenticate", pairs, answer);
        EXPECT_EQ(ReadCachedRequest(L"Authenticate", pairs, reply), 0);
        EXPECT_EQ(reply, answer);
        // The same request again replaces its file; the read below must not find the first reply.
        WriteCachedRequest(L"Authenticate", pairs, L"second");
        EXPECT_EQ(ReadCachedRequest(L"Authenticate", pairs, reply), 0);
        EXPECT_EQ(ToUtf8String(reply), "second");
        // The key text is hashed as it stands, so a change of case alone is a miss.
        EXPECT_EQ(ReadCachedRequest(L"Authenticate", {{L"username", L"ANNA"}, {L"password", L"HASH"}}, reply), -1);
    });
    const std::filesystem::path file =
        CacheFolder() / ToUtf8String(GetCachedRequestFileName(L"Authenticate", {{L"username", L"anna"},
                                                                               {L"password", L"HASH"}}));
    const std::string content = ReadFile(file);
    // The prefix must stand at the very start, and the reply must not be readable in the file.
    EXPECT_EQ(content.rfind(SettingsDetail::kProtectedPrefix, 0), 0u) << content;
    EXPECT_EQ(content.find("second"), std::string::npos);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(CacheFolder()), 0700u);
}

TEST(RequestCache, AFileThatDoesNotOpenIsNoReply)
{
    AsOwnStart([] {
        WriteCachedRequest(L"GetUserProfilesRecordSettings", {{L"authCode", L"A"}}, L"<rsp />");
        const std::filesystem::path file =
            CacheFolder() / ToUtf8String(GetCachedRequestFileName(L"GetUserProfilesRecordSettings", {{L"authCode", L"A"}}));
        const std::string sealed = ReadFile(file);
        CString reply;
        // Each content stops at a different point: no prefix, bad base64, a blob cut short, and an
        // empty file. Cutting four characters removes one whole base64 group, so the rest still
        // decodes and it is the unsealing that has to refuse it.
        for (const std::string& content : {std::string("<rsp stat=\"ok\" />"), std::string("dp1:not base64!"),
                                           sealed.substr(0, sealed.size() - 4), std::string()}) {
            WriteFile(file, content);
            EXPECT_EQ(ReadCachedRequest(L"GetUserProfilesRecordSettings", {{L"authCode", L"A"}}, reply), -1) << content;
        }
        // Another user's key.
        WriteFile(file, sealed);
        // The file is whole again at this point, so the miss below comes from the removed folder
        // and not from the content.
        std::filesystem::remove_all(CurrentRoot() / "protect");
        EXPECT_EQ(ReadCachedRequest(L"GetUserProfilesRecordSettings", {{L"authCode", L"A"}}, reply), -1);
    });
}

TEST(RequestCache, DeletingLeavesSubFolders)
{
    AsOwnStart([] {
        WriteCachedRequest(L"one", {}, L"1");
        WriteCachedRequest(L"two", {}, L"2");
        // Not a name the cache would give, but deletion goes by folder, so this file has to
        // disappear too.
        WriteFile(CacheFolder() / "other.txt", "x");
        std::filesystem::create_directories(CacheFolder() / "sub");
        WriteFile(CacheFolder() / "sub" / "kept.xml", "x");
        DeleteCachedRequests();
        CString reply;
        EXPECT_EQ(ReadCachedRequest(L"one", {}, reply), -1);
        std::vector<std::string> left;
        // Recursive, so that the file inside the sub-folder is seen to survive as well.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(CacheFolder()))
            left.push_back(std::filesystem::relative(entry.path(), CacheFolder()).string());
        // Directory iteration has no fixed order; sorting makes the comparison stable.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"sub", "sub/kept.xml"}));
    });
}

} // namespace
