/*
 * Drives URLDownloadToFileW and InternetCheckConnectionW against a local HTTP server and compares
 * what comes back with a known byte pattern. A callback object kept on the test's stack answers
 * the download as the test has set it and keeps what it was told, so events, results and reference
 * count can be checked once the call has returned. The fixture gives a scratch folder, one fixed
 * target path and a listening server. Tests that run through a table share that path, so what one
 * case leaves there matters to the next.
 */
#include "platform/wininet/url_download.h"
#include "platform/wininet/test_download_server.h"

#include "platform/crypto/test_signing.h"
#include "testing/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Vorlane::Testing::DownloadPattern;
using Vorlane::Testing::DownloadServer;

// Widens char by char, which is right for ASCII only; the URLs used here are ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Records what the download tells it; answers as set.
class RecordingCallback : public IBindStatusCallback, public IHttpSecurity {
public:
    struct Event {
        ULONG status;
        ULONG progress;
        ULONG maximum;
        std::wstring text;
    };

    // With this default, a certificate problem that a test did not plan for ends its download with
    // E_ABORT.
    HRESULT securityAnswer = E_ABORT;
    // 0 is no BINDSTATUS value, so by default nothing is aborted.
    ULONG abortAtStatus = 0;       // OnProgress answers E_ABORT for this status
    bool exposeSecurity = true;

    std::vector<Event> events;
    std::vector<DWORD> problems;
    DWORD bindFlagsAsked = 0;
    // No test expects S_FALSE as a result, so a download that never calls OnStopBinding fails the
    // comparison.
    HRESULT stopResult = S_FALSE;
    int stops = 0;

    // IUnknown is inherited along two paths, so the cast has to name one. Asking for IUnknown
    // gives the IBindStatusCallback side whichever interface it is asked through, as COM identity
    // requires. With exposeSecurity off, IWindowForBindingUI is refused together with
    // IHttpSecurity.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == Com::IidOf<IUnknown>() || iid == Com::IidOf<IBindStatusCallback>())
            *object = static_cast<IBindStatusCallback*>(this);
        else if (exposeSecurity && (iid == Com::IidOf<IHttpSecurity>() || iid == Com::IidOf<IWindowForBindingUI>()))
            *object = static_cast<IHttpSecurity*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // The pointer handed out carries its own reference, which the asker has to release.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    // Never deletes, because the object lives on the test's stack. The count starts at 1 for the
    // test itself, so 1 after a download means that every reference taken was given back.
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; }
    ULONG References() const { return m_references; }

    // E_NOTIMPL is a failure code but not E_ABORT, so the download goes on.
    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG maximum, ULONG status, LPCWSTR text) override
    {
        // The text is copied, so it can be compared after the call. A null text is stored as an
        // empty string, since a wstring cannot be built from null.
        events.push_back({status, progress, maximum, text ? text : L""});
        return status == abortAtStatus ? E_ABORT : S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR) override
    {
        stopResult = result;
        ++stops;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* flags, BINDINFO*) override
    {
        *flags = BINDF_GETNEWESTVERSION;
        // Stays 0 unless GetBindInfo is called, so the test can tell that the flags were asked
        // for.
        bindFlagsAsked = *flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWindow(REFGUID, HWND* window) override
    {
        *window = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnSecurityProblem(DWORD problem) override
    {
        problems.push_back(problem);
        return securityAnswer;
    }

    // Keeps the order in which the events arrived.
    std::vector<Event> Of(ULONG status) const
    {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.status == status)
                out.push_back(e);
        return out;
    }

private:
    std::atomic<ULONG> m_references{1};
};

class UrlDownloadTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
    // is not there.
    void SetUp() override { ASSERT_TRUE(m_server.Listening()); }

    std::filesystem::path Target() const { return m_folder.Path() / "download.bin"; }

    HRESULT Download(const std::string& url, RecordingCallback& callback)
    {
        return URLDownloadToFileW(nullptr, Wide(url).c_str(), Target().wstring().c_str(), 0, &callback);
    }

    // Reads blocks of 65536 bytes and checks each byte against its offset in the file. For 70000
    // bytes the second read gets 4464 and sets the end state; they are still checked through
    // gcount before the loop ends. A file that cannot be opened counts as 0 bytes, so for size 0
    // the caller must check separately that it exists.
    static bool HoldsPattern(const std::filesystem::path& path, std::uint64_t size)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buffer(1 << 16);
        std::uint64_t at = 0;
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            for (std::streamsize i = 0; i < in.gcount(); ++i, ++at)
                if (static_cast<std::uint8_t>(buffer[static_cast<std::size_t>(i)]) != DownloadPattern(at))
                    return false;
        }
        // Catches files that are too short, and files that are too long even when the extra bytes
        // carry on the pattern.
        return at == size;
    }

    Vorlane::Testing::ScratchFolder m_folder{"url-download-test"};
    DownloadServer m_server;
};

