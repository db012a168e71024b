/*
 * Feeds literal replies to the readers and compares their outputs. The readers of single values
 * run over tables of cases, with outputs preset to a value that shows whether the reader wrote to
 * them or left them alone. The list readers are checked for order, defaults and names, first from
 * one inline reply and then from a reply that only refers to a file on disk. That last test also
 * offers references that must give nothing.
 */
#include "recorder/upload/reply_readers.h"

#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>

using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

TEST(ReplyReaders, PresentationUrlInEachForm)
{
    // url and fromCloud are the values expected after the call, for the cases that return false as
    // well.
    struct Case {
        const wchar_t* reply;
        bool result;
        const wchar_t* url;
        bool fromCloud;
    } cases[] = {
        {L"ErrorCode=0;FromVorlaneCloud=1;PresentationUrl=https://h/p/1;", true, L"https://h/p/1", true},
        {L"ErrorCode=0;FromVorlaneCloud=0;PresentationUrl=https://h/p/2;", true, L"https://h/p/2", false},
        {L"isFromVorlaneCloud;https://h/p/3", true, L"https://h/p/3", true},
        {L"https://h/p/4", true, L"https://h/p/4", false},
        {L"", false, L"", false},
        // The uploader's keyed form without a link gives no link, not the reply.
        {L"ErrorCode=5;FromVorlaneCloud=1;PresentationUrl=;", false, L"", true},
        {L"ErrorCode=5;", false, L"", false},
        // The marker alone is a bare link.
        {L"isFromVorlaneCloud;", true, L"isFromVorlaneCloud;", false},
    };
    for (const Case& c : cases) {
        CString url = L"old";
        // Starts as the opposite of the expected value, and url as "old", so a reader that forgets
        // to set either one fails the case.
        bool fromCloud = !c.fromCloud;
        EXPECT_EQ(ReadPresentationUrlReply(c.reply, url, fromCloud), c.result) << Win32::ToUtf8(c.reply);
        EXPECT_EQ(url, c.url) << Win32::ToUtf8(c.reply);
        EXPECT_EQ(fromCloud, c.fromCloud) << Win32::ToUtf8(c.reply);
    }
}

TEST(ReplyReaders, LoginType)
{
    // "keep" in the page columns means that the reader must leave the caller's text alone. The
    // empty reply is a successful answer of "not enabled", while the last case carries an error
    // code and must change nothing.
    struct Case {
        const wchar_t* reply;
        bool result;
        bool enabled;
        const wchar_t* loginPage;
        const wchar_t* landingPage;
    } cases[] = {
        {L"<VorlaneLogin><Enabled>True</Enabled><LoginPage>https://h/login</LoginPage>"
         L"<LandingPage>https://h/land</LandingPage></VorlaneLogin>",
         true, true, L"https://h/login", L"https://h/land"},
        {L"<VorlaneLogin><Enabled>false</Enabled><LoginPage>https://h/login</LoginPage></VorlaneLogin>", true, false,
         L"keep", L"keep"},
        {L"", true, false, L"keep", L"keep"},
        {L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"7\" /></rsp>", false, true, L"keep", L"keep"},
    };
    for (const Case& c : cases) {
        // Starting from true lets two cases prove different things: the empty reply has to turn it
        // to false, and the reply with the error code has to leave it true.
        bool enabled = true;
        CString login = L"keep";
        CString landing = L"keep";
        EXPECT_EQ(ReadLoginTypeReply(c.reply, enabled, login, landing), c.result) << Win32::ToUtf8(c.reply);
        EXPECT_EQ(enabled, c.enabled) << Win32::ToUtf8(c.reply);
        EXPECT_EQ(login, c.loginPage) << Win32::ToUtf8(c.reply);
        EXPECT_EQ(landing, c.landingPage) << Win32::ToUtf8(c.reply);
    }
}

TEST(ReplyReaders, UpdateAction)
{
    // The first case mixes upper and lower case, as the action is compared without regard to it.
    // The third names the recommended action in a failed reply, where it must not count.
    struct Case {
        const wchar_t* reply;
        bool recommended;
        const wchar_t* url;
    } cases[] = {
        {L"<rsp stat=\"ok\"><updateAction>recommendedUPDATE</updateAction>"
         L"<clientDownloadUrl>https://h/setup</clientDownloadUrl></rsp>",
         true, L"https://h/setup"},
        {L"<rsp stat=\"ok\"><updateAction>RequiredUpdate</updateAction></rsp>", false, L"keep"},
        {L"<rsp stat=\"fail\"><err code=\"1\"/><updateAction>RecommendedUpdate</updateAction></rsp>", false,
         L"keep"},
        {L"not xml", false, L"keep"},
    };
    for (const Case& c : cases) {
        // Preset to the opposite, so the replies that are not "ok" also prove that the flag is
        // written.
        bool recommended = !c.recommended;
        // Stays "keep" in every case but the first, the only one whose reply names a download
        // link.
        CString url = L"keep";
        ReadUpdateActionReply(c.reply, recommended, url);
        EXPECT_EQ(recommended, c.recommended) << Win32::ToUtf8(c.reply);
        EXPECT_EQ(url, c.url) << Win32::ToUtf8(c.reply);
    }
}

