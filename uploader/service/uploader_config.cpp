/*
 * Reads and writes Portavo.config as an XML document and turns it into UploaderSettings. The typed
 * getters build on GetConfigValue, so a missing key arrives as empty text and is converted from
 * there. Writers hold g_configMutex while they load the whole file, change elements and save it
 * again, which carries the other elements over. The document getters and setters take no lock
 * themselves and leave that to their caller. EnsureConfigFile should run before ReadConfig,
 * because ReadConfig fills in no defaults.
 */
#include "uploader/service/uploader_config.h"

#include "foundation/util/file_utils.h"
#include "foundation/util/file_version_info.h"
#include "foundation/util/path_utils.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"
#include "uploader/service/uploader.h"
#include "uploader/service/util/version_info.h"

#include <cwchar>
#include <cwctype>
#include <mutex>
#include <tinyxml.h>

namespace {

// Every load-modify-save of the file holds this lock.
std::recursive_mutex g_configMutex;

constexpr const wchar_t* kRootName = L"Portavo";
constexpr const wchar_t* kRootPath = L"/Portavo";
// Our Portavo program's file name.
constexpr const wchar_t* kPortavoProgramFile = L"Portavo";

CString ConfigPath()
{
    UploaderService::COvantaFileUtl fileUtil;
    return fileUtil.GetConfigFilePath();
}

// Builds an absolute path below the root: TeamId becomes /Portavo/TeamId.
CString KeyPath(const CString& key)
{
    return CString(kRootPath) + L"/" + key;
}

bool RootIsPortavo(XmlParsing::CXmlParser& document)
{
    TiXmlElement* root = document.GetRootElement();
    return root && root->ValueStr() == "Portavo";
}

// The caller owns the new element until it links it into a tree or hands it to
// ReplaceConfigElement. Empty text adds no text node, so the element is written without content.
TiXmlElement* NewTextElement(const CString& name, const CString& text)
{
    auto* element = new TiXmlElement(Win32::ToUtf8(name));
    if (!text.IsEmpty())
        element->LinkEndChild(new TiXmlText(Win32::ToUtf8(text)));
    return element;
}

CString ElementText(const TiXmlElement* element)
{
    const char* text = element ? element->GetText() : nullptr;
    return text ? Win32::FromUtf8(text) : CString();
}

// The settings that EnsureConfigFile sets, after it loaded the file.
void CompleteDocument(XmlParsing::CXmlParser& document, UploaderService::IOvantaFileUtl& fileUtil,
                      UploaderService::IOvantaWinBase& winBase)
{
    // A well-formed file with another root element starts again from an empty Portavo root, as the
    // key paths below all begin there.
    if (!RootIsPortavo(document))
        document.LoadXml(L"<Portavo></Portavo>");

    SetConfigDefault(document, L"FlexibleAPI", L"A");
    SetConfigDefault(document, L"XMLAPIVersion", L"2.0.0");
    // Set unconditionally, unlike the defaults around it, so the file follows the installed
    // program after an update.
    SetConfigValue(document, L"UploaderVersion", GetInstalledVersion());

    CString dataFolder = GetUploaderDataFolder(fileUtil);
    // The separator is added only when it is missing, so the folder names below can simply be
    // appended: /x/data becomes /x/data/QueuedPresentations.
    if (!dataFolder.IsEmpty() && dataFolder[dataFolder.GetLength() - 1] != L'/')
        dataFolder += L'/';
    CString chunkSize;
    chunkSize.Format(L"%u", 4194304u);
    SetConfigDefault(document, L"IgnoreSslCertificateErrors", L"false");
    SetConfigDefault(document, L"QueuedPresentations", dataFolder + L"QueuedPresentations");
    SetConfigDefault(document, L"ProcessingPresentations", dataFolder + L"ProcessingPresentations");
    SetConfigDefault(document, L"DefaultChunkSize", chunkSize);
    SetConfigDefault(document, L"DefaultEndpoint", L"");
    SetConfigDefault(document, L"TeamId", kNullGuid);
    SetConfigDefault(document, L"LogLevel", L"1");

    wchar_t computer[256] = {};
    DWORD size = 256;
    // When the name cannot be read, the ComputerName already in the file stays.
    if (winBase.GetComputerName(ComputerNameDnsFullyQualified, computer, &size))
        SetConfigValue(document, L"ComputerName", computer);

    // The machine's client identifier, shared with the recorder.
    CString clientId;
    {
        CRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, kRecorderRegistryKey, KEY_READ) == ERROR_SUCCESS)
            key.QueryStringValue(L"OvantaClientId", clientId);
    }
    // The registry decides the identifier; the file's ClientId is overwritten and not consulted. A
    // fresh one is stored in the registry as well, so that the next run finds it there and the
    // machine keeps its identity.
    if (clientId.IsEmpty() || clientId.CompareNoCase(kNullGuid) == 0) {
        CString fresh;
        if (SUCCEEDED(winBase.CreateGuidString(fresh)) && !fresh.IsEmpty()) {
            clientId = fresh;
            CRegKey key;
            if (key.Create(HKEY_LOCAL_MACHINE, kRecorderRegistryKey, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE)
                == ERROR_SUCCESS)
                key.SetStringValue(L"OvantaClientId", clientId);
        }
    }
    SetConfigValue(document, L"ClientId", clientId);

    // Both intervals are in seconds in the file; ReadConfig multiplies them by 1000, so 60 becomes
    // 60000 ms.
    SetConfigDefault(document, L"WorkerThreadWakeupInterval", L"60");
    SetConfigDefault(document, L"EndPointRefreshInterval", L"3600");
}

} // namespace

