#include "uploader/api/ovanta_client.h"

#include "platform/win32/event_log.h"
#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_certificates.h"
#include "uploader/service/event_log.h"
#include "uploader/service/uploader_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using Vorlane::OvantaServer::FaultRule;
using Vorlane::OvantaServer::JournalEntry;
using Vorlane::Testing::OvantaServerInstance;

Ovanta::ClientSettings TestSettings()
{
    Ovanta::ClientSettings settings;
    settings.logLevel = 2;
    settings.clientId = L"0f8fad5b-d9cb-469f-a165-70867728950e";
    settings.computerName = L"LECTERN-01";
    settings.clientVersion = L"5.2.0.118";
    return settings;
}

CString UrlOf(OvantaServerInstance& server) { return Win32::FromUtf8(server.Url()); }

// The parameters a method sent, without those the REST layer and the API object add.
std::vector<std::string> OwnNames(const JournalEntry& entry)
{
    static const std::set<std::string> common {"method", "apiKey", "callSignature", "platform", "osVersion",
                                               "clientId", "computerName", "clientVersion"};
    std::vector<std::string> names;
    for (const auto& p : entry.parameters)
        if (!common.count(p.name))
            names.push_back(p.name);
    return names;
}

const Vorlane::OvantaServer::JournalParameter* Find(const JournalEntry& entry, const std::string& name)
{
    for (const auto& p : entry.parameters)
        if (p.name == name)
            return &p;
    return nullptr;
}

std::vector<JournalEntry> Calls(OvantaServerInstance& server, const std::string& method)
{
    std::vector<JournalEntry> calls;
    for (auto& entry : server->GetJournal().Snapshot())
        if (entry.method == method)
            calls.push_back(entry);
    return calls;
}

std::vector<Win32::EventLogRecord> Events()
{
    return Win32::ReadEventLog(Win32::EventLogOfSource(kUploaderEventSourceName));
}

class OvantaApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, L"/opt/portavo/messages.dll",
                               kUploaderEventCategoryCount);
    }
    CString NewPresentation(OvantaServerInstance& server, const CString& authCode)
    {
        Ovanta::Presentation presentation(UrlOf(server), TestSettings());
        CString id, link;
        bool cloud = false;
        int status = 0;
        EXPECT_EQ(presentation.Create(authCode, L"102", L"", L"", L"", L"", L"1", L"",
                                      L"", L"", L"", L"", L"", L"", L"", false, L"", id, link, cloud, status),
                  0);
        return id;
    }
    CString SignIn(OvantaServerInstance& server)
    {
        Ovanta::Auth auth(UrlOf(server), TestSettings());
        CString email, authCode, name;
        EXPECT_EQ(auth.Authenticate(L"alice", L"secret", email, authCode, name), 0);
        return authCode;
    }
};

TEST_F(OvantaApiTest, SignInSendsItsParametersAndReadsTheReply)
{
    OvantaServerInstance server;
    Ovanta::Auth auth(UrlOf(server), TestSettings());
    CString email, authCode, name;
    ASSERT_EQ(auth.Authenticate(L"alice", L"secret", email, authCode, name), 0);
    EXPECT_FALSE(authCode.IsEmpty());
    EXPECT_EQ(std::wstring(name.GetString()), L"Alice Example");
    EXPECT_EQ(std::wstring(email.GetString()), L"alice@example.test");

    CString guestEmail, guestCode, guestName;
    ASSERT_EQ(auth.Authenticate(L"Guest", L"", guestEmail, guestCode, guestName), 0);

    bool valid = false;
    Ovanta::Auth check(UrlOf(server), TestSettings());
    ASSERT_EQ(check.IsValidAuthCode(authCode, valid), 0);
    EXPECT_TRUE(valid);
    EXPECT_EQ(check.IsValidAuthCode(L"", valid), 0);
    EXPECT_FALSE(valid);

    const auto signIns = Calls(server, "Ovanta.Auth.Authenticate");
    ASSERT_EQ(signIns.size(), 2u);
    EXPECT_EQ(OwnNames(signIns[0]), (std::vector<std::string> {"userName", "password"}));
    EXPECT_EQ(OwnNames(signIns[1]), (std::vector<std::string> {"userName"}));
    EXPECT_EQ(signIns[0].verb, "POST");
    ASSERT_NE(Find(signIns[0], "platform"), nullptr);
    EXPECT_EQ(Find(signIns[0], "platform")->decoded, "win");
    const auto checks = Calls(server, "Ovanta.Auth.IsValidAuthCode");
    ASSERT_EQ(checks.size(), 1u); // none for the empty authCode
    EXPECT_EQ(checks[0].verb, "GET");
    EXPECT_TRUE(Events().empty());
}