TEST(ReplyReaders, AuthenticateReplyAsTheUploaderWritesIt)
{
    CString code, name, mail;
    EXPECT_TRUE(ReadAuthenticateReply(L"<?xml version=\"1.0\"><rsp stat=\"ok\"><authCode>A&amp;1</authCode>"
                                      L"<email>e@x</email><userDisplayName>Ann</userDisplayName></rsp>",
                                      code, name, mail));
    // The entity &amp; in the reply has to come back as a plain &.
    EXPECT_EQ(code, L"A&1");
    // The reply puts the email before the display name, so this holds only if values are found by
    // their path and not by their position.
    EXPECT_EQ(name, L"Ann");
    EXPECT_EQ(mail, L"e@x");
    EXPECT_FALSE(ReadAuthenticateReply(L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"6\" /></rsp>", code,
                                       name, mail));
}

TEST(ReplyReaders, ProfilesAndFoldersInDocumentOrder)
{
    // One reply carries both lists, so each parser has to pick its own and ignore the other. The
    // second profile lacks supportsImageUploads, and the tree has a second top-level folder.
    const CString reply =
        L"<rsp stat=\"ok\"><profileList>"
        L"<profile title=\"Lecture \u00e9\" id=\"12\" supportsImageUploads=\"TRUE\" supportsVideoUploads=\"false\"/>"
        L"<profile title=\"Talk\" id=\"-3\" supportsVideoUploads=\"true\"/>"
        L"</profileList><folderTree>"
        L"<folder hash=\"a\" name=\"A\"><folder hash=\"b\" name=\"B\"><folder hash=\"c\" name=\"C\"/></folder>"
        L"<folder hash=\"d\" name=\"D\"/></folder>"
        L"<folder hash=\"z\" name=\"Second top level\"/>"
        L"</folderTree></rsp>";

    CArray<CProfileCacheData> profiles;
    ParseProfileList(reply, profiles);
    ASSERT_EQ(profiles.GetSize(), 2);
    EXPECT_EQ(profiles[0].title, L"Lecture \u00e9");
    EXPECT_EQ(profiles[0].id, 12);
    // "TRUE" in capitals counts as true.
    EXPECT_TRUE(profiles[0].supportsImageUploads);
    EXPECT_FALSE(profiles[0].supportsVideoUploads);
    EXPECT_EQ(profiles[1].title, L"Talk");
    EXPECT_EQ(profiles[1].id, -3);
    // The attribute is missing from this profile, which reads as false.
    EXPECT_FALSE(profiles[1].supportsImageUploads);
    EXPECT_TRUE(profiles[1].supportsVideoUploads);

    CArray<FolderCacheData> folders;
    ParseFolderTree(reply, folders);
    // Five folders are in the reply, but only the first top-level one and the three below it are
    // taken; "z" is left out.
    ASSERT_EQ(folders.GetSize(), 4);
    // One dash for each level below the top and then a space. D follows C in the list but sits one
    // level higher, next to B, so its prefix is back to a single dash.
    const wchar_t* names[] = {L"A", L"- B", L"-- C", L"- D"};
    const wchar_t* hashes[] = {L"a", L"b", L"c", L"d"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(folders[i].name, names[i]);
        EXPECT_EQ(folders[i].hash, hashes[i]);
    }
}

TEST(ReplyReaders, AReplyTooLargeForThePipeIsReadFromItsFile)
{
    // The pipe folder the uploader made, and its folder of long replies.
    std::filesystem::create_directories(CurrentRoot() / "run" / "pipe");
    const auto folder = CurrentRoot() / "ProgramData" / "Portavo" / "CachedRequests";
    std::filesystem::create_directories(folder);
    // The space in the name checks that the path is taken from the attribute whole.
    const auto file = folder / "profiles reply.xml";
    WriteFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rsp stat=\"ok\"><profileList>"
                    "<profile title=\"From file\" id=\"7\"/></profileList>"
                    "<folderTree><folder hash=\"h\" name=\"Root\"/></folderTree></rsp>");
    // The reply itself holds neither list, only the path, so whatever is found below must have
    // come from the file.
    const CString reference = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><rsp stat=\"ok\"><file path=\"" +
                              Win32::FromUtf8(file.string()) + L"\"/></rsp>";
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    // Each call builds its own parser and follows the reference by itself, so the file has to
    // remain readable after the first.
    ParseProfileList(reference, profiles);
    ParseFolderTree(reference, folders);
    ASSERT_EQ(profiles.GetSize(), 1);
    EXPECT_EQ(profiles[0].title, L"From file");
    ASSERT_EQ(folders.GetSize(), 1);
    EXPECT_EQ(folders[0].name, L"Root");

    // A file outside that folder, a link in it, a reference to nothing and
    // no reference at all give nothing.
    const auto outside = CurrentRoot() / "profiles reply.xml";
    // The copy has the same valid content, so only its place can be the reason for giving nothing.
    std::filesystem::copy_file(file, outside);
    const auto link = folder / "link.xml";
    // The link lies in the right folder and leads to a valid file there, so only its being a link
    // can rule it out.
    std::filesystem::create_symlink(file, link);
    const auto Reference = [](const std::filesystem::path& path) {
        return L"<rsp stat=\"ok\"><file path=\"" + Win32::FromUtf8(path.string()) + L"\"/></rsp>";
    };
    for (const CString& reply : {Reference(outside), Reference(link),
                                 CString(L"<rsp stat=\"ok\"><file path=\"/no/such/file\"/></rsp>"),
                                 CString(L"<rsp stat=\"ok\"><file/></rsp>"), CString(L""), CString(L"<<<")}) {
        // The readers append, so the entries from the good reference would otherwise still be
        // counted.
        profiles.RemoveAll();
        folders.RemoveAll();
        ParseProfileList(reply, profiles);
        ParseFolderTree(reply, folders);
        EXPECT_EQ(profiles.GetSize(), 0);
        EXPECT_EQ(folders.GetSize(), 0);
    }
}
