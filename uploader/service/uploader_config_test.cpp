/*
 * Checks how the uploader's Portavo.config is read, completed and rewritten, using real files and
 * registry values. A typical test writes XML to the path that COvantaFileUtl gives, calls the
 * uploader or one of the config functions, and reads the result back through Values or as raw
 * bytes. FixedWinBase replaces the platform class, so the computer name and new GUIDs are known in
 * advance. The tests use one config path and the same registry keys, so a test sets up the values
 * it depends on before it calls Ensure.
 */
#include "uploader/service/uploader_config.h"

#include "foundation/xml/xml_parser.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"
#include "uploader/service/uploader.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {

// Gives fixed answers and counts the GUID requests, so a test can tell a newly made client id from
// one that was already stored.
class FixedWinBase : public UploaderService::IOvantaWinBase {
public:
    bool GetComputerName(COMPUTER_NAME_FORMAT, LPWSTR buffer, LPDWORD size) override
    {
        // The size handed back leaves out the terminator: "host.example.org" has 16 characters.
        std::wcscpy(buffer, L"host.example.org");
        *size = 16;
        return true;
    }
    HRESULT CreateGuidString(CString& text) override
    {
        ++created;
        text = L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
        return S_OK;
    }
    // Still 0 after Ensure when the registry already held a usable client id.
    int created = 0;
};

std::string ConfigFile()
{
    UploaderService::COvantaFileUtl fileUtil;
    return Win32::ToUtf8(fileUtil.GetConfigFilePath());
}

void WriteConfig(const std::string& xml)
{
    WriteFile(ConfigFile(), xml);
}

// Every direct child of the root with its text.
std::map<std::string, std::string> Values()
{
    XmlParsing::CXmlParser document;
    // A file that fails to load or has no root gives an empty map instead of an error. When a name
    // occurs twice, the later element wins.
    std::map<std::string, std::string> values;
    if (!document.LoadFile(Win32::FromUtf8(ConfigFile())) || !document.GetRootElement())
        return values;
    // GetText is null for an element without text; such an element is stored as an empty string,
    // so it still counts as present.
    for (const TiXmlElement* e = document.GetRootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
        values[e->Value()] = e->GetText() ? e->GetText() : "";
    return values;
}

void SetRegistryString(const wchar_t* keyPath, const wchar_t* name, const wchar_t* value)
{
    CRegKey key;
    // A failed assertion leaves only this helper: the calling test is marked as failed but
    // continues with its next line.
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, keyPath), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(name, value), ERROR_SUCCESS);
}

CString RegistryString(const wchar_t* keyPath, const wchar_t* name)
{
    CRegKey key;
    // Stays empty when the key cannot be opened, so the caller's comparison fails rather than this
    // helper.
    CString value;
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ) == ERROR_SUCCESS)
        key.QueryStringValue(name, value);
    return value;
}

bool Ensure(FixedWinBase& winBase)
{
    // A new Uploader for each call keeps members of an earlier instance out of the result; winBase
    // belongs to the caller, who can read its counter afterwards.
    Uploader uploader;
    UploaderService::COvantaFileUtl fileUtil;
    return uploader.EnsureConfigFile(fileUtil, winBase);
}

std::string DataFolder()
{
    UploaderService::COvantaFileUtl fileUtil;
    return Win32::ToUtf8(GetUploaderDataFolder(fileUtil));
}

} // namespace