TEST_F(OvantaApiTest, OsVersionIsTheSystemLibrarysVersion)
{
    OvantaServerInstance server;
    const auto sentVersion = [&] {
        Ovanta::Info info(UrlOf(server), TestSettings());
        CString version;
        EXPECT_EQ(info.Version(version), 0);
        const auto calls = Calls(server, "Ovanta.Info.Version");
        const auto* os = calls.empty() ? nullptr : Find(calls.back(), "osVersion");
        return os ? os->decoded : std::string("(none)");
    };
    EXPECT_EQ(sentVersion(), "10.0.19045.0");
    Win32::SetReportedWindowsVersion(6, 3, 9600);
    EXPECT_EQ(sentVersion(), "6.3.9600.0");
    Win32::ResetReportedWindowsVersion();
}

TEST_F(OvantaApiTest, InfoEndpointAndProfileMethods)
{
    OvantaServerInstance server;
    const CString url = UrlOf(server);
    const CString authCode = SignIn(server);
    CString text;
    {
        Ovanta::Info info(L"http://127.0.0.1:1/unused", TestSettings());
        ASSERT_EQ(info.Alive(url, true, text), 0);
        EXPECT_EQ(std::wstring(text.GetString()), L"alive");
    }
    {
        Ovanta::Info info(url, TestSettings());
        ASSERT_EQ(info.Version(text), 0);
        EXPECT_EQ(std::wstring(text.GetString()), L"5.2.0");
    }
    {
        Ovanta::Info info(url, TestSettings());
        ASSERT_EQ(info.ClientVersion(text), 0);
        EXPECT_EQ(std::wstring(text.GetString()), L"5.2.0");
    }
    {
        Ovanta::Info info(url, TestSettings());
        ASSERT_EQ(info.GetLoginType(url, text), 0);
        EXPECT_NE(text.Find(L"useVorlaneLogin"), -1);
        EXPECT_EQ(info.GetLoginType(L"", text), -1);
    }
    {
        Ovanta::Info info(url, TestSettings());
        ASSERT_EQ(info.GetUpdateActionForClient(text, L"5.1.0", L""), 0);
        EXPECT_NE(text.Find(L"NoUpdate"), -1);
    }
    {
        Ovanta::Endpoint endpoint(url, TestSettings());
        ASSERT_EQ(endpoint.GetEndpoint(text), 0);
        EXPECT_FALSE(text.IsEmpty());
    }
    {
        Ovanta::Profile profile(url, TestSettings());
        ASSERT_EQ(profile.GetUserProfilesRecordSettings(authCode, text), 0);
        EXPECT_NE(text.Find(L"Alice's lectures"), -1);
    }
    EXPECT_EQ(OwnNames(Calls(server, "Ovanta.Info.Alive").at(0)), (std::vector<std::string> {"force"}));
    EXPECT_EQ(OwnNames(Calls(server, "Ovanta.Info.GetUpdateActionForClient").at(0)),
              (std::vector<std::string> {"recorderVersion"}));
    EXPECT_EQ(OwnNames(Calls(server, "Ovanta.Profile.GetUserProfilesRecordSettings").at(0)),
              (std::vector<std::string> {"authCode"}));
    EXPECT_TRUE(Events().empty());
}

