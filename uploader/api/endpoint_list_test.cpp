#include "uploader/api/endpoint_list.h"

#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "uploader/service/uploader_config.h"
#include "uploader/service/uploader_folders.h"

#include <gtest/gtest.h>

namespace {

using Vorlane::Testing::OvantaServerInstance;

Ovanta::ClientSettings TestSettings()
{
    Ovanta::ClientSettings settings;
    settings.clientId = L"0f8fad5b-d9cb-469f-a165-70867728950e";
    settings.computerName = L"LECTERN-01";
    settings.clientVersion = L"5.2.0.118";
    return settings;
}

// An empty Portavo.config with the given default endpoint.
void WriteConfig(const CString& defaultEndpoint)
{
    UploaderService::COvantaFileUtl files;
    const std::string path = Win32::ToUtf8(GetConfigFilePathOf(files));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    Vorlane::Testing::WriteFile(path, "<Portavo><DefaultEndpoint>" + Win32::ToUtf8(defaultEndpoint) +
                                          "</DefaultEndpoint></Portavo>");
}

std::vector<std::wstring> Wide(const std::vector<CString>& list)
{
    std::vector<std::wstring> wide;
    for (const auto& s : list)
        wide.emplace_back(s.GetString());
    return wide;
}

TEST(EndpointList, AvailabilityIgnoresAsciiCaseAndUnknownIsUnavailable)
{
    CEndpointList list;
    EXPECT_EQ(list.IsEndpointUnavailable(L"http://a/rest"), -1);
    list.SetEndpointAvailability(L"HTTP://A/Rest", true);
    EXPECT_EQ(list.IsEndpointUnavailable(L"http://a/rest"), 0);
    list.SetEndpointAvailability(L"http://a/REST", false);
    EXPECT_EQ(list.IsEndpointUnavailable(L"http://a/rest"), -1);
}

TEST(EndpointList, FollowsTheServerListAndItsRedirect)
{
    OvantaServerInstance b("b");
    const std::string bUrl = b.Url();
    OvantaServerInstance a("a", [&](Vorlane::OvantaServer::ServerConfig& config) {
        config.endpoints = {{"{self}", ""}, {bUrl, bUrl}, {"http://127.0.0.1:9/rest", ""}};
    });
    const CString aUrl = Win32::FromUtf8(a.Url());
    WriteConfig(aUrl);
    CEndpointList list;
    list.SetDefaultEndpoint(aUrl);
    ASSERT_EQ(list.RetrieveEndpointList(TestSettings()), 0);
    EXPECT_EQ(std::wstring(list.GetDefaultEndpoint().GetString()), Win32::WideFromUtf8(bUrl));
    std::vector<CString> endpoints;
    list.GetEndpoints(endpoints);
    const std::vector<std::wstring> expected {aUrl.GetString(), Win32::WideFromUtf8(bUrl), L"http://127.0.0.1:9/rest"};
    EXPECT_EQ(Wide(endpoints), expected);
    std::vector<CString> saved;
    LoadEndpointListFromConfig(saved);
    EXPECT_EQ(Wide(saved), expected);
    UploaderService::COvantaFileUtl files;
    const std::string config = Vorlane::Testing::ReadFile(Win32::ToUtf8(GetConfigFilePathOf(files)));
    EXPECT_NE(config.find("<DefaultEndpoint>" + bUrl + "</DefaultEndpoint>"), std::string::npos) << config;

    // A stopped server changes nothing.
    CEndpointList stopped;
    stopped.SetDefaultEndpoint(L"http://127.0.0.1:1/rest");
    CString endpoint = L"http://127.0.0.1:1/rest";
    EXPECT_NE(stopped.RefreshFromServer(endpoint, TestSettings()), 0);
    EXPECT_EQ(Vorlane::Testing::ReadFile(Win32::ToUtf8(GetConfigFilePathOf(files))), config);
}

TEST(EndpointList, EmptyServerListEmptiesTheList)
{
    OvantaServerInstance a("a");
    a->AddFault(Vorlane::OvantaServer::FaultRule::Text(200, "<?xml version=\"1.0\"?><rsp stat=\"ok\"><endpointList/></rsp>")
                    .On("Ovanta.Endpoint.GetAllEndpoints"));
    const CString aUrl = Win32::FromUtf8(a.Url());
    WriteConfig(aUrl);
    CEndpointList list;
    list.ResetToEndpoint(aUrl);
    CString endpoint = aUrl;
    ASSERT_EQ(list.RefreshFromServer(endpoint, TestSettings()), 0);
    std::vector<CString> endpoints {L"x"};
    list.GetEndpoints(endpoints);
    EXPECT_TRUE(endpoints.empty());
    LoadEndpointListFromConfig(endpoints);
    EXPECT_TRUE(endpoints.empty());
}

} // namespace
