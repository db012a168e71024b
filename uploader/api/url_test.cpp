/*
 * Tests the URL helpers and the outputs that receive an HTTP reply. The URL tests cover the limits
 * of the fixed buffers, parsing, composing, encoding and decoding, several of them from tables
 * whose rows name themselves when they fail. The output tests drive their objects in the order
 * Initialize, Output, Uninitialize and then look at return codes, counters or the files written
 * under the temporary root.
 */
#include "uploader/api/http_output_file.h"
#include "uploader/api/output_manager.h"
#include "uploader/api/url_components.h"
#include "uploader/api/url_utility.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(UrlComponents, SettersRefuseTextsLongerThanTheirBuffers)
{
    CUrlComponents url;
    ASSERT_EQ(url.SetHostName(L"old"), 0u);
    // 128 characters plus the terminator do not fit a capacity of 128; the 127 tried further down
    // do.
    EXPECT_EQ(url.SetHostName(std::wstring(128, L'h').c_str()), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The refused text must leave the earlier one in place, which is why "old" was set first.
    EXPECT_STREQ(url.HostName(), L"old");
    EXPECT_EQ(url.SetHostName(std::wstring(127, L'h').c_str()), 0u);
    EXPECT_EQ(url.SetScheme(std::wstring(20, L's').c_str()), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(url.SetUrlPath(std::wstring(1024, L'p').c_str()), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // Four places hold "abc" and its terminator, while "abcd" would need five. The getter does not
    // change size, so the same variable serves both calls.
    TCHAR buffer[4];
    DWORD size = 4;
    ASSERT_EQ(url.SetUserName(L"abc"), 0u);
    EXPECT_EQ(url.GetUserName(buffer, &size), 0u);
    EXPECT_STREQ(buffer, L"abc");
    ASSERT_EQ(url.SetUserName(L"abcd"), 0u);
    EXPECT_EQ(url.GetUserName(buffer, &size), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // No password was set, and the accessor reports an empty text as null.
    EXPECT_EQ(url.Password(), nullptr);
}

TEST(UrlComponents, TheObjectNameIsPathThenExtraInformation)
{
    CUrlComponents url;
    ASSERT_EQ(url.SetUrlPath(L"/a"), 0u);
    ASSERT_EQ(url.SetExtraInfo(L"?b=1"), 0u);
    DWORD size = 0;
    // Without a buffer the call just reports the size: 2 for "/a", 4 for "?b=1" and 1 for the
    // terminator.
    ASSERT_EQ(url.GetObjectName(nullptr, &size), 0u);
    EXPECT_EQ(size, 7u);
    TCHAR small[6];
    // One short of what is needed. The refused call writes 7 back into size, and the next call
    // relies on that as the size of its buffer.
    size = 6;
    EXPECT_EQ(url.GetObjectName(small, &size), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 7u);
    TCHAR buffer[7];
    ASSERT_EQ(url.GetObjectName(buffer, &size), 0u);
    EXPECT_STREQ(buffer, L"/a?b=1");

    EXPECT_EQ(url.AppendExtraInfo(L'&'), 0u);
    EXPECT_STREQ(url.ExtraInfo(), L"?b=1&");
    // The extra information now has 5 characters: 5 + 1018 = 1023 reaches the limit, 5 + 1017 =
    // 1022 stays below it. The refused append changes nothing, so the second one also starts from
    // 5.
    EXPECT_EQ(url.AppendExtraInfo(std::wstring(1018, L'x').c_str()), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(url.AppendExtraInfo(std::wstring(1017, L'x').c_str()), 0u);
    url.ResetExtraInfo();
    // After the reset the buffer is a new, zeroed one, which the accessor reports as null.
    EXPECT_EQ(url.ExtraInfo(), nullptr);
}

TEST(UrlComponents, ParsesAndTellsHttps)
{
    // IsHttps compares the first five characters of the scheme as written, so capitals fail and a
    // longer scheme that begins with "https" passes.
    const struct {
        const wchar_t* url;
        bool https;
    } cases[] = {
        {L"https://h/x", true},
        {L"http://h/x", false},
        {L"HTTPS://h/x", false},
        {L"httpsx://h/x", true},
    };
    for (const auto& c : cases) {
        CUrlComponents url;
        ASSERT_EQ(url.Parse(c.url), 0u) << c.url;
        EXPECT_EQ(url.IsHttps(), c.https) << c.url;
    }
    CUrlComponents url;
    // User, password, a port other than the default and a query are all present, so the round trip
    // through CreateUrl below would show the loss of any of them.
    ASSERT_EQ(url.Parse(L"https://u:p@server:8443/rest?x=1"), 0u);
    EXPECT_STREQ(url.HostName(), L"server");
    INTERNET_PORT port = 0;
    url.GetPort(&port);
    EXPECT_EQ(port, 8443);
    TCHAR text[64];
    // Goes in as the capacity of text in characters.
    DWORD length = 64;
    ASSERT_EQ(url.CreateUrl(text, &length), 0u);
    EXPECT_STREQ(text, L"https://u:p@server:8443/rest?x=1");
    // Without a scheme the text cannot be split, and Parse passes on the error.
    EXPECT_NE(url.Parse(L"nonsense"), 0u);
}

TEST(ComposeUrl, WritesThePortOnlyWhereItIsNotTheSchemesDefault)
{
    // The rows pair a scheme number with a port. A default port is left out and another one is
    // written; an unknown scheme writes its port, and file, which has no default here, drops it.
    // The paths "x" and "" show the slash being supplied, and the last two rows show a user name
    // with and without a password.
    const struct {
        const wchar_t* scheme;
        INTERNET_SCHEME number;
        INTERNET_PORT port;
        const wchar_t* user;
        const wchar_t* password;
        const wchar_t* path;
        const wchar_t* url;
    } cases[] = {
        {L"https", INTERNET_SCHEME_HTTPS, 443, nullptr, nullptr, L"x", L"https://h/x"},
        {L"https", INTERNET_SCHEME_HTTPS, 8443, nullptr, nullptr, L"x", L"https://h:8443/x"},
        {L"http", INTERNET_SCHEME_HTTP, 80, nullptr, nullptr, L"/x", L"http://h/x"},
        {L"http", INTERNET_SCHEME_HTTP, 443, nullptr, nullptr, L"/x", L"http://h:443/x"},
        {L"ftp", INTERNET_SCHEME_FTP, 21, nullptr, nullptr, L"/x", L"ftp://h/x"},
        {L"gopher", INTERNET_SCHEME_GOPHER, 71, nullptr, nullptr, L"/x", L"gopher://h:71/x"},
        {L"odd", INTERNET_SCHEME_UNKNOWN, 9, nullptr, nullptr, L"/x", L"odd://h:9/x"},
        {L"file", INTERNET_SCHEME_FILE, 9, nullptr, nullptr, L"/x", L"file://h/x"},
        {L"http", INTERNET_SCHEME_HTTP, 80, L"u", L"p", L"", L"http://u:p@h/"},
        {L"http", INTERNET_SCHEME_HTTP, 80, L"u", nullptr, L"/", L"http://u@h/"},
    };
    for (const auto& c : cases) {
        // The component lengths stay 0, which tells ComposeUrl to read each text up to its
        // terminator.
        URL_COMPONENTS u {};
        u.dwStructSize = sizeof(u);
        // URL_COMPONENTS has non-const pointers, hence the casts; ComposeUrl takes the record as
        // const and just reads the texts.
        u.lpszScheme = const_cast<LPWSTR>(c.scheme);
        u.nScheme = c.number;
        u.lpszHostName = const_cast<LPWSTR>(L"h");
        u.nPort = c.port;
        u.lpszUserName = const_cast<LPWSTR>(c.user);
        u.lpszPassword = const_cast<LPWSTR>(c.password);
        u.lpszUrlPath = const_cast<LPWSTR>(c.path);
        TCHAR buffer[64];
        DWORD size = 64;
        ASSERT_EQ(UrlEncodeOptions::ComposeUrl(u, buffer, &size), 0u) << c.url;
        EXPECT_STREQ(buffer, c.url);
        // The size that comes back does not count the terminator.
        EXPECT_EQ(size, wcslen(c.url));
        // Room for the characters but not for the terminator: the call must refuse and still
        // report the full length.
        size = static_cast<DWORD>(wcslen(c.url));
        EXPECT_EQ(UrlEncodeOptions::ComposeUrl(u, buffer, &size), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(size, wcslen(c.url));
    }
}

TEST(EncodeUrl, EncodesEachComponentAsItsRulesSay)
{
    const UrlEncodeOptions options;
    CString encoded;
    ASSERT_EQ(options.EncodeUrl(L"http://us er:p@ss@h\u00f6st:8080/a b/c;d?q=\u00e9&r=1", encoded, nullptr, nullptr), 0u);
    EXPECT_EQ(encoded, CString(L"http://us%20er:p%40ss@h%C3%B6st:8080/a%20b/c;d?q=%C3%A9&r=1"));
    // Fails when the URL is split, before anything is encoded.
    EXPECT_NE(options.EncodeUrl(L"no scheme", encoded, nullptr, nullptr), 0u);
}

TEST(UrlDecode, ReplacesTheSequencesOneAfterTheOther)
{
    const struct {
        const wchar_t* text;
        const wchar_t* decoded;
    } cases[] = {
        {L"a%20b%3C%3E%23%7B%7D%7C%5C%5E%7E%5B%5D%60", L"a b<>#{}|\\^~[]`"},
        {L"%3B%2F%3F%3A%40%3D%26%24%2C%21%2A%27%28%29", L";/?:@=&$,!*'()"},
        {L"%0A%0D%2B%25", L"\n\r+%"},
        // %25 comes last, so what it uncovers stays encoded.
        {L"%2520", L"%20"},
        // Lower-case digits and other sequences are left alone.
        {L"%2f%C3%A9%41", L"%2f%C3%A9%41"},
    };
    for (const auto& c : cases) {
        // UrlDecode works in place, so each row is copied before it is changed.
        CString text = c.text;
        UrlDecode(text);
        EXPECT_EQ(text, CString(c.decoded)) << c.text;
    }
}

// An output that counts its calls and bytes without keeping the data. The result of Initialize is
// chosen by the test, so that one output in a chain can be made to fail.
class RecordingOutput : public IHttpOutput {
public:
    explicit RecordingOutput(DWORD initializeResult = 0) : m_initializeResult(initializeResult) {}
    DWORD Initialize(DWORD, DWORD) override
    {
        ++initialized;
        return m_initializeResult;
    }
    DWORD Output(const BYTE*, DWORD length) override
    {
        // Adds up the lengths over all calls.
        bytes += length;
        return 0;
    }
    DWORD Uninitialize() override { return 0; }
    int initialized = 0;
    DWORD bytes = 0;

private:
    DWORD m_initializeResult;
};

// The stop concerns Initialize: the 5 of the first output comes back and the second is not
// reached.
TEST(OutputManager, StopsAtTheFirstOutputThatFails)
{
    COutputManager manager;
    RecordingOutput failing(5);
    RecordingOutput second;
    manager.AddOutput(&failing);
    manager.AddOutput(&second);
    EXPECT_EQ(manager.Initialize(200, 10), 5u);
    EXPECT_EQ(second.initialized, 0);
    const BYTE data[3] = {};
    // Output returns 0 from both objects, so the data gets through to the second one even though
    // the first failed to initialize.
    EXPECT_EQ(manager.Output(data, 3), 0u);
    EXPECT_EQ(second.bytes, 3u);
    EXPECT_EQ(manager.RemoveOutput(&failing), 0u);
    // The first removal took the entry out, so a second one for the same output finds nothing.
    EXPECT_EQ(manager.RemoveOutput(&failing), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    EXPECT_EQ(manager.GetOutputCount(), 1u);
}

TEST(HttpOutputFile, WritesTheResponseToItsFile)
{
    const auto path = Vorlane::Testing::CurrentRoot() / "reply.xml";
    CHttpOutputFile output;
    output.SetFile(path.wstring().c_str(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    // The announced length is 5 but 6 bytes follow; all 6 must be in the file, so the length is no
    // limit.
    ASSERT_EQ(output.Initialize(200, 5), 0u);
    ASSERT_EQ(output.Output(reinterpret_cast<const BYTE*>("<rsp/>"), 6), 0u);
    ASSERT_EQ(output.Uninitialize(), 0u);
    // A second Uninitialize with no file open must succeed as well.
    EXPECT_EQ(output.Uninitialize(), 0u);
    EXPECT_EQ(Vorlane::Testing::ReadFile(path), "<rsp/>");

    CHttpOutputFile missingFolder;
    // The folder "no" does not exist, so the error has to name the path and not the file.
    missingFolder.SetFile((Vorlane::Testing::CurrentRoot() / "no" / "such.xml").wstring().c_str(), CREATE_ALWAYS, 0);
    EXPECT_EQ(missingFolder.Initialize(200, 0), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// The client's debug output starts disabled and offers no way to enable it;
// this test switches it on to see the names it would write.
class EnabledDebugFile : public CHttpOutputDebugFile {
public:
    EnabledDebugFile() { m_enabled = true; }
};

// The number has four digits and goes before the extension, or at the end of a name that has none.
// It rises with each Initialize of the same object.
TEST(HttpOutputDebugFile, NumbersItsFilesBeforeTheExtension)
{
    const auto root = Vorlane::Testing::CurrentRoot();
    const struct {
        const char* name;
        std::vector<const char*> files;
    } cases[] = {
        {"log", {"log_0000", "log_0001"}},
        {"ServerResponseDebug.txt", {"ServerResponseDebug_0000.txt", "ServerResponseDebug_0001.txt"}},
    };
    for (const auto& c : cases) {
        // A new object for each row, because both rows expect the numbering to begin at 0000.
        EnabledDebugFile output;
        output.SetFile((root / c.name).wstring().c_str(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
        for (const char* file : c.files) {
            ASSERT_EQ(output.Initialize(200, 1), 0u);
            ASSERT_EQ(output.Output(reinterpret_cast<const BYTE*>("x"), 1), 0u);
            ASSERT_EQ(output.Uninitialize(), 0u);
            EXPECT_EQ(Vorlane::Testing::ReadFile(root / file), "x") << file;
        }
        // The name without a number must not be created.
        EXPECT_FALSE(std::filesystem::exists(root / c.name));
    }
    CHttpOutputDebugFile disabled;
    disabled.SetFile((root / "quiet.txt").wstring().c_str(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(disabled.IsEnabled());
    // While disabled, the calls still report success, so a caller needs no special case; the check
    // below shows that no file was made.
    EXPECT_EQ(disabled.Initialize(200, 1), 0u);
    EXPECT_EQ(disabled.Uninitialize(), 0u);
    EXPECT_FALSE(std::filesystem::exists(root / "quiet_0000.txt"));
}

} // namespace
