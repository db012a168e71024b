/*
 * Checks the uploader's alive check, version and update calls against a test server whose journal
 * shows which requests really arrived. Tests set an endpoint's availability directly and add
 * faults to the server, then compare return values, output texts and journal counts. That
 * separates a call refused by the uploader itself from one the server failed. The last two tests
 * cover the event written for a system error and the clearing of the presentation results.
 */
#include "uploader/service/uploader.h"

#include "platform/win32/errors.h"
#include "platform/win32/event_log.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_certificates.h"
#include "foundation/util/uploader_pipe.h"
#include "uploader/service/replies_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using Vorlane::OvantaServer::FaultRule;
using Vorlane::Testing::OvantaServerInstance;

// Counts the journal entries with exactly this method name. A count of 0 proves that the uploader
// turned a call down before sending it.
size_t CallsOf(OvantaServerInstance& server, const std::string& method)
{
    size_t calls = 0;
    for (const auto& entry : server->GetJournal().Snapshot())
        calls += entry.method == method;
    return calls;
}

class ServerInfo : public ::testing::Test {
protected:
    // The two versions differ, so a mix-up between the server's and the client's version would
    // show.
    ServerInfo()
        : server("server", [](auto& config) {
              config.serverVersion = "5.3.1";
              config.clientVersion = "5.2.7";
              config.updateAction = "Update";
              config.clientDownloadUrl = "http://127.0.0.1/setup.exe";
          }),
          url(Win32::FromUtf8(server.Url()))
    {
        Vorlane::Testing::PrepareUploader(uploader, url);
    }

    OvantaServerInstance server;
    CString url;
    Uploader uploader;
};