TEST_F(UrlDownloadTest, ADownloadReportsItsProgressAndLandsWhole)
{
    const struct {
        const char* path;
        std::uint64_t size;
        ULONG maximum;   // as reported with each step
    } cases[] = {
        {"/bytes/3000000/Setup.exe", 3000000, 3000000},
        {"/bytes/0/Empty.exe", 0, 0},
        {"/nolength/70000/NoLength.exe", 70000, 0},
    };
    // The file is not removed between cases: the empty download finds 3000000 bytes in place and
    // must truncate them to pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingCallback callback;
        ASSERT_EQ(Download(m_server.Url(c.path), callback), S_OK);
        EXPECT_TRUE(HoldsPattern(Target(), c.size));
        EXPECT_EQ(callback.bindFlagsAsked, BINDF_GETNEWESTVERSION);
        EXPECT_EQ(callback.stops, 1);
        EXPECT_EQ(callback.stopResult, S_OK);
        EXPECT_EQ(callback.References(), 1u);
        const auto steps = callback.Of(BINDSTATUS_DOWNLOADINGDATA);
        // Remains 0 when no step is told, so the empty file passes with or without a
        // DOWNLOADINGDATA event.
        ULONG last = 0;
        for (const auto& step : steps) {
            EXPECT_GE(step.progress, last);
            EXPECT_EQ(step.maximum, c.maximum);
            last = step.progress;
        }
        EXPECT_EQ(last, static_cast<ULONG>(c.size));
        ASSERT_FALSE(callback.events.empty());
        // None of these URLs redirects, so nothing may be told before the beginning of the data.
        EXPECT_EQ(callback.events.front().status, static_cast<ULONG>(BINDSTATUS_BEGINDOWNLOADDATA));
        EXPECT_EQ(callback.events.back().status, static_cast<ULONG>(BINDSTATUS_ENDDOWNLOADDATA));
        struct stat st {};
        // Also shows that the empty file really exists, which HoldsPattern cannot tell.
        ASSERT_EQ(::stat(Target().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(UrlDownloadTest, RedirectsAreToldWithTheirTargetAndFailuresLeaveNoFile)
{
    // The target has a query of its own, so the test also shows that it is told whole, including
    // the second question mark.
    const std::string errorPage = "/CustomErrors/Error404.aspx?aspxerrorpath=/Setup.exe";
    const struct {
        const char* what;
        std::string url;
        HRESULT result;
        std::wstring redirectedTo;   // empty: no redirect told
    } cases[] = {
        {"redirect to the error page", m_server.Url("/redirect?to=" + errorPage), INET_E_OBJECT_NOT_FOUND,
         Wide(m_server.Url(errorPage))},
        {"redirect to the file", m_server.Url("/redirect?to=/bytes/10/A.exe"), S_OK,
         Wide(m_server.Url("/bytes/10/A.exe"))},
        {"not found", m_server.Url("/none/Setup.exe"), INET_E_OBJECT_NOT_FOUND, L""},
        {"redirect to another protocol", m_server.Url("/redirect?to=ftp://127.0.0.1/Setup.exe"),
         INET_E_UNKNOWN_PROTOCOL, L"ftp://127.0.0.1/Setup.exe"},
        {"file URL", "file:///etc/passwd", INET_E_UNKNOWN_PROTOCOL, L""},
        {"nothing listens", "http://127.0.0.1:1/Setup.exe", INET_E_CANNOT_CONNECT, L""},
    };
    // The ftp case expects both a redirect event and a failure: the target is told first and
    // refused afterwards.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCallback callback;
        EXPECT_EQ(Download(c.url, callback), c.result);
        // OnStopBinding is expected for failures too, even for the file URL, where nothing is
        // fetched.
        EXPECT_EQ(callback.stopResult, c.result);
        const auto redirects = callback.Of(BINDSTATUS_REDIRECTING);
        if (c.redirectedTo.empty()) {
            EXPECT_TRUE(redirects.empty());
        } else {
            ASSERT_EQ(redirects.size(), 1u);
            EXPECT_EQ(redirects[0].text, c.redirectedTo);
        }
        EXPECT_EQ(std::filesystem::exists(Target()), c.result == S_OK);
        // Without this, the file of a successful case would still be there when the next case
        // expects none.
        std::filesystem::remove(Target());
    }
}

TEST_F(UrlDownloadTest, AnAbortAnswerEndsTheDownload)
{
    RecordingCallback callback;
    callback.abortAtStatus = BINDSTATUS_DOWNLOADINGDATA;
    EXPECT_EQ(Download(m_server.Url("/bytes/5000000/Big.exe"), callback), E_ABORT);
    // One event only: after the E_ABORT answer no further progress may be told, though the 5000000
    // bytes are not all in.
    EXPECT_EQ(callback.Of(BINDSTATUS_DOWNLOADINGDATA).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(Target()));
}

TEST_F(UrlDownloadTest, TheFileIsNotWrittenThroughALink)
{
    const auto elsewhere = m_folder.Path() / "elsewhere.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // download starts.
    std::ofstream(elsewhere) << "keep";
    std::filesystem::create_symlink(elsewhere, Target());
    RecordingCallback callback;
    EXPECT_EQ(Download(m_server.Url("/bytes/10/A.exe"), callback), INET_E_CANNOT_CREATE_FILE);
    std::ifstream in(elsewhere);
    // The error code alone would not show that the linked file was left untouched, so its content
    // is read back.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(UrlDownloadTest, AnUntrustedCertificateIsASecurityProblem)
{
    const auto keys = Crypto::Testing::MakeAuthority(m_folder.Path(), "server", "127.0.0.1");
    ASSERT_FALSE(keys.certificate.empty());
    // A second server, with a certificate, beside the fixture's plain one. Its certificate is made
    // in the scratch folder, so the default paths do not vouch for it.
    DownloadServer tls(keys.certificate, keys.key);
    ASSERT_TRUE(tls.Listening());
    const struct {
        const char* what;
        bool exposeSecurity;
        HRESULT answer;
        HRESULT result;
        std::size_t problems;
    } cases[] = {
        {"aborted", true, E_ABORT, E_ABORT, 1},
        {"allowed by the user", true, S_FALSE, S_OK, 1},
        {"no security interface", false, E_ABORT, INET_E_SECURITY_PROBLEM, 0},
        {"other answer", true, E_FAIL, INET_E_SECURITY_PROBLEM, 1},
    };
    // When the interface is hidden, the E_ABORT set as answer is never asked for and the result is
    // INET_E_SECURITY_PROBLEM instead. For S_FALSE a single problem is expected, so the second
    // fetch must not ask again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCallback callback;
        callback.exposeSecurity = c.exposeSecurity;
        callback.securityAnswer = c.answer;
        EXPECT_EQ(Download(tls.Url("/bytes/1000/Setup.exe"), callback), c.result);
        EXPECT_EQ(callback.problems.size(), c.problems);
        // The download queries the callback for IHttpSecurity; that reference must be released
        // whatever the answer was.
        EXPECT_EQ(callback.References(), 1u);
        EXPECT_EQ(std::filesystem::exists(Target()), c.result == S_OK);
        std::filesystem::remove(Target());
    }
}

TEST_F(UrlDownloadTest, ConnectionCheckReachesTheHostAndPort)
{
    // The path plays no part: only the host and port are connected to.
    EXPECT_TRUE(InternetCheckConnectionW(Wide(m_server.Url("/help/index.htm")).c_str(), FLAG_ICC_FORCE_CONNECTION, 0));
    EXPECT_FALSE(InternetCheckConnectionW(L"http://127.0.0.1:1/help", FLAG_ICC_FORCE_CONNECTION, 0));
    // The error is read straight after the failing call, before another call can replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_FALSE(InternetCheckConnectionW(L"not a url", FLAG_ICC_FORCE_CONNECTION, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
}

} // namespace
