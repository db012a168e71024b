/*
 * Runs the profile cache against a real ProfileCache.xml in the test's recorder folder and checks
 * both what the methods return and what ends up in the file. Some tests write a file by hand
 * first, to stand for older, damaged or unusual contents; others start with none. Operations run
 * inside AsOwnStart(), and the raw XML is mostly read after it returns. The clock is moved by hand
 * to test expiry.
 */
#include "foundation/settings/profile_cache.h"

#include "foundation/settings/settings_files.h"
#include "foundation/settings/settings_test_support.h"
#include "foundation/util/text_utils.h"

#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <chrono>
#include <thread>

namespace {

using namespace SettingsTest;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

// Has to match the default document byte for byte, including the version that GetAppVersion()
// reports in the tests.
const std::string kDefaultDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ovanta Version=\"1.2.3.45\"><activeUser /></ovanta>";

std::filesystem::path CacheFile()
{
    return RecorderFiles() / "ProfileCache.xml";
}

std::string Text(const CString& text)
{
    return ToUtf8String(text);
}

// The attributes of the first element of that name, as "name=value;" in order.
std::string AttributesOf(const std::string& xml, const char* element)
{
    TiXmlDocument document;
    document.Parse(xml.c_str());
    const TiXmlElement* root = document.RootElement();
    const TiXmlElement* e = root ? root->FirstChildElement(element) : nullptr;
    if (!e)
        return "<none>";
    std::string text;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
        text += a->NameTStr() + "=" + a->ValueStr() + ";";
    if (e->GetText())
        text += std::string("text=") + e->GetText();
    return text;
}

TEST(ProfileCache, StartsAsTheDefaultDocument)
{
    AsOwnStart([] {
        EXPECT_EQ(Text(GetDefaultProfileCacheDocument()), kDefaultDocument);
        // Asking for the path is what creates the file that is read below; no cache object is
        // made.
        EXPECT_EQ(Text(GetProfileCachePath()), CacheFile().string());
    });
    EXPECT_EQ(ReadFile(CacheFile()), kDefaultDocument);
    EXPECT_EQ(ModeOf(CacheFile()), 0600u);
}

TEST(ProfileCache, FindsPresentersWithoutRegardToCase)
{
    AsOwnStart([] {
        CProfileCache cache;
        EXPECT_FALSE(cache.HasPresenters());
        ASSERT_TRUE(cache.SavePresenter(L"Name", L"Full Name", L"name@example.org", L"secret", L"AUTH-1"));
        ASSERT_TRUE(cache.SavePresenter(L"other", L"Other", L"o@example.org", L"pw", L"AUTH-2"));
        // Differs from the first save only in case, so it has to replace that entry and not add a
        // third one.
        ASSERT_TRUE(cache.SavePresenter(L"NAME", L"Full Name 2", L"name2@example.org", L"secret", L"AUTH-3"));
        EXPECT_TRUE(cache.HasPresenters());
        for (const wchar_t* spelling : {L"name", L"NAME", L"nAmE"}) {
            TiXmlElement* presenter = cache.FindPresenter(spelling);
            ASSERT_NE(presenter, nullptr);
            EXPECT_STREQ(presenter->Attribute("name"), "name");
            CString fullName, email, hash, authCode;
            ASSERT_TRUE(cache.GetPresenter(spelling, fullName, email, hash, authCode));
            EXPECT_EQ(Text(fullName), "Full Name 2");
            EXPECT_EQ(Text(email), "name2@example.org");
            EXPECT_EQ(Text(authCode), "AUTH-3");
            EXPECT_EQ(hash, MakePasswordHash(L"name", L"secret"));
        }
        EXPECT_EQ(MakePasswordHash(L"name", L"secret"), HashStringSha512(L"namesecret"));
        // SHA-512 gives 64 bytes, written as 128 hexadecimal digits; the shorter SHA-1 text would
        // fail here.
        EXPECT_EQ(HashStringSha512(L"namesecret").GetLength(), 128);
        CString untouched = L"untouched";
        // One variable serves as all four outputs, so a write to any of them would show.
        EXPECT_FALSE(cache.GetPresenter(L"nobody", untouched, untouched, untouched, untouched));
        EXPECT_EQ(Text(untouched), "untouched");
    });
    // One entry per presenter; the one saved last comes last.
    TiXmlDocument document;
    document.Parse(ReadFile(CacheFile()).c_str());
    std::vector<std::string> names;
    for (const TiXmlElement* p = document.RootElement()->FirstChildElement("presenter"); p;
         p = p->NextSiblingElement("presenter"))
        names.push_back(p->Attribute("name"));
    // "name" was saved first, but its second save removed the entry and appended it again, which
    // puts it after "other".
    EXPECT_EQ(names, (std::vector<std::string>{"other", "name"}));
}

TEST(ProfileCache, KeepsItsSecretsSealedInAPrivateFile)
{
    AsOwnStart([] {
        CProfileCache cache;
        cache.SavePresenter(L"user", L"User", L"u@example.org", L"password", L"AUTHCODE-42");
    });
    const std::string xml = ReadFile(CacheFile());
    EXPECT_EQ(xml.find("AUTHCODE-42"), std::string::npos);
    EXPECT_EQ(xml.find("password"), std::string::npos);
    // The hash must not be readable either, since it is sealed in the same way as the
    // authorisation code.
    EXPECT_EQ(xml.find(Text(MakePasswordHash(L"user", L"password"))), std::string::npos);
    // One sealed value each for phash and authCode; the quote and equals sign make sure the mark
    // stands at the start of an attribute value.
    EXPECT_EQ(CountOf(xml, "=\"dp1:"), 2u) << xml;
    EXPECT_EQ(ModeOf(CacheFile()), 0600u);
    // Still private after another save.
    std::filesystem::permissions(CacheFile(), std::filesystem::perms::all);
    // The file already exists at this point, so the mode checked next comes from Save() and not
    // from the creation of a default file.
    AsOwnStart([] { CProfileCache().SetActiveUser(L"user", false, L"u@example.org", true); });
    EXPECT_EQ(ModeOf(CacheFile()), 0600u);
}

TEST(ProfileCache, ReadsAnOlderClearFileAndRewritesItSealed)
{
    const std::string hash = Text(MakePasswordHash(L"old", L"pw"));
    // Both secrets stand in clear text, as in a file written before sealing.
    WriteFile(CacheFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ovanta Version=\"0.9\"><activeUser />"
                           "<presenter name=\"old\" fullName=\"Old\" email=\"old@example.org\" phash=\"" +
                               hash + "\" authCode=\"OLD-AUTH\" /></ovanta>");
    AsOwnStart([&] {
        CProfileCache cache;
        CString fullName, email, phash, authCode;
        // Load() has already sealed the values in memory, so this read goes through sealing and
        // opening although the file is still clear.
        ASSERT_TRUE(cache.GetPresenter(L"OLD", fullName, email, phash, authCode));
        EXPECT_EQ(Text(phash), hash);
        EXPECT_EQ(Text(authCode), "OLD-AUTH");
        // Changes only the active user, yet the save writes the whole document, and with it the
        // presenter's secrets in sealed form.
        cache.SetActiveUser(L"old", false, L"old@example.org", false);
        ASSERT_TRUE(cache.GetPresenter(L"old", fullName, email, phash, authCode));
        EXPECT_EQ(Text(phash), hash);
        EXPECT_EQ(Text(authCode), "OLD-AUTH");
    });
    const std::string xml = ReadFile(CacheFile());
    EXPECT_EQ(xml.find("OLD-AUTH"), std::string::npos) << xml;
    EXPECT_EQ(xml.find(hash), std::string::npos) << xml;
    EXPECT_EQ(CountOf(xml, "dp1:"), 2u) << xml;
}

TEST(ProfileCache, SecretsThatDoNotOpenHereReadAsEmpty)
{
    // Sealed under another machine's key.
    std::string foreign;
    {
        // Sealing happens under a temporary root of its own, which ends with the block, so the
        // value cannot be opened under the root used below.
        Vorlane::Testing::TempRoot otherMachine;
        ASSERT_TRUE(SettingsDetail::ProtectText("THEIR-AUTH", foreign));
    }
    // The phash carries the sealed mark but does not open, while the authCode is well formed and
    // sealed under a different key. Both cases must end as an empty text.
    WriteFile(CacheFile(), "<ovanta><presenter name=\"p\" fullName=\"P\" email=\"p@example.org\" phash=\"dp1:!!\" "
                           "authCode=\"" + foreign + "\" /></ovanta>");
    AsOwnStart([] {
        // The secrets start as "x" so that an empty result proves they were overwritten and not
        // merely left alone.
        CString fullName, email, phash = L"x", authCode = L"x";
        ASSERT_TRUE(CProfileCache().GetPresenter(L"p", fullName, email, phash, authCode));
        EXPECT_EQ(Text(fullName), "P");
        EXPECT_EQ(Text(email), "p@example.org");
        EXPECT_EQ(Text(phash), "");
        EXPECT_EQ(Text(authCode), "");
    });
}

TEST(ProfileCache, TheActiveUserExpiresAfterFourteenDays)
{
    AsOwnStart([] {
        CProfileCache cache;
        // The surrounding spaces are there to show that the name comes back trimmed.
        cache.SetActiveUser(L"  anna  ", true, L"anna@example.org", true);
        // Exactly 1209600 seconds later the user still counts as signed in, because only a greater
        // age expires; the single second added below crosses the limit.
        Win32::AdvanceClock(std::chrono::seconds(kActiveUserLifetimeSeconds));
        CString name, email;
        bool guest = false;
        EXPECT_TRUE(cache.GetActiveUser(name, guest, email));
        EXPECT_EQ(Text(name), "anna");
        EXPECT_TRUE(guest);
        EXPECT_EQ(Text(email), "anna@example.org");
        EXPECT_TRUE(cache.GetRememberMe());

        Win32::AdvanceClock(std::chrono::seconds(1));
        // The variables still hold values from the successful call, so this also shows that a
        // failed call resets all three.
        EXPECT_FALSE(cache.GetActiveUser(name, guest, email));
        EXPECT_EQ(Text(name), "");
        EXPECT_FALSE(guest);
        EXPECT_EQ(Text(email), "");
        EXPECT_TRUE(cache.GetRememberMe());
    });
    // Expiry removed the name and the other attributes from the file itself, and only the
    // remembered choice is left.
    EXPECT_EQ(AttributesOf(ReadFile(CacheFile()), "activeUser"), "rememberMe=1;");
}

TEST(ProfileCache, AnActiveUserWithoutATimeStampHasExpired)
{
    // With no time stamp the stored time counts as 0, so the limit lies 14 days after the start of
    // 1970.
    WriteFile(CacheFile(), "<ovanta><activeUser isGuest=\"0\" rememberMe=\" 1 \" email=\"b@example.org\">bob"
                           "</activeUser></ovanta>");
    AsOwnStart([] {
        CProfileCache cache;
        EXPECT_TRUE(cache.GetRememberMe()) << "trimmed";
        CString name, email;
        bool guest = true;
        EXPECT_FALSE(cache.GetActiveUser(name, guest, email));
        EXPECT_EQ(Text(name), "");
    });
    // The spaces around the 1 survive because clearing leaves this attribute alone; trimming
    // happens only when it is read.
    EXPECT_EQ(AttributesOf(ReadFile(CacheFile()), "activeUser"), "rememberMe= 1 ;");
}

TEST(ProfileCache, RememberMeNeedsTheActiveUserElement)
{
    const std::string withoutActiveUser = "<ovanta Version=\"1\"><presenter name=\"p\" /></ovanta>";
    WriteFile(CacheFile(), withoutActiveUser);
    AsOwnStart([] {
        CProfileCache cache;
        EXPECT_FALSE(cache.GetRememberMe());
        cache.SetRememberMe(true);
        cache.ClearActiveUser();
        EXPECT_FALSE(cache.GetRememberMe());
    });
    // The file stays identical byte for byte: the root is present, so Load() writes nothing, and
    // neither setter saves without the element.
    EXPECT_EQ(ReadFile(CacheFile()), withoutActiveUser);
}

TEST(ProfileCache, AForeignFileIsReplacedByTheDefaultDocument)
{
    // A well-formed document with the wrong root, a text that is not XML and an empty file all
    // have to take the same path.
    for (const char* content : {"<other><presenter name=\"p\" /></other>", "not xml at all", ""}) {
        // Each round gets its own root, so the default file written by one round cannot satisfy
        // the check of the next.
        Vorlane::Testing::TempRoot fresh;
        WriteFile(CacheFile(), content);
        // No method that saves is called, so the replacement on disk comes from Load() alone.
        AsOwnStart([] { EXPECT_FALSE(CProfileCache().HasPresenters()); });
        EXPECT_EQ(ReadFile(CacheFile()), kDefaultDocument) << content;
    }
}

TEST(ProfileCache, ObjectsOfTwoThreadsLoseNothing)
{
    AsOwnStart([] {
        // As the user-interface thread and the sign-in worker each hold one.
        CProfileCache ui;
        CProfileCache worker;
        worker.SavePresenter(L"first", L"First", L"f@example.org", L"pw", L"A1");
        // ui read the file before "first" was saved. It keeps that entry only because
        // SetActiveUser() reads again before it changes and saves.
        ui.SetActiveUser(L"first", false, L"f@example.org", false);
        worker.SavePresenter(L"second", L"Second", L"s@example.org", L"pw", L"A2");
        ui.SetRememberMe(true);
        worker.SavePresenter(L"third", L"Third", L"t@example.org", L"pw", L"A3");
        ui.ClearActiveUser();
        CProfileCache check;
        for (const wchar_t* name : {L"first", L"second", L"third"})
            EXPECT_NE(check.FindPresenter(name), nullptr) << Text(name);
        // The choice set through ui survives both the worker's later save and the clearing of the
        // active user.
        EXPECT_TRUE(check.GetRememberMe());

        // The two threads change different parts of the same document, but each save writes all of
        // it. Without one lock around load, change and save, some of p0 to p9 could disappear.
        std::thread signIn([] {
            CProfileCache cache;
            for (int i = 0; i < 10; ++i)
                cache.SavePresenter(Win32::FromUtf8("p" + std::to_string(i)), L"P", L"p@example.org", L"pw", L"A");
        });
        std::thread frame([] {
            CProfileCache cache;
            for (int i = 0; i < 10; ++i) {
                cache.SetActiveUser(L"p", false, L"p@example.org", i % 2 == 0);
                cache.SetRememberMe(true);
            }
        });
        signIn.join();
        frame.join();
        // FindPresenter() loads the file again each time, so check sees what the threads wrote
        // although it was created before them.
        for (int i = 0; i < 10; ++i)
            EXPECT_NE(check.FindPresenter(Win32::FromUtf8("p" + std::to_string(i))), nullptr) << i;
    });
}

} // namespace