TEST_F(OvantaApiTest, LoginTypeFallsBackOnlyForAFailReply)
{
    OvantaServerInstance server;
    server->AddFault(FaultRule::StatFail(1, "No").On("Ovanta.Info.GetLoginType").AtCall(1));
    Ovanta::Info info(UrlOf(server), TestSettings());
    CString reply;
    ASSERT_EQ(info.GetLoginType(UrlOf(server), reply), 0);
    EXPECT_EQ(std::wstring(reply.GetString()),
              L"<?xml version=\"1.0\" encoding=\"utf-16\"?><rsp stat=\"ok\"><useVorlaneLogin>False</useVorlaneLogin>"
              L"</rsp>");
    Ovanta::Info unreachable(L"http://127.0.0.1:1/rest", TestSettings());
    EXPECT_EQ(unreachable.GetLoginType(L"http://127.0.0.1:1/rest", reply), 12029);
}

TEST_F(OvantaApiTest, PresentationAndFileCreationSendTheirParameters)
{
    OvantaServerInstance server;
    const CString url = UrlOf(server);
    const CString authCode = SignIn(server);
    const std::string local = (Vorlane::Testing::CurrentRoot() / "clip.mp4").string();
    Vorlane::Testing::WriteFile(local, std::string(1234, 'x'));

    Ovanta::Presentation presentation(url, TestSettings());
    CString id, link;
    bool cloud = true;
    int status = -1;
    ASSERT_EQ(presentation.Create(authCode, L"102", L"Alice", L"", L"Title", L"",
                                  L"1", L"", L"", L"", L"", L"", L"BadID", L"", L"", true, L"diag\x00e9", id, link,
                                  cloud, status),
              0);
    EXPECT_FALSE(id.IsEmpty());
    EXPECT_EQ(status, 0);
    const auto create = Calls(server, "Ovanta.Presentation.Create").at(0);
    EXPECT_EQ(OwnNames(create), (std::vector<std::string> {"profileId", "presenterName", "presentationTitle",
                                                           "numFiles", "isBatchUpload", "diagnostics", "authCode"}));
    EXPECT_EQ(Find(create, "isBatchUpload")->decoded, "True");
    ASSERT_TRUE(Find(create, "diagnostics")->binary);
    EXPECT_EQ(Find(create, "diagnostics")->size, 10u); // five UTF-16 code units

    Ovanta::Presentation second(url, TestSettings());
    CString id2;
    ASSERT_EQ(second.Create(authCode, L"102", L"", L"", L"", L"", L"", L"", L"",
                            L"", L"", L"", L"badid", L"", L"", false, L"", id2, link, cloud, status),
              0);
    const auto create2 = Calls(server, "Ovanta.Presentation.Create").at(1);
    EXPECT_EQ(Find(create2, "presentationUniqueId")->decoded, "badid");
    EXPECT_EQ(Find(create2, "isBatchUpload")->decoded, "False");

    Ovanta::File file(CString(local.c_str()), url, TestSettings());
    CString fileId;
    ASSERT_EQ(file.Create(authCode, id, CString(local.c_str()), L"1", L"10", L"video", L"", L"", fileId), 0);
    EXPECT_FALSE(fileId.IsEmpty());
    const auto fileCreate = Calls(server, "Ovanta.File.Create").at(0);
    EXPECT_EQ(OwnNames(fileCreate), (std::vector<std::string> {"presentationId", "fileName", "fileSize",
                                                               "fileSequence", "fileDuration", "fileType",
                                                               "authCode"}));
    EXPECT_EQ(Find(fileCreate, "fileSize")->decoded, "1234");

    int action = 7;
    Ovanta::Presentation query(url, TestSettings());
    ASSERT_EQ(query.GetUploaderActionForPresentation(authCode, id, action), 0);
    EXPECT_EQ(action, 1); // HoldOnToIt
    EXPECT_TRUE(Events().empty());
}

