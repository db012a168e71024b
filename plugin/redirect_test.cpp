/*
 * Checks version parsing and comparison, the codes held by the address information, the redirect
 * addresses and their launch, and the scoped C locale. Most tests run a table of cases through one
 * call. Launches and message boxes go to recorders, which supply the answers and keep the calls
 * for inspection, so they must exist before OpenUrl runs.
 */
#include "plugin/plugin_strings.h"
#include "plugin/qvx_version.h"
#include "plugin/redirect.h"
#include "plugin/url_info.h"

#include "platform/shell/launch.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/styles.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

namespace {

using QVXUtl::QVXVersion;
using namespace QVXUtl::QVXLanguage;

// Starts from 9.9.9 so that a part missing in the text shows up as 9 unless the parser overwrites
// it with 0.
QVXVersion Parse(const char* text)
{
    QVXVersion version(9, 9, 9);
    version.FromText(text);
    return version;
}

// Covers parsing, validity, ordering and the two ways out of a version, Get and the text forms.
TEST(QVXVersion, ParsesDottedTextAndCompares)
{
    const struct {
        const char* text;
        int major, minor, build;
        bool valid;
    } cases[] = {
        {"4.3.7", 4, 3, 7, true},
        {"4.10", 4, 10, 0, true},
        {"4..3", 4, 3, 0, true},
        {".4.3.", 4, 3, 0, true},
        {"5.2.0.118", 5, 2, 0, true},
        {"7b.x.3", 7, 0, 3, true},
        {"", 0, 0, 0, false},
        {"...", 0, 0, 0, false},
        {"0.1.2", 0, 1, 2, false},
        {"1.-1.0", 1, -1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QVXVersion version = Parse(c.text);
        EXPECT_TRUE(version.Equals(QVXVersion(c.major, c.minor, c.build)));
        EXPECT_EQ(version.IsValid(), c.valid);
    }
    // A null text reads like an empty one.
    EXPECT_EQ(Parse(nullptr).ToText(), "0.0.0");

    // The cases sit around this version: one build below, equal and one above, then 4.10.0, which
    // is greater only if minor counts as a number, and 3.99.99, where the lower major outweighs
    // the larger rest.
    const QVXVersion threshold(4, 3, 7);
    const struct {
        QVXVersion version;
        bool greater, greaterOrEqual;
    } comparisons[] = {
        {{4, 3, 6}, false, false},
        {{4, 3, 7}, false, true},
        {{4, 3, 8}, true, true},
        {{4, 10, 0}, true, true},
        {{5, 0, 0}, true, true},
        {{3, 99, 99}, false, false},
    };
    for (const auto& c : comparisons) {
        SCOPED_TRACE(c.version.ToText());
        EXPECT_EQ(c.version.IsGreater(threshold), c.greater);
        EXPECT_EQ(c.version.IsGreaterOrEqual(threshold), c.greaterOrEqual);
    }

    // Start values that the version doesn't contain, so the checks prove that Get wrote both
    // although the pointer between them is null.
    int major = -1, build = -1;
    QVXVersion(12, 3, 4).Get(&major, nullptr, &build);
    EXPECT_EQ(major, 12);
    EXPECT_EQ(build, 4);
    EXPECT_EQ(QVXVersion(12, 3, 4).ToCString(), L"12.3.4");
}

TEST(QVXUrlInfo, LanguageAndVersionCodes)
{
    // The lookup minds case: "ENU" is as unknown as "xyz". An unknown code is stored as UNKNOWN,
    // not as it was given.
    const struct {
        const wchar_t* code;
        eLanguage language;
        const wchar_t* stored;
    } codes[] = {
        {L"deu", German, L"deu"},
        {L"jpn", Japanese, L"jpn"},
        {L"ENU", None, L"UNKNOWN"},
        {L"xyz", None, L"UNKNOWN"},
        {L"", None, L"UNKNOWN"},
    };
    for (const auto& c : codes) {
        const QVXUrlInfo info(L"p", c.code, L"1.2.3", L"", L"extra");
        EXPECT_EQ(info.GetLanguage(), c.language) << Win32::ToUtf8(CString(c.code));
        EXPECT_EQ(info.GetLanguageCode(), c.stored);
        EXPECT_EQ(info.GetVersionText(), L"1.2.3");
        EXPECT_EQ(info.GetExtraText(), L"extra");
    }

    // The code is made from the second version; the first stays 1.0.0 in each case while the code
    // changes. A second version of all zeros gives an empty code.
    const struct {
        QVXVersion second;
        const wchar_t* versionCode;
    } seconds[] = {
        {{1, 0, 0}, L"5d1d"},
        {{12, 3, 0}, L"10d4d"},
        {{0, 0, 0}, L""},
    };
    for (const auto& c : seconds) {
        const QVXUrlInfo2 info(L"brisoltstudio", English, QVXVersion(1, 0, 0), c.second, L"x");
        EXPECT_EQ(info.GetVersionCode(), c.versionCode) << c.second.ToText();
        EXPECT_EQ(info.GetLanguageCode(), L"enu");
        EXPECT_TRUE(info.GetSecondVersion().Equals(c.second));
        EXPECT_TRUE(info.GetVersion().Equals(QVXVersion(1, 0, 0)));
    }
    // An id the table lacks has an empty code.
    EXPECT_EQ(QVXUrlInfo2(L"p", static_cast<eLanguage>(25), {}, {}, L"").GetLanguageCode(), L"");
}

// Registers the plug-in's strings, which supply the default language of an address without info
// and the text of the failure box.
class Redirects : public ::testing::Test {
protected:
    void SetUp() override { RegisterPluginStrings(nullptr); }
};

// Compares whole addresses, so the order of the parameters is checked as well as their values. An
// empty target gives an empty address even with a parameter and info present.
TEST_F(Redirects, AddressesInTheirOrder)
{
    const QVXUrlInfo2 studio(L"brisoltstudio", English, QVXVersion(1, 0, 0), QVXVersion(1, 0, 0), L"");
    const CString base = L"https://redirect.vorlane.example/redirect.asp";
    const struct {
        const wchar_t* target;
        const wchar_t* param;
        const QVXUrlInfo2* info;
        CString url;
    } cases[] = {
        {L"bsovantaplugtutorial", L"", &studio,
         base + L"?target=bsovantaplugtutorial&product=brisoltstudio&lang=enu&ver=1.0.0&os=win"},
        {L"help", L"a b&c", &studio, base + L"?target=help&targetparam=a b&c&product=brisoltstudio&lang=enu&ver=1.0.0&os=win"},
        {L"help", L"", nullptr, base + L"?target=help&lang=enu&os=win"},
        {L"", L"param", &studio, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildRedirectUrl(c.target, c.param, c.info), c.url) << Win32::ToUtf8(c.url);
    }
    // The overload without an argument must give the production endpoint, while 0 and 1 name the
    // other two.
    EXPECT_EQ(RedirectBase(), base);
    EXPECT_EQ(RedirectBase(0), L"https://redirect-dev.vorlane.example/redirect.asp");
    EXPECT_EQ(RedirectBase(1), L"https://redirect-staging.vorlane.example/redirect.asp");
}

// The return value depends on the shell's answer alone; reportErrors decides only about the box.
TEST_F(Redirects, OpenUrlAnswersTheShellsResultAndReportsOnlyWhenAsked)
{
    // The answers lie on both sides of the limit: 42 is a success, while 32 is the highest value
    // that still counts as a failure.
    const struct {
        UINT_PTR shell;
        BOOL reportErrors;
        BOOL result;
        bool box;
    } cases[] = {
        {42, TRUE, TRUE, false},
        {SE_ERR_NOASSOC, TRUE, FALSE, true},
        {SE_ERR_NOASSOC, FALSE, FALSE, false},
        {32, FALSE, FALSE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shell << " " << c.reportErrors);
        Win32::LaunchRecorder launches;
        launches.Answer(c.shell);
        Ui::Test::MessageBoxResponder boxes;
        // Answers the box in advance, so the call returns without a user.
        boxes.AnswerAll(IDOK);
        EXPECT_EQ(OpenUrl(L"https://redirect.vorlane.example/redirect.asp?target=x", FALSE, c.reportErrors),
                  c.result);
        // The launch is attempted once in each case, also when the shell then refuses it.
        ASSERT_EQ(launches.Launches().size(), 1u);
        EXPECT_EQ(launches.Launches()[0].program, L"xdg-open");
        EXPECT_EQ(launches.Launches()[0].showCommand, SW_HIDE);
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), c.box ? 1u : 0u);
        if (c.box) {
            // 31 is the value of SE_ERR_NOASSOC, the answer in the one case that shows a box.
            EXPECT_EQ(calls[0].text, L"Unable to launch browser: 31");
            // The low four bits of the type hold the button set; the mask leaves out icon and
            // other flags.
            EXPECT_EQ(calls[0].type & 0xF, static_cast<UINT>(MB_OK));
        }
    }