TEST_F(ServerInfo, AliveMarksTheEndpointReachableOnlyForTheExactAnswer)
{
    const struct {
        const char* name;
        const char* answer; // nullptr: the server's own "alive"
        int result;
    } cases[] = {
        {"alive", nullptr, 0},
        {"capitalised", "Alive", -1},
        {"empty", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->ClearFaults();
        if (c.answer)
            server->AddFault(FaultRule::AliveText(c.answer).On("Ovanta.Info.Alive"));
        // Starts from the opposite of the expected state, so the check below proves that the call
        // changed it and did not just find it that way.
        uploader.m_endpoints.SetEndpointAvailability(url, c.result != 0);
        EXPECT_EQ(uploader.CheckManagerAlive(url, false), c.result);
        EXPECT_EQ(uploader.m_endpoints.IsEndpointUnavailable(url), c.result == 0 ? 0 : -1);
    }
    server->ClearFaults();
    uploader.CheckManagerAlive(url, true);
    const auto journal = server->GetJournal().Snapshot();
    ASSERT_FALSE(journal.empty());
    // Looks in the newest journal entry, the one left by the forced call just made.
    bool forced = false;
    for (const auto& parameter : journal.back().parameters)
        forced |= parameter.name == "force" && parameter.decoded == "true";
    EXPECT_TRUE(forced);

    // With the server gone the exact error is left open. What matters is that it is nonzero and
    // that the endpoint becomes unavailable.
    server->Stop();
    EXPECT_NE(uploader.CheckManagerAlive(url, false), 0);
    EXPECT_EQ(uploader.m_endpoints.IsEndpointUnavailable(url), -1);
}

TEST_F(ServerInfo, ARefusedCertificateHoldsTheEndpointOffWithoutACall)
{
    Vorlane::Testing::TestPki pki;
    const auto files = pki.Issue(Vorlane::Testing::CertificateKind::SelfSigned,
                                 Vorlane::Testing::CurrentRoot() / "pki", "self-signed");
    OvantaServerInstance tls("tls", [&](auto& config) {
        config.https = true;
        config.tlsChainFile = files.chain.string();
        config.tlsKeyFile = files.key.string();
    });
    tls.ExpectViolation("path"); // the certificate diagnosis asks for the host
    const CString endpoint = Win32::FromUtf8(tls->TlsEndpointUrl());
    uploader.m_endpoints.ResetToEndpoint(endpoint);

    // The first call does reach the server and stores the certificate failure that all the
    // following refusals rest on.
    EXPECT_EQ(uploader.CheckManagerAlive(endpoint, false), 12045);
    EXPECT_FALSE(uploader.IsEndpointCertificateAccepted(endpoint));
    // Taken after that first call, so any later request would raise the count checked at the end.
    const size_t requests = tls->GetJournal().Snapshot().size();

    // Marks the endpoint available again, so the -1 below can come only from the certificate
    // hold-off. The alive check then clears the mark, which is why it is set once more for the
    // version calls.
    uploader.m_endpoints.SetEndpointAvailability(endpoint, true);
    EXPECT_EQ(uploader.CheckManagerAlive(endpoint, true), -1);
    EXPECT_EQ(uploader.m_endpoints.IsEndpointUnavailable(endpoint), -1);
    uploader.m_endpoints.SetEndpointAvailability(endpoint, true);
    CString version = L"stale";
    EXPECT_EQ(uploader.GetServerVersion(endpoint, version), -1);
    EXPECT_TRUE(version.IsEmpty());
    EXPECT_EQ(uploader.GetAvailableClientVersion(endpoint, version), -1);
    PipeReply reply;
    EXPECT_EQ(uploader.GetUpdateActionForClient(endpoint, L"5.2.0.118", L"", reply), -1);
    // A refusal by the certificate check must not add a failure document to the reply.
    EXPECT_TRUE(reply.IsEmpty());
    EXPECT_EQ(tls->GetJournal().Snapshot().size(), requests);

    // Ignoring certificate errors lets the calls through again.
    uploader.m_settings.IgnoreSslCertificateErrors = true;
    // Both switches are needed: the setting above opens the uploader's own hold-off check, and
    // this one is in the settings handed to each server call.
    uploader.m_clientSettings.ignoreCertificateErrors = true;
    EXPECT_EQ(uploader.CheckManagerAlive(endpoint, false), 0);
}

TEST_F(ServerInfo, VersionsComeFromAReachableEndpointOnly)
{
    // The fixture has not marked the endpoint available, so both version calls are refused. The
    // old text must still be cleared, so that a caller cannot take it for an answer.
    CString version = L"stale";
    EXPECT_EQ(uploader.GetServerVersion(url, version), -1);
    EXPECT_TRUE(version.IsEmpty());
    version = L"stale";
    EXPECT_EQ(uploader.GetAvailableClientVersion(url, version), -1);
    EXPECT_TRUE(version.IsEmpty());
    EXPECT_EQ(CallsOf(server, "Ovanta.Info.Version") + CallsOf(server, "Ovanta.Info.ClientVersion"), 0u);

    uploader.m_endpoints.SetEndpointAvailability(url, true);
    EXPECT_EQ(uploader.GetServerVersion(url, version), 0);
    EXPECT_EQ(version, CString(L"5.3.1"));
    EXPECT_EQ(uploader.GetAvailableClientVersion(url, version), 0);
    EXPECT_EQ(version, CString(L"5.2.7"));

    // At this point version holds "5.2.7" from the call before, so the check for empty text shows
    // that a server failure clears it too.
    server->AddFault(FaultRule::StatFail(500, "busy").On("Ovanta.Info.Version"));
    EXPECT_NE(uploader.GetServerVersion(url, version), 0);
    EXPECT_TRUE(version.IsEmpty());
}

TEST_F(ServerInfo, UpdateActionReplacesTheReplyOrAppendsTheFailure)
{
    PipeReply reply;
    // Earlier text makes the three outcomes distinguishable: a refusal keeps it, a success
    // replaces it, and a failed call adds to it.
    reply.Append(L"earlier ");
    EXPECT_EQ(uploader.GetUpdateActionForClient(url, L"5.2.0.118", L"true", reply), -1);
    EXPECT_EQ(reply.Text(), CString(L"earlier "));
    EXPECT_EQ(CallsOf(server, "Ovanta.Info.GetUpdateActionForClient"), 0u);

    uploader.m_endpoints.SetEndpointAvailability(url, true);
    ASSERT_EQ(uploader.GetUpdateActionForClient(url, L"5.2.0.118", L"true", reply), 0);
    EXPECT_EQ(reply.Text().Find(L"earlier"), -1);
    EXPECT_NE(reply.Text().Find(L"<updateAction>Update</updateAction>"), -1) << reply.Text().GetString();
    EXPECT_NE(reply.Text().Find(L"<clientDownloadUrl>http://127.0.0.1/setup.exe</clientDownloadUrl>"), -1);
    // The third argument has to reach the server as the parameter isPortable. The update call was
    // the last one made, so its entry is at the end of the journal.
    const auto journal = server->GetJournal().Snapshot();
    bool portable = false;
    for (const auto& parameter : journal.back().parameters)
        portable |= parameter.name == "isPortable" && parameter.decoded == "true";
    EXPECT_TRUE(portable);

    server->AddFault(FaultRule::HttpStatus(503, false).On("Ovanta.Info.GetUpdateActionForClient"));
    PipeReply failed;
    failed.Append(L"earlier");
    const int result = uploader.GetUpdateActionForClient(url, L"5.2.0.118", L"", failed);
    ASSERT_NE(result, 0);
    CString expected;
    // The failure document follows the earlier text directly and carries the same number that the
    // call returned.
    expected.Format(L"earlier<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"%d\" /></rsp>", result);
    EXPECT_EQ(failed.Text(), expected);
}

TEST_F(ServerInfo, ProcessErrorMessageReportsTheLastErrorWithTheDefaultEndpoint)
{
    // The log may already hold events, so the test compares with the count from before. It is read
    // before the error is set, as reading it could change the last error.
    const size_t before = Win32::ReadEventLog(L"Application").size();
    SetLastError(ERROR_BROKEN_PIPE);
    // The event must name the line of the call, so the call has to stay on the line directly below
    // this one.
    const int line = __LINE__ + 1;
    uploader.ProcessErrorMessage();
    const auto events = Win32::ReadEventLog(L"Application");
    ASSERT_EQ(events.size(), before + 1);
    const auto& event = events.back();
    EXPECT_EQ(event.eventId, 0xC0020065u);
    EXPECT_EQ(event.category, 1);
    EXPECT_EQ(event.type, EVENTLOG_ERROR_TYPE);
    ASSERT_EQ(event.strings.size(), 7u);
    EXPECT_EQ(event.strings[0], L"UploadService");
    EXPECT_EQ(event.strings[1], std::to_wstring(line));
    EXPECT_EQ(event.strings[2], L"Uploader::ProcessErrorMessage");
    // 109 is the value of ERROR_BROKEN_PIPE, set above, and appears again in the message text.
    EXPECT_EQ(event.strings[3], L"109");
    EXPECT_EQ(event.strings[5], L"failed with error 109: The pipe has been ended.");
    EXPECT_EQ(event.strings[6], std::wstring(url.GetString()));
}

TEST_F(ServerInfo, ClearPresentationResultsEmptiesTheList)
{
    // The test holds the lock for its own push_back and keeps it during the call, as
    // ClearPresentationResults expects of its caller.
    std::lock_guard<std::mutex> lock(uploader.m_presentationResultsLock);
    uploader.m_presentationResults.push_back({L"2026-12-15 07:00:00 +0000", L"http://x/1", 0, 0});
    uploader.ClearPresentationResults();
    EXPECT_TRUE(uploader.m_presentationResults.empty());
}

} // namespace