TEST_F(OvantaApiTest, RequiredValuesAreRefusedBeforeAnyCall)
{
    OvantaServerInstance server;
    const CString url = UrlOf(server);
    CString id, link, fileId;
    bool cloud = false;
    int status = 0, action = 9;
    Ovanta::Presentation presentation(url, TestSettings());
    EXPECT_EQ(presentation.Create(L"ac", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", false,
                                  L"", id, link, cloud, status),
              -1);
    EXPECT_EQ(presentation.Cancel(L"ac", L"", action), -1);
    EXPECT_EQ(presentation.GetUploaderActionForPresentation(L"ac", L"", action), -1);
    Ovanta::File file(L"/nonexistent/clip.mp4", url, TestSettings());
    const int missing = file.Create(L"ac", L"1", L"/nonexistent/clip.mp4", L"1", L"1", L"video", L"", L"", fileId);
    EXPECT_TRUE(missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) << missing;
    EXPECT_EQ(action, 9);
    EXPECT_EQ(server->GetJournal().Size(), 0u);
    const auto events = Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].category, 4);
    EXPECT_EQ(events[0].strings.at(5), L"profileId is required in job xml file.");
    EXPECT_EQ(events[1].strings.at(2), L"Ovanta::Presentation::Cancel");
    EXPECT_EQ(events[1].strings.at(5), L"presentationId is required.");
    EXPECT_EQ(events[3].category, 2);
    EXPECT_EQ(events[3].eventId, 0xC0020064u);
    EXPECT_EQ(events[3].strings.back(), L"/nonexistent/clip.mp4");
}

TEST_F(OvantaApiTest, ServerErrorsAreReportedOnceWithTheirTexts)
{
    struct Case {
        FaultRule fault;
        int result;
        int lastError;
        std::wstring text;
    };
    const Case cases[] = {
        {FaultRule::StatFail(42, "Bad"), -1, 42, L"API error: 42 \"Bad\" HTTP Error code 200"},
        {FaultRule::FailWithoutErr(), -1, -1,
         L"Failed to get message string from wininet.dll for error code 4294967295: FormatMessage failed with "
         L"error code 317"},
        {FaultRule::HttpStatus(500, true), -1, 0, L"HTTP Error code 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.Describe());
        OvantaServerInstance server("server", [](auto&) {});
        server->AddFault(FaultRule(c.fault).On("Ovanta.Info.Version").AtCall(1));
        const size_t before = Events().size();
        Ovanta::Info info(UrlOf(server), TestSettings());
        CString version = L"unchanged";
        const int result = info.Version(version);
        EXPECT_EQ(result, c.result == -1 && c.fault.httpStatus == 500 ? static_cast<int>(0xFFFFFFFF) : c.result);
        EXPECT_EQ(std::wstring(version.GetString()), L"unchanged");
        if (c.lastError != 0) {
            EXPECT_EQ(info.GetLastErrorCode(), c.lastError);
        }
        const auto events = Events();
        ASSERT_EQ(events.size(), before + 1);
        const auto& event = events.back();
        EXPECT_EQ(event.category, 6);
        EXPECT_EQ(event.eventId, 0xC0020065u);
        ASSERT_EQ(event.strings.size(), 7u);
        EXPECT_EQ(event.strings[0], L"OvantaClient");
        EXPECT_EQ(event.strings[2], L"Ovanta.Info.Version");
        EXPECT_NE(event.strings[4].find(c.text), std::wstring::npos) << Win32::ToUtf8(event.strings[4]);
    }
}

TEST_F(OvantaApiTest, TransportErrorGivesItsMessageAndNoDiagnosis)
{
    Ovanta::Info info(L"http://127.0.0.1:1/rest", TestSettings());
    CString version;
    EXPECT_EQ(info.Version(version), 12029);
    EXPECT_EQ(info.GetLastErrorCode(), 12029);
    EXPECT_TRUE(info.GetCertificateStatus().valid);
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].category, 6);
    EXPECT_EQ(events[0].strings[4], L"A connection with the server could not be established\r\n");
    EXPECT_EQ(FormatWinInetMessage(12175), CString(L"A security error occurred\r\n"));
}