CString GetConfigValue(XmlParsing::CXmlParser& document, const CString& key)
{
    CString value;
    document.GetValue(KeyPath(key) + L"/text()", value);
    return value;
}

// The cast loses nothing, since GetConfigLong has already limited the value to 32 bits.
LONG GetConfigInt(XmlParsing::CXmlParser& document, const CString& key)
{
    return static_cast<LONG>(GetConfigLong(document, key));
}

// Reads leading decimal digits, so text without a number gives 0 and "12abc" gives 12. Values
// outside the signed 32-bit range are held at its ends: 3000000000 becomes 2147483647.
long long GetConfigLong(XmlParsing::CXmlParser& document, const CString& key)
{
    const CString text = GetConfigValue(document, key);
    const long long value = std::wcstoll(text.GetString(), nullptr, 10);
    if (value > 0x7FFFFFFFLL)
        return 0x7FFFFFFFLL;
    if (value < -0x80000000LL)
        return -0x80000000LL;
    return value;
}

CString GetConfigString(XmlParsing::CXmlParser& document, const CString& key)
{
    return GetConfigValue(document, key);
}

// Only the word true, in any case, counts as true; "1" and "yes" read as false.
bool GetConfigBool(XmlParsing::CXmlParser& document, const CString& key)
{
    return GetConfigValue(document, key).CompareNoCase(L"true") == 0;
}

// An element that exists but is empty counts as missing and receives the default as well.
void SetConfigDefault(XmlParsing::CXmlParser& document, const CString& key, const CString& value)
{
    if (GetConfigValue(document, key).IsEmpty())
        SetConfigValue(document, key, value);
}

void SetConfigValue(XmlParsing::CXmlParser& document, const CString& key, const CString& value)
{
    document.SetValue(KeyPath(key), value);
}

// Takes ownership of element on every path: it is deleted on failure, copied and deleted on
// replacement, or handed to the parent. Callers must not touch it afterwards.
bool ReplaceConfigElement(XmlParsing::CXmlParser& document, const CString& parentPath, const CString& name,
                          TiXmlElement* element)
{
    TiXmlNode* parent = nullptr;
    document.FindNode(parentPath, parent, false);
    if (!parent || !element) {
        delete element;
        return false;
    }
    const std::string utf8 = Win32::ToUtf8(name);
    // Only the first child of that name is replaced; a duplicate further down would stay.
    if (TiXmlElement* old = parent->FirstChildElement(utf8)) {
        // ReplaceChild copies; the new element is ours to free.
        const bool replaced = parent->ReplaceChild(old, *element) != nullptr;
        delete element;
        return replaced;
    }
    parent->LinkEndChild(element);
    return true;
}