TEST(UploaderConfig, AnEmptyRootGainsEveryDefault)
{
    WriteConfig("<Portavo/>");
    SetRegistryString(kInstallVersionKey, L"InstallVer", L"5.1.3");
    FixedWinBase winBase;
    ASSERT_TRUE(Ensure(winBase));
    // The whole map is compared, so a default that is missing, added or changed fails the test.
    // DefaultEndpoint has to exist even though it is empty, and the two folders are the data
    // folder plus one more component.
    const std::map<std::string, std::string> expected = {
        {"FlexibleAPI", "A"},
        {"XMLAPIVersion", "2.0.0"},
        {"UploaderVersion", "5.1.3"},
        {"IgnoreSslCertificateErrors", "false"},
        {"QueuedPresentations", DataFolder() + "/QueuedPresentations"},
        {"ProcessingPresentations", DataFolder() + "/ProcessingPresentations"},
        {"DefaultChunkSize", "4194304"},
        {"DefaultEndpoint", ""},
        {"TeamId", "00000000-0000-0000-0000-000000000000"},
        {"LogLevel", "1"},
        {"ComputerName", "host.example.org"},
        {"ClientId", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
        {"WorkerThreadWakeupInterval", "60"},
        {"EndPointRefreshInterval", "3600"},
    };
    EXPECT_EQ(Values(), expected);
    // The new id must reach the recorder's key as well as the file, because a later run takes the
    // id from there, as the next test shows.
    EXPECT_EQ(RegistryString(kRecorderRegistryKey, L"OvantaClientId"), L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // Four-space indentation, one element per line.
    EXPECT_NE(ReadFile(ConfigFile()).find("\n    <FlexibleAPI>A</FlexibleAPI>\n"), std::string::npos);
}

TEST(UploaderConfig, KeepsValuesButRewritesVersionComputerAndClient)
{
    // Holds three groups: settings that must survive (FlexibleAPI, LogLevel and the unknown
    // Extra), an empty DefaultEndpoint that stays empty, and three outdated values that Ensure
    // overwrites although they are not empty.
    WriteConfig("<Portavo><FlexibleAPI>B</FlexibleAPI><DefaultEndpoint></DefaultEndpoint>"
                "<UploaderVersion>0.1</UploaderVersion><ComputerName>old</ComputerName>"
                "<ClientId>old</ClientId><LogLevel>3</LogLevel><Extra>x</Extra></Portavo>");
    SetRegistryString(kInstallVersionKey, L"InstallVer", L"7.0");
    SetRegistryString(kRecorderRegistryKey, L"OvantaClientId", L"11111111-2222-3333-4444-555555555555");
    FixedWinBase winBase;
    ASSERT_TRUE(Ensure(winBase));
    auto values = Values();
    EXPECT_EQ(values["FlexibleAPI"], "B");
    EXPECT_EQ(values["LogLevel"], "3");
    EXPECT_EQ(values["Extra"], "x");
    EXPECT_EQ(values["DefaultEndpoint"], "");
    EXPECT_EQ(values["UploaderVersion"], "7.0");
    EXPECT_EQ(values["ComputerName"], "host.example.org");
    EXPECT_EQ(values["ClientId"], "11111111-2222-3333-4444-555555555555");
    // The id came from the registry, so no GUID was requested; the "old" in the file was not
    // considered.
    EXPECT_EQ(winBase.created, 0);
}

TEST(UploaderConfig, AZeroClientIdIsReplacedInRegistryAndFile)
{
    for (const wchar_t* zero : {L"", L"00000000-0000-0000-0000-000000000000"}) {
        // Each round starts with a fresh file and a fresh FixedWinBase, so the count expected
        // below is 1 per round and does not add up.
        WriteConfig("<Portavo/>");
        SetRegistryString(kRecorderRegistryKey, L"OvantaClientId", zero);
        FixedWinBase winBase;
        ASSERT_TRUE(Ensure(winBase));
        EXPECT_EQ(winBase.created, 1);
        EXPECT_EQ(RegistryString(kRecorderRegistryKey, L"OvantaClientId"), L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        EXPECT_EQ(Values()["ClientId"], "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    }
}

TEST(UploaderConfig, ARootOfAnotherNameIsReplaced)
{
    WriteConfig("<Other><FlexibleAPI>B</FlexibleAPI></Other>");
    FixedWinBase winBase;
    ASSERT_TRUE(Ensure(winBase));
    XmlParsing::CXmlParser document;
    ASSERT_TRUE(document.LoadFile(Win32::FromUtf8(ConfigFile())));
    EXPECT_STREQ(document.GetRootElement()->Value(), "Portavo");
    // The B under the other root is not carried over: the new root starts empty and receives the
    // default A.
    EXPECT_EQ(Values()["FlexibleAPI"], "A");
}

TEST(UploaderConfig, AMissingOrBrokenFileIsLeftAlone)
{
    FixedWinBase winBase;
    // Relies on there being no config file yet. Ensure reports failure and must not create one.
    EXPECT_FALSE(Ensure(winBase));
    EXPECT_FALSE(fs::exists(ConfigFile()));
    // The XML is cut off inside a tag, so it cannot be parsed. Ensure and the three writers must
    // all return false and leave these bytes untouched, since saving would destroy what is still
    // readable in the file.
    WriteConfig("<Portavo><Flexible");
    EXPECT_FALSE(Ensure(winBase));
    EXPECT_EQ(ReadFile(ConfigFile()), "<Portavo><Flexible");
    EXPECT_FALSE(WriteConfigValue(L"TeamId", L"x"));
    EXPECT_FALSE(SaveEndpointListToConfig({L"https://a"}));
    EXPECT_FALSE(StoreLoginSettings(L"<rsp stat=\"ok\"><useVorlaneLogin>true</useVorlaneLogin></rsp>"));
    EXPECT_EQ(ReadFile(ConfigFile()), "<Portavo><Flexible");

    UploaderSettings settings;
    Uploader uploader;
    // With nothing to load, the settings keep their initial values. The intervals are in
    // milliseconds here, against seconds in the file: the default 60 corresponds to 60000 and 3600
    // to 3600000.
    uploader.ReadConfig(settings);
    EXPECT_EQ(settings.FlexibleAPI, L"Undefined");
    EXPECT_EQ(settings.DefaultChunkSize, 4194304);
    EXPECT_EQ(settings.WorkerThreadWakeupInterval, 60000u);
    EXPECT_EQ(settings.EndPointRefreshInterval, 3600000u);
    EXPECT_EQ(settings.ClientId, L"00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(settings.LogLevel, 1);
}

TEST(UploaderConfig, ReadsEachKeyByItsType)
{
    // The values are picked for their edge cases: upper-case TRUE, digits followed by a letter, a
    // word where a number belongs, 1 for a boolean, and non-ASCII text.
    WriteConfig("<Portavo><FlexibleAPI>A</FlexibleAPI><IgnoreSslCertificateErrors>TRUE</IgnoreSslCertificateErrors>"
                "<DefaultChunkSize>65536</DefaultChunkSize><LogLevel>2x</LogLevel>"
                "<WorkerThreadWakeupInterval>90</WorkerThreadWakeupInterval>"
                "<EndPointRefreshInterval>soon</EndPointRefreshInterval>"
                "<HasContactedServerBefore>1</HasContactedServerBefore>"
                "<DefaultEndpoint>https://ovanta.example/api</DefaultEndpoint>"
                "<TeamId>Grüße</TeamId></Portavo>");
    UploaderSettings settings;
    Uploader uploader;
    uploader.ReadConfig(settings);
    EXPECT_EQ(settings.FlexibleAPI, L"A");
    EXPECT_TRUE(settings.IgnoreSslCertificateErrors);
    EXPECT_EQ(settings.DefaultChunkSize, 65536);
    // Conversion stops at the first character that is not a digit, so "2x" reads as 2.
    EXPECT_EQ(settings.LogLevel, 2);
    // 90 seconds times 1000. The next value, "soon", has no leading digits and reads as 0, which
    // stays 0 after scaling and does not fall back to 3600000.
    EXPECT_EQ(settings.WorkerThreadWakeupInterval, 90000u);
    EXPECT_EQ(settings.EndPointRefreshInterval, 0u);
    // Only the word "true" counts, so "1" reads as false.
    EXPECT_FALSE(settings.HasContactedServerBefore);
    EXPECT_EQ(settings.DefaultEndpoint, L"https://ovanta.example/api");
    EXPECT_EQ(settings.TeamId, L"Grüße");
    // Missing keys read as empty, not as their defaults.
    EXPECT_EQ(settings.XMLAPIVersion, L"");
    EXPECT_EQ(settings.ClientId, L"");
    EXPECT_EQ(settings.LoginSettings, L"");
}

TEST(UploaderConfig, ConcurrentWritersAllSurviveAndTheFileKeepsItsMode)
{
    WriteConfig("<Portavo><TeamId>t</TeamId></Portavo>");
    ::chmod(ConfigFile().c_str(), 0640);
    std::vector<std::thread> threads;
    // Four threads make 20 load, change and save cycles each, 80 in all, on one file. If two
    // cycles overlapped, the later save would drop the key that the other thread had just written.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                CString key;
                key.Format(L"Key%d", t);
                CString value;
                value.Format(L"%d", i);
                WriteConfigValue(key, value);
            }
        });
    for (auto& thread : threads)
        thread.join();
    auto values = Values();
    // Each thread writes its own key in the order 0 to 19, so 19 must be what remains.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(values["Key" + std::to_string(t)], "19");
    EXPECT_EQ(values["TeamId"], "t");
    struct stat st {};
    ASSERT_EQ(::stat(ConfigFile().c_str(), &st), 0);
    // A save renames a new file into place, so the mode 0640 set above survives only if it is
    // carried over to that new file.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(ConfigFile()).parent_path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(UploaderConfig, WriteConfigValueReplacesTheFirstElementOnly)
{
    WriteConfig("<Portavo><TeamId>a</TeamId><Other>o</Other></Portavo>");
    ASSERT_TRUE(WriteConfigValue(L"TeamId", L"b"));
    ASSERT_TRUE(WriteConfigValue(L"HasContactedServerBefore", L"true"));
    // TeamId is replaced where it stood, ahead of Other, while the key that did not exist is
    // appended at the end. The single-line input comes back indented, with a line end after the
    // root.
    EXPECT_EQ(ReadFile(ConfigFile()), "<Portavo>\n    <TeamId>b</TeamId>\n    <Other>o</Other>\n"
                                      "    <HasContactedServerBefore>true</HasContactedServerBefore>\n</Portavo>\n");
}

TEST(UploaderConfig, EndpointListsRoundTrip)
{
    WriteConfig("<Portavo><EndpointList/></Portavo>");
    // The old entry shows that loading clears the vector first: an empty EndpointList must give an
    // empty vector.
    std::vector<CString> endpoints{L"stale"};
    LoadEndpointListFromConfig(endpoints);
    EXPECT_TRUE(endpoints.empty());
    ASSERT_TRUE(SaveEndpointListToConfig({L"https://a.example/api", L"https://b.example/api"}));
    LoadEndpointListFromConfig(endpoints);
    EXPECT_EQ(endpoints, (std::vector<CString>{L"https://a.example/api", L"https://b.example/api"}));
    ASSERT_TRUE(SaveEndpointListToConfig({L"https://c.example/api"}));
    LoadEndpointListFromConfig(endpoints);
    EXPECT_EQ(endpoints, (std::vector<CString>{L"https://c.example/api"}));
    // Searching the raw file shows that the earlier endpoints are gone altogether, not just
    // skipped by the loader.
    EXPECT_EQ(ReadFile(ConfigFile()).find("https://a.example"), std::string::npos);
}

TEST(UploaderConfig, LoginSettingsFollowTheReply)
{
    WriteConfig("<Portavo><DefaultEndpoint>x</DefaultEndpoint></Portavo>");
    // Without a VorlaneLogin element the caller's text must stay as it is, so it starts with a
    // recognisable value.
    CString text = L"unchanged";
    ReadLoginSettings(text);
    EXPECT_EQ(text, L"unchanged");

    // Here useVorlaneLogin sits inside a login element, and in the second reply directly below
    // rsp; both depths must be found. "True" is stored as "true".
    ASSERT_TRUE(StoreLoginSettings(L"<rsp stat=\"ok\"><login><useVorlaneLogin>True</useVorlaneLogin>"
                                   L"<VorlaneLoginUrl>https://s/login</VorlaneLoginUrl>"
                                   L"<VorlaneLoginLandingPage>https://s/done</VorlaneLoginLandingPage></login></rsp>"));
    ReadLoginSettings(text);
    EXPECT_EQ(text, L"<VorlaneLogin>\n    <Enabled>true</Enabled>\n    <LoginPage>https://s/login</LoginPage>\n"
                    L"    <LandingPage>https://s/done</LandingPage>\n</VorlaneLogin>\n");

    // A reply of False replaces the whole element, so the page addresses stored before disappear
    // with it.
    ASSERT_TRUE(StoreLoginSettings(L"<rsp stat=\"ok\"><useVorlaneLogin>False</useVorlaneLogin></rsp>"));
    ReadLoginSettings(text);
    EXPECT_EQ(text, L"<VorlaneLogin>\n    <Enabled>false</Enabled>\n</VorlaneLogin>\n");
    EXPECT_EQ(Values()["DefaultEndpoint"], "x");

    UploaderSettings settings;
    Uploader uploader;
    uploader.ReadConfig(settings);
    // ReadConfig must deliver the same XML text as ReadLoginSettings.
    EXPECT_EQ(settings.LoginSettings, text);
}

TEST(UploaderConfig, InstalledVersionComesFromTheRegistryFirst)
{
    // The registry text is returned as it is; the cutting of a last part applies to file versions
    // only.
    SetRegistryString(kInstallVersionKey, L"InstallVer", L"9.8.7");
    EXPECT_EQ(GetInstalledVersion(), L"9.8.7");
}