    // An empty target opens nothing.
    Win32::LaunchRecorder launches;
    // FALSE without a box or launch, even though errors are to be reported, because no address was
    // built.
    EXPECT_FALSE(OpenRedirect(L"", nullptr, TRUE));
    EXPECT_TRUE(launches.Launches().empty());
    EXPECT_TRUE(OpenRedirectWithParam(L"t", L"p", nullptr, TRUE));
    ASSERT_EQ(launches.Launches().size(), 1u);
    // The redirect functions always ask for a visible window, unlike the hidden launches above.
    EXPECT_EQ(launches.Launches()[0].showCommand, SW_SHOW);
    EXPECT_EQ(launches.Launches()[0].arguments.back(), BuildRedirectUrl(L"t", L"p", nullptr).GetString());
}

// Compares the process locale before, inside and after the scope; it must be the same each time,
// since only the calling thread is switched.
TEST(ScopedCLocale, LeavesTheProcessLocaleAlone)
{
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // Called with null, setlocale only reports the current locale. The answer is copied, because
    // later calls may overwrite the text it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    {
        ScopedCLocale scope(L"C");
        char text[16];
        std::snprintf(text, sizeof text, "%.3f", 1.5);
        EXPECT_STREQ(text, "1.500");
        EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    }
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    // Puts back the locale a C program starts with, so later tests don't inherit C.UTF-8.
    std::setlocale(LC_ALL, "C");
}

} // namespace