// Loads the file afresh under the lock, so values that other writers saved earlier are kept. A
// missing file gives false and is not created.
bool WriteConfigValue(const CString& key, const CString& value)
{
    std::lock_guard<std::recursive_mutex> guard(g_configMutex);
    XmlParsing::CXmlParser document;
    const CString path = ConfigPath();
    if (!document.LoadFile(path))
        return false;
    if (!ReplaceConfigElement(document, kRootPath, key, NewTextElement(key, value)))
        return false;
    return document.SaveFile(path);
}

// Clears the list first, so a failed load leaves it empty. Entries keep their file order, and
// their tag names are not checked.
void LoadEndpointListFromConfig(std::vector<CString>& endpoints)
{
    endpoints.clear();
    std::lock_guard<std::recursive_mutex> guard(g_configMutex);
    XmlParsing::CXmlParser document;
    if (!document.LoadFile(ConfigPath()) || !RootIsPortavo(document))
        return;
    const TiXmlElement* list = document.GetRootElement()->FirstChildElement("EndpointList");
    for (const TiXmlElement* entry = list ? list->FirstChildElement() : nullptr; entry;
         entry = entry->NextSiblingElement())
        endpoints.push_back(ElementText(entry));
}

// Replaces the list as a whole; an empty vector leaves an EndpointList element without children.
bool SaveEndpointListToConfig(const std::vector<CString>& endpoints)
{
    std::lock_guard<std::recursive_mutex> guard(g_configMutex);
    XmlParsing::CXmlParser document;
    const CString path = ConfigPath();
    if (!document.LoadFile(path))
        return false;
    auto* list = new TiXmlElement("EndpointList");
    for (const CString& endpoint : endpoints)
        list->LinkEndChild(NewTextElement(L"Endpoint", endpoint));
    if (!ReplaceConfigElement(document, kRootPath, L"EndpointList", list))
        return false;
    return document.SaveFile(path);
}

// Yields the XML of the whole VorlaneLogin element, not a single value. Without that element text
// keeps what it held.
void ReadLoginSettings(CString& text)
{
    std::lock_guard<std::recursive_mutex> guard(g_configMutex);
    XmlParsing::CXmlParser document;
    if (!document.LoadFile(ConfigPath()) || !RootIsPortavo(document))
        return;
    if (!document.GetRootElement()->FirstChildElement("VorlaneLogin"))
        return;
    std::string xml;
    document.GetNodeXml(L"/Portavo/VorlaneLogin", xml);
    text = Win32::FromUtf8(xml);
}

bool StoreLoginSettings(const CString& reply)
{
    std::lock_guard<std::recursive_mutex> guard(g_configMutex);
    XmlParsing::CXmlParser document;
    const CString path = ConfigPath();
    if (!document.LoadFile(path))
        return false;

    XmlParsing::CXmlParser answer;
    answer.LoadXml(reply);
    CString enabled;
    answer.GetValue(L"//useVorlaneLogin", enabled);
    // Lowers ASCII letters only, so "True" in the reply is stored as "true" and matches the
    // comparison below.
    for (int i = 0; i < enabled.GetLength(); ++i)
        if (enabled[i] >= L'A' && enabled[i] <= L'Z')
            enabled.SetAt(i, static_cast<wchar_t>(enabled[i] - L'A' + L'a'));

    auto* login = new TiXmlElement("VorlaneLogin");
    login->LinkEndChild(NewTextElement(L"Enabled", enabled));
    // The pages are stored only for an enabled login. As the whole element is replaced, pages from
    // an earlier reply disappear once the login is disabled.
    if (enabled == L"true") {
        CString page;
        CString landing;
        answer.GetValue(L"//VorlaneLoginUrl", page);
        answer.GetValue(L"//VorlaneLoginLandingPage", landing);
        login->LinkEndChild(NewTextElement(L"LoginPage", page));
        login->LinkEndChild(NewTextElement(L"LandingPage", landing));
    }
    if (!ReplaceConfigElement(document, kRootPath, L"VorlaneLogin", login))
        return false;
    return document.SaveFile(path);
}