TEST_F(OvantaApiTest, CertificateErrorsCarryTheChainDiagnosis)
{
    using Vorlane::Testing::CertificateKind;
    Vorlane::Testing::TestPki pki;
    const auto dir = Vorlane::Testing::CurrentRoot() / "pki";
    const auto ssl = Vorlane::Testing::CurrentRoot() / "ssl" / "certs";
    std::filesystem::create_directories(ssl);
    std::filesystem::copy_file(pki.WriteCaCertificate(dir), ssl / "test-ca.pem");
    const struct {
        CertificateKind kind;
        const char* name;
        int error;
        const wchar_t* status;
    } cases[] = {
        {CertificateKind::SelfSigned, "self-signed", 12045,
         L"The certificate or certificate chain is based on an untrusted root.\n"},
        {CertificateKind::Expired, "expired", 12037,
         L"This certificate or one of the certificates in the certificate chain is not time-valid.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto files = pki.Issue(c.kind, dir, c.name);
        OvantaServerInstance server("server", [&](auto& config) {
            config.https = true;
            config.tlsChainFile = files.chain.string();
            config.tlsKeyFile = files.key.string();
        });
        // The diagnosis's HEAD names the host as its target.
        server.ExpectViolation("path");
        const CString url = Win32::FromUtf8(server->TlsEndpointUrl());
        const size_t before = Events().size();

        Ovanta::Info info(url, TestSettings());
        CString version;
        const int64_t start = static_cast<int64_t>(Win32::NowAsTimeT());
        EXPECT_EQ(info.Version(version), c.error);
        const auto& status = info.GetCertificateStatus();
        EXPECT_FALSE(status.valid);
        EXPECT_EQ(status.error, c.error);
        EXPECT_GE(status.failureTime, start);
        EXPECT_EQ(std::wstring(status.hostName.GetString()), L"127.0.0.1");
        const std::wstring chain = status.chainText.GetString();
        EXPECT_NE(chain.find(std::wstring(L"\nError status for the chain:\n") + c.status), std::wstring::npos)
            << Win32::ToUtf8(chain);
        EXPECT_NE(chain.find(L"1 simple chain(s) found.\n\nChain 1\n- Certificate 1 Subject: 127.0.0.1\n"),
                  std::wstring::npos)
            << Win32::ToUtf8(chain);
        const std::wstring certificate = status.certificateText.GetString();
        EXPECT_NE(certificate.find(L"Expiration Date:"), std::wstring::npos) << Win32::ToUtf8(certificate);
        EXPECT_EQ(certificate.find(L"Security Protocol"), std::wstring::npos);

        {
            Ovanta::File file(L"/data/lecture.mp4", url, TestSettings());
            EXPECT_ANY_THROW(file.GetCurrentFileSize(L"42", L"code"));
            EXPECT_FALSE(file.GetCertificateStatus().valid);
        }
        const auto events = Events();
        ASSERT_EQ(events.size(), before + 2);
        const WORD categories[] = {9, 2};
        for (size_t i = 0; i < 2; ++i) {
            const auto& event = events[before + i];
            EXPECT_EQ(event.category, categories[i]);
            ASSERT_GE(event.strings.size(), 5u);
            const std::wstring& text = event.strings[4];
            for (const wchar_t* part : {L"\nServer Certificate for 127.0.0.1\n", L"Error status for the chain",
                                        L"- Certificate 1 Subject:", L"IgnoreSslCertificateErrors"})
                EXPECT_NE(text.find(part), std::wstring::npos) << Win32::ToUtf8(text);
        }

        Ovanta::ClientSettings ignoring = TestSettings();
        ignoring.ignoreCertificateErrors = true;
        Ovanta::Info trusting(url, ignoring);
        EXPECT_EQ(trusting.Version(version), 0);
        EXPECT_TRUE(trusting.GetCertificateStatus().valid);
        EXPECT_EQ(Events().size(), before + 2);
    }
}

TEST_F(OvantaApiTest, PresentationRefusedWith166GivesStatusFive)
{
    OvantaServerInstance server;
    server->AddFault(FaultRule::StatFail(166, "Refused").On("Ovanta.Presentation.Create").AtCall(1));
    Ovanta::Presentation presentation(UrlOf(server), TestSettings());
    CString id = L"old", link = L"old";
    bool cloud = true;
    int status = 0;
    EXPECT_EQ(presentation.Create(L"ac", L"p", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", false,
                                  L"", id, link, cloud, status),
              0);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(std::wstring(id.GetString()), L"old");
    EXPECT_TRUE(cloud);
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(OvantaApiTest, UploaderActionsAreComparedExactly)
{
    for (const auto& [text, expected] : std::vector<std::pair<std::string, int>> {
             {"Reupload", 0}, {"HoldOnToIt", 1}, {"DeleteIt", 2}, {"reupload", 9}}) {
        SCOPED_TRACE(text);
        OvantaServerInstance server("server", [&](auto& config) { config.uploaderAction = text; });
        const CString authCode = SignIn(server);
        Ovanta::Presentation presentation(UrlOf(server), TestSettings());
        int action = 9;
        EXPECT_EQ(presentation.Cancel(authCode, NewPresentation(server, authCode), action), 0);
        EXPECT_EQ(action, expected);
    }
}

TEST_F(OvantaApiTest, FailedSignInReportsNoCredential)
{
    const std::string logPath = Win32::ToUtf8(GetServiceLogFilePath());
    std::filesystem::create_directories(std::filesystem::path(logPath).parent_path());
    OvantaServerInstance server;
    Ovanta::Auth auth(UrlOf(server), TestSettings());
    CString email, authCode = L"previous-code", name;
    EXPECT_EQ(auth.Authenticate(L"alice", L"wrong-password", email, authCode, name), -1);
    EXPECT_TRUE(authCode.IsEmpty());
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].category, 5);
    for (const auto& s : events[0].strings) {
        EXPECT_EQ(s.find(L"wrong-password"), std::wstring::npos);
        EXPECT_EQ(s.find(L"previous-code"), std::wstring::npos);
    }
    const std::string log = Vorlane::Testing::ReadFile(logPath);
    EXPECT_NE(log.find("Ovanta.Auth.Authenticate"), std::string::npos) << "the call was logged";
    EXPECT_EQ(log.find("wrong-password"), std::string::npos);
}