CString GetInstalledVersion()
{
    CString version;
    {
        CRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, kInstallVersionKey, KEY_READ) == ERROR_SUCCESS)
            key.QueryStringValue(L"InstallVer", version);
    }
    if (!version.IsEmpty())
        return version;

    CString folder;
    if (!QVXUtl::GetModuleFolder(nullptr, folder))
        return version;
    const CString program = QVXUtl::CombinePath(folder, kPortavoProgramFile);
    if (!QVXUtl::PathExists(program))
        return version;
    QVXUtl::CFileVersionInfo info;
    if (!info.Load(program))
        return version;
    const CString fileVersion = QVXUtl::GetFileVersion(info);
    const int dot = fileVersion.ReverseFind(L'.');
    return dot < 0 ? CString() : fileVersion.Left(dot);
}

// These values hold until ReadConfig has loaded a file. The intervals are in milliseconds here,
// not in seconds as in the file.
UploaderSettings::UploaderSettings()
    : FlexibleAPI(L"Undefined"),
      XMLAPIVersion(L"Undefined"),
      UploaderVersion(L"Undefined"),
      IgnoreSslCertificateErrors(false),
      DefaultChunkSize(4194304),
      LogLevel(1),
      ClientId(kNullGuid),
      WorkerThreadWakeupInterval(60000),
      EndPointRefreshInterval(3600000),
      HasContactedServerBefore(false)
{
}

bool Uploader::EnsureConfigFile(UploaderService::IOvantaFileUtl& fileUtil, UploaderService::IOvantaWinBase& winBase)
{
    std::lock_guard<std::recursive_mutex> guard(g_configMutex);
    const CString path = GetConfigFilePathOf(fileUtil);
    XmlParsing::CXmlParser document;
    if (!document.LoadFile(path))
        return false;
    CompleteDocument(document, fileUtil, winBase);
    document.SaveFile(path);
    return true;
}

// Once the file loads, a missing key replaces the constructor's default too: without
// WorkerThreadWakeupInterval the setting becomes 0, not 60000.
void Uploader::ReadConfig(UploaderSettings& settings)
{
    std::lock_guard<std::recursive_mutex> guard(g_configMutex);
    XmlParsing::CXmlParser document;
    if (!document.LoadFile(ConfigPath()))
        return;
    settings.FlexibleAPI = GetConfigString(document, L"FlexibleAPI");
    settings.XMLAPIVersion = GetConfigString(document, L"XMLAPIVersion");
    settings.UploaderVersion = GetConfigString(document, L"UploaderVersion");
    settings.IgnoreSslCertificateErrors = GetConfigBool(document, L"IgnoreSslCertificateErrors");
    settings.QueuedPresentations = GetConfigString(document, L"QueuedPresentations");
    settings.ProcessingPresentations = GetConfigString(document, L"ProcessingPresentations");
    settings.DefaultChunkSize = static_cast<LONG>(GetConfigLong(document, L"DefaultChunkSize"));
    settings.DefaultEndpoint = GetConfigString(document, L"DefaultEndpoint");
    settings.TeamId = GetConfigString(document, L"TeamId");
    settings.LogLevel = GetConfigInt(document, L"LogLevel");
    settings.ComputerName = GetConfigString(document, L"ComputerName");
    settings.ClientId = GetConfigString(document, L"ClientId");
    // Locks g_configMutex a second time on this thread, which is why the mutex is recursive.
    ReadLoginSettings(settings.LoginSettings);
    // The product is formed as long long before the cast, and 0 to 4294967 seconds fit a DWORD of
    // milliseconds.
    settings.WorkerThreadWakeupInterval = static_cast<DWORD>(GetConfigLong(document, L"WorkerThreadWakeupInterval") * 1000);
    settings.EndPointRefreshInterval = static_cast<DWORD>(GetConfigLong(document, L"EndPointRefreshInterval") * 1000);
    settings.HasContactedServerBefore = GetConfigBool(document, L"HasContactedServerBefore");
}