TEST_F(OvantaApiTest, PasswordInTheUrlIsMaskedInTheReport)
{
    Ovanta::Info info(L"http://user:hunter2@127.0.0.1:1/rest", TestSettings());
    CString version;
    EXPECT_NE(info.Version(version), 0);
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].strings[6].find(L"hunter2"), std::wstring::npos);
    EXPECT_NE(events[0].strings[6].find(L"user:***@"), std::wstring::npos) << Win32::ToUtf8(events[0].strings[6]);
}

TEST_F(OvantaApiTest, ApiKeyAndSigningConstantAreSettings)
{
    EXPECT_TRUE(Ovanta::IsGuidText(L"7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b"));
    EXPECT_FALSE(Ovanta::IsGuidText(L"7a3e9051-c26d-4e1f-b7a8-93c0e5d2146"));
    EXPECT_FALSE(Ovanta::IsGuidText(L"{a3e9051-c26d-4e1f-b7a8-93c0e5d2146b}"));
    auto credentials = Ovanta::ReadApiCredentials();
    EXPECT_EQ(std::wstring(credentials.apiKey.GetString()), Ovanta::kDefaultApiKey);
    EXPECT_EQ(std::wstring(credentials.signingConstant.GetString()), Ovanta::kDefaultSigningConstant);

    OvantaServerInstance server;
    server.ExpectAnyViolation();
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, Ovanta::kApiSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"SigningConstant", L"not a guid"), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(Ovanta::ReadApiCredentials().signingConstant.GetString()),
              Ovanta::kDefaultSigningConstant);
    ASSERT_EQ(key.SetStringValue(L"ApiKey", L"11111111-2222-3333-4444-555555555555"), ERROR_SUCCESS);
    Ovanta::Info info(UrlOf(server), TestSettings());
    CString version;
    EXPECT_NE(info.Version(version), 0);
    EXPECT_EQ(Find(Calls(server, "Ovanta.Info.Version").at(0), "apiKey")->decoded,
              "11111111-2222-3333-4444-555555555555");
}

TEST(OvantaChainStatus, TextsOfSingleBitsAndUnknownValues)
{
    EXPECT_EQ(ChainErrorStatusText(0), CString(L"No error found for this certificate or chain.\n"));
    EXPECT_EQ(ChainErrorStatusText(0x20),
              CString(L"The certificate or certificate chain is based on an untrusted root.\n"));
    EXPECT_EQ(ChainErrorStatusText(0x3), CString(L"Error status unknown. (May have multiple errors.)\n"));
    EXPECT_EQ(ChainInfoStatusText(0x8), CString(L"This certificate is self-signed.\n"));
    EXPECT_EQ(ChainInfoStatusText(0x9), CString(L"Info status unknown.\n"));
}

} // namespace
