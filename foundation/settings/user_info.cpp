// Config.xml: the process-wide document, its lock, and the accessors.

#include "foundation/settings/user_info.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/display_information.h"
#include "foundation/settings/settings_files.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/text_file.h"
#include "foundation/util/text_utils.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/path_api.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>
#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>

namespace {

// The last resort when the defaults file is unusable. It needs the root that HasRoot looks for and
// the "users" element, without which FindUserElement can add nobody.
constexpr wchar_t kBuiltInDefaultDocument[] =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><vorlaneRecorder><users></users>"
    L"<monitorLostAudio>true</monitorLostAudio></vorlaneRecorder>";

const log4cxx::LoggerPtr& UserInfoLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CUserInfo");
    return logger;
}

// Everything here is read and changed under lock. usable decides whether a saving scope may write
// the file at all.
struct ConfigState {
    CCriticalSection lock;
    CUserInfo::CXmlConfigParser document;
    // Means that a load was tried, not that it succeeded; a failed load is repeated only by
    // ReloadUserConfig.
    bool loaded = false;
    bool usable = false;     // the document has the vorlaneRecorder root
    bool newDefault = false; // written by this process for want of a usable file
};

// Built on first use and never destroyed, so that no order of static
// construction or destruction across libraries matters.
ConfigState& State()
{
    static ConfigState* state = new ConfigState;
    return *state;
}

XmlParsing::CXmlParser& Document()
{
    // Takes no lock itself: the caller must hold a CConfigSaveLock, which also makes sure that the
    // document has been loaded.
    return State().document;
}

bool HasRoot(XmlParsing::CXmlParser& parser)
{
    TiXmlNode* root = nullptr;
    parser.FindNode(L"/vorlaneRecorder", root, false);
    return root != nullptr;
}

// Moves the file to its backup name without replacing an older backup: a
// clash adds "-1", "-2", ... before the extension.
bool MoveToBackup(const CString& path)
{
    const CString backup = SettingsDetail::MakeBackupName(path);
    if (backup.IsEmpty())
        return false;
    // A dot before the last slash belongs to a folder name; the number then goes at the end.
    // Otherwise Config.backup<time>.xml is followed by Config.backup<time>-1.xml.
    const int slash = backup.ReverseFind(L'/');
    int dot = backup.ReverseFind(L'.');
    if (dot <= slash)
        dot = backup.GetLength();
    // Tries the plain name and then the suffixes -1 to -999.
    for (int n = 0; n < 1000; ++n) {
        CString candidate = backup;
        if (n > 0) {
            CString suffix;
            suffix.Format(L"-%d", n);
            candidate.Insert(dot, suffix);
        }
        if (MoveFileW(path, candidate))
            return true;
        // Read at once, before another call can change it. Only a name clash is worth another
        // round; any other error would meet the next name too.
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

// Start-up load, also after the migration wrote the file. Under the lock.
void LoadDocument(ConfigState& state)
{
    // Set before any early return, so that a failed attempt does not make every later lock load
    // again. usable stays false until a document is accepted, which keeps the file from being
    // overwritten meanwhile.
    state.loaded = true;
    state.usable = false;
    state.newDefault = false;
    state.document.Clear();
    const CString path = GetUserConfigPath();
    if (path.IsEmpty()) {
        LOG4CXX_WARN(UserInfoLog(), "LoadDocument(): no recorder files folder; settings are not kept");
        return;
    }
    const bool exists = SettingsDetail::FileExists(path);
    // A file that parses is either used or, with another root, left alone. Only one that does not
    // parse goes on to the backup and the default document below.
    if (exists && state.document.LoadFile(path)) {
        if (HasRoot(state.document)) {
            state.usable = true;
        } else {
            LOG4CXX_WARN(UserInfoLog(), "LoadDocument(): " << ToUtf8String(path)
                                                       << " has another root element; it is neither used nor changed");
            // Drops the foreign content so that no accessor reads from it.
            state.document.Clear();
        }
        return;
    }
    // Without a backup the default must not be written, as it would replace the only copy of the
    // user's file. Returning with usable false also stops later saves.
    if (exists && !MoveToBackup(path)) {
        LOG4CXX_WARN(UserInfoLog(), "LoadDocument(): " << ToUtf8String(path)
                                                   << " does not load and cannot be moved aside; it is left as it is");
        state.document.Clear();
        return;
    }
    CString text = GetDefaultConfigDocument();
    // The defaults file may itself be broken or have another root. text is switched together with
    // the document, because the same text is written to disk below.
    if (!state.document.LoadXml(text) || !HasRoot(state.document)) {
        text = kBuiltInDefaultDocument;
        state.document.LoadXml(text);
    }
    // From here on saving scopes write the document, whatever becomes of the first write below.
    state.usable = true;
    state.newDefault = true;
    // The default document goes to disk as it is written.
    SettingsDetail::WriteWholeFile(path, ToUtf8String(text), 0666, false);
}

int DecimalValue(const char* text)
{
    if (!text)
        return 0;
    errno = 0;
    // Leading blanks are skipped and reading stops at the first character that is no digit:
    // "12abc" gives 12 and "abc" gives 0. A number too big for long comes back as the limit of
    // long, and the checks below bring that within int.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

CString AttributeText(const TiXmlElement* element, const char* name)
{
    // A null element, a missing attribute and an empty one all give the same empty text.
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? FromUtf8String(value) : CString();
}

// The user's own child of that name. Walked, not searched with an
// expression: a relative path from the user element never reaches it.
TiXmlElement* ChildOf(TiXmlElement* user, const std::string& name)
{
    return user ? user->FirstChildElement(name) : nullptr;
}

TiXmlElement* ChildMade(TiXmlElement* user, const std::string& name)
{
    if (!user)
        return nullptr;
    TiXmlElement* child = user->FirstChildElement(name);
    // LinkEndChild passes the new element to its parent, which deletes it with the document. A
    // child that exists is returned with its attributes untouched.
    if (!child)
        child = user->LinkEndChild(new TiXmlElement(name))->ToElement();
    return child;
}

void SetAttributeText(TiXmlElement* element, const char* name, const CString& value)
{
    if (element)
        element->SetAttribute(name, ToUtf8String(value));
}

// The element of a user: the first "user" whose userName is the name exactly,
// made when there is none; null without "/vorlaneRecorder/users".
TiXmlElement* FindUserElement(const CString& userName)
{
    // The caller must hold the lock, since the search can also change the document.
    TiXmlNode* users = nullptr;
    Document().FindNode(L"/vorlaneRecorder/users", users, false);
    if (!users || !users->ToElement())
        return nullptr;
    const std::string name = ToUtf8String(userName);
    // The comparison is by exact bytes, so "Anna" and "anna" are two users. An element without
    // userName is passed over, and among duplicates the first one wins.
    for (TiXmlElement* user = users->FirstChildElement("user"); user; user = user->NextSiblingElement("user"))
        if (const char* value = user->Attribute("userName"); value && name == value)
            return user;
    // Getters reach this line too, so merely asking for a value can add a user to the document.
    TiXmlElement* user = users->LinkEndChild(new TiXmlElement("user"))->ToElement();
    user->SetAttribute("userName", name);
    return user;
}

// "<name>Hotkey" for a name of letters and digits; empty otherwise, so that
// no caller's text makes a broken element name.
std::string HotkeyElementName(const CString& name)
{
    const std::string utf8 = ToUtf8String(name);
    if (utf8.empty())
        return {};
    // The test runs over UTF-8 bytes, so a letter outside ASCII is refused as well. "Stop" becomes
    // "StopHotkey", while "Rec Pause" gives an empty name.
    for (char c : utf8)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return {};
    // An XML element name cannot begin with a digit.
    if (utf8[0] >= '0' && utf8[0] <= '9')
        return {};
    return utf8 + "Hotkey";
}

CString ReadText(const wchar_t* path)
{
    // Stays empty when the path finds nothing, so callers cannot tell a missing element from an
    // empty one.
    CString value;
    Document().GetValue(path, value);
    return value;
}

bool IsFalse(const CString& text)
{
    // Empty text is not "false", so a switch tested this way is on when nothing is stored.
    return text.CompareNoCase(L"false") == 0;
}

} // namespace

// --- the lock -------------------------------------------------------------

CConfigSaveLock::CConfigSaveLock(bool save) : m_save(save)
{
    // Loading happens after the lock is taken, so two threads that come first together cannot both
    // load.
    ConfigState& state = State();
    state.lock.Lock();
    if (!state.loaded)
        LoadDocument(state);
}

CConfigSaveLock::~CConfigSaveLock()
{
    ConfigState& state = State();
    // The write comes before Unlock, so no other thread changes the document halfway through. A
    // failed write is only logged: the changes stay in memory and the next saving scope writes
    // them again.
    if (m_save && state.usable) {
        const CString path = GetUserConfigPath();
        if (!state.document.SaveFile(path))
            LOG4CXX_WARN(UserInfoLog(), "~CConfigSaveLock(): " << ToUtf8String(path) << " could not be written");
    }
    state.lock.Unlock();
}

void InitUserConfig()
{
    // The constructor does the work; nothing is changed, so nothing is saved.
    CConfigSaveLock lock(false);
}

void ReloadUserConfig()
{
    // On very first use the constructor loads and the next line loads again. The second load
    // judges newDefault afresh: it is false once the file written by the first can be read.
    CConfigSaveLock lock(false);
    LoadDocument(State());
}

bool IsUserConfigNewDefault()
{
    // Taking the lock forces the first load, so the answer is meaningful even as the first call.
    CConfigSaveLock lock(false);
    return State().newDefault;
}

// --- per-user values --------------------------------------------------------

CUserInfo::CUserInfo(const CString& userName) : m_userName(userName.GetString())
{
}

void CUserInfo::GetAudioDevice(CString& title, int& mixer, int& subSource)
{
    // Saves although it is a getter, because looking up the user may have created the element.
    CConfigSaveLock lock;
    title.Empty();
    TiXmlElement* device = ChildOf(FindUserElement(m_userName), "audioDevice");
    if (!device)
        return;
    title = AttributeText(device, "title");
    const CString mixerText = AttributeText(device, "mixer");
    const CString subSourceText = AttributeText(device, "subsource");
    // A missing attribute gives -1 just like an empty one, but text that is no number gives 0: "3"
    // is 3, "" is -1 and "abc" is 0.
    mixer = mixerText.IsEmpty() ? -1 : DecimalValue(device->Attribute("mixer"));
    subSource = subSourceText.IsEmpty() ? -1 : DecimalValue(device->Attribute("subsource"));
}

void CUserInfo::SetAudioDevice(const CString& title, int mixer, int subSource)
{
    CConfigSaveLock lock;
    // Null only when the document has no "users" element; the values are then dropped without
    // notice.
    TiXmlElement* device = ChildMade(FindUserElement(m_userName), "audioDevice");
    if (!device)
        return;
    SetAttributeText(device, "title", title);
    device->SetAttribute("mixer", std::to_string(mixer));
    device->SetAttribute("subsource", std::to_string(subSource));
}

void CUserInfo::GetSystemAudioEnabled(bool& enabled)
{
    CConfigSaveLock lock;
    if (TiXmlElement* element = ChildOf(FindUserElement(m_userName), "systemAudio")) {
        const char* value = element->Attribute("enabled");
        // Only lower-case "true" counts. An element without the attribute sets false, whereas a
        // missing element leaves the caller's value alone.
        enabled = value && std::string(value) == "true";
    }
}

void CUserInfo::SetSystemAudioEnabled(bool enabled)
{
    CConfigSaveLock lock;
    if (TiXmlElement* element = ChildMade(FindUserElement(m_userName), "systemAudio"))
        element->SetAttribute("enabled", enabled ? "true" : "false");
}

void CUserInfo::GetHotkey(const CString& name, HotkeySetting& setting)
{
    // A user element added by the lookup below stays in memory until some saving scope writes it.
    CConfigSaveLock lock(false);
    setting = HotkeySetting();
    // Filled in before the early returns, so the caller gets the right identifier even when no
    // hotkey is stored.
    if (name == kHotkeyRecPause)
        setting.identifier = kHotkeyIdRecPause;
    else if (name == kHotkeyStop)
        setting.identifier = kHotkeyIdStop;
    const std::string elementName = HotkeyElementName(name);
    if (elementName.empty())
        return;
    TiXmlElement* element = ChildOf(FindUserElement(m_userName), elementName);
    if (!element)
        return;
    // Exact, lower-case "true" gives 1; a missing attribute or other text gives 0.
    auto flag = [element](const char* attribute) {
        const char* value = element->Attribute(attribute);
        return value && std::string(value) == "true" ? 1 : 0;
    };
    setting.ctrl = flag("ctrl");
    setting.shift = flag("shift");
    setting.alt = flag("alt");
    // A missing key index means no key, as does one outside 0..47.
    const char* index = element->Attribute("charIndex");
    // An empty attribute is not a missing one: DecimalValue turns it into 0, which is within the
    // range and is kept.
    const int keyIndex = index ? DecimalValue(index) : kHotkeyNoKey;
    setting.keyIndex = keyIndex < 0 || keyIndex > kHotkeyNoKey ? kHotkeyNoKey : keyIndex;
}

void CUserInfo::SetHotkey(const CString& name, const HotkeySetting& setting)
{
    CConfigSaveLock lock;
    const std::string elementName = HotkeyElementName(name);
    if (elementName.empty())
        return;
    TiXmlElement* element = ChildMade(FindUserElement(m_userName), elementName);
    if (!element)
        return;
    element->SetAttribute("ctrl", setting.ctrl ? "true" : "false");
    element->SetAttribute("shift", setting.shift ? "true" : "false");
    element->SetAttribute("alt", setting.alt ? "true" : "false");
    // Stored without a range check, as GetHotkey does that when reading: 60 is written as "60" and
    // comes back as kHotkeyNoKey.
    element->SetAttribute("charIndex", std::to_string(setting.keyIndex));
}

void CUserInfo::SetUserName(const CString& newName)
{
    CConfigSaveLock lock;
    // Built from the characters, so the text ends at the first null character. The same copy goes
    // into the document and the member, which keeps the two equal.
    const CString name(newName.GetString());
    // An unknown old name is first added and then renamed, so the element exists afterwards if
    // "users" does. The member changes in either case.
    if (TiXmlElement* user = FindUserElement(m_userName))
        user->SetAttribute("userName", ToUtf8String(name));
    m_userName = name;
}

// --- machine-wide values ------------------------------------------------------

CString CUserInfo::GetCameraPath()
{
    CConfigSaveLock lock;
    // The returned text is complete before the lock's destructor saves and unlocks.
    return ReadText(L"/vorlaneRecorder/cameraPath/text()");
}

void CUserInfo::SetCameraPath(const CString& path)
{
    CConfigSaveLock lock;
    Document().SetValue(L"/vorlaneRecorder/cameraPath", path);
}

int CUserInfo::GetPreferredDesktop()
{
    CConfigSaveLock lock;
    const CString text = ReadText(L"/vorlaneRecorder/preferredDesktop/text()");
    // Empty text gives 0 here, the number of a real monitor, so emptiness is tested separately
    // below. With two monitors, "1" gives 1, "5" gives -1 and no text gives -1.
    const int index = DecimalValue(ToUtf8String(text).c_str());
    const std::unique_ptr<IDisplayInformation> display = CreateDisplayInformation();
    if (!HasMultipleMonitors(display.get()))
        return 0;
    if (text.IsEmpty())
        return -1;
    return IsValidMonitorIndex(display.get(), index) ? index : -1;
}

void CUserInfo::SetPreferredDesktop(int index)
{
    CConfigSaveLock lock;
    CString text;
    // Any number is accepted; whether it names a monitor is decided at each read, against the
    // displays present then.
    text.Format(L"%d", index);
    Document().SetValue(L"/vorlaneRecorder/preferredDesktop", text);
}

CString CUserInfo::GetLastSkippedVersion()
{
    CConfigSaveLock lock;
    return ReadText(L"/vorlaneRecorder/LastSkippedVersion/text()");
}

void CUserInfo::SetLastSkippedVersion(const CString& version)
{
    CConfigSaveLock lock;
    Document().SetValue(L"/vorlaneRecorder/LastSkippedVersion", version);
}

bool CUserInfo::GetDontShowReminderUpdate()
{
    CConfigSaveLock lock;
    // Missing text gives false, the opposite of the switches that go through IsFalse.
    return ReadText(L"/vorlaneRecorder/DontShowReminderUpdate/text()").CompareNoCase(L"TRUE") == 0;
}

void CUserInfo::SetDontShowReminderUpdate(bool dontShow)
{
    CConfigSaveLock lock;
    Document().SetValue(L"/vorlaneRecorder/DontShowReminderUpdate", dontShow ? L"TRUE" : L"FALSE");
}

bool CUserInfo::GetLastDownloadedUpdater(CString& path)
{
    CConfigSaveLock lock;
    // The caller's path is overwritten even when the result is false.
    path = ReadText(L"/vorlaneRecorder/LastDownloadedUpdater/text()");
    return !path.IsEmpty();
}

void CUserInfo::SetLastDownloadedUpdater(const CString& path)
{
    CConfigSaveLock lock;
    Document().SetValue(L"/vorlaneRecorder/LastDownloadedUpdater", path);
}

bool CUserInfo::GetMonitorLostAudio()
{
    CConfigSaveLock lock;
    return !IsFalse(ReadText(L"/vorlaneRecorder/monitorLostAudio/text()"));
}

void CUserInfo::SetMonitorLostAudio(const CString& text)
{
    // Takes text as it is, so a value from the defaults file passes through unchanged; anything
    // but "false" later reads as true.
    CConfigSaveLock lock;
    Document().SetValue(L"/vorlaneRecorder/monitorLostAudio", text);
}

bool CUserInfo::GetSendUsageData()
{
    CConfigSaveLock lock;
    return !IsFalse(ReadText(L"/vorlaneRecorder/sendUsageData/text()"));
}

void CUserInfo::SetSendUsageData(bool send)
{
    CConfigSaveLock lock;
    Document().SetValue(L"/vorlaneRecorder/sendUsageData", send ? L"true" : L"false");
}

CString CUserInfo::GetComputerId()
{
    CConfigSaveLock lock(false);
    return ReadText(L"/vorlaneRecorder/computerID/text()");
}

void CUserInfo::SetComputerId(const CString& id)
{
    CConfigSaveLock lock(false);
    // The id lives only in memory until another accessor saves the whole document.
    Document().SetValue(L"/vorlaneRecorder/computerID", id);
}

// --- defaults -------------------------------------------------------------------

CString GetDefaultConfigPath()
{
    CString folder;
    if (!QVXUtl::GetModuleFolder(nullptr, folder))
        return CString();
    return CombineFolderAndName(folder, L"Config.xml");
}

CString GetDefaultConfigDocument()
{
    CString text;
    const CString path = GetDefaultConfigPath();
    // The text is not checked as XML here; LoadDocument does that before using it.
    if (!path.IsEmpty() && QVXUtl::ReadTextFile(path, text, true))
        return text;
    return kBuiltInDefaultDocument;
}

CString ReadDefaultConfigValue(const CString& xpath, const CString& defaultValue)
{
    // A parser of its own leaves the process-wide document alone, so no lock is needed.
    XmlParsing::CXmlParser parser;
    const CString path = GetDefaultConfigPath();
    if (path.IsEmpty() || !PathFileExistsW(path) || !parser.LoadFile(path))
        return defaultValue;
    // Stays empty when the file loads but lacks the value; defaultValue stands in only for a file
    // that cannot be loaded.
    CString value;
    parser.GetNodeValue(parser.GetRootElement(), xpath, value);
    return value;
}

void ApplyDefaultMonitorLostAudio()
{
    if (IsPortableMode())
        return;
    CUserInfo::SetMonitorLostAudio(ReadDefaultConfigValue(L"/vorlaneRecorder/monitorLostAudio/text()", L"true"));
}

void ApplyDefaultSendUsageData()
{
    if (IsPortableMode())
        return;
    // Turns the text into a plain true or false first, so an empty or odd default is stored as
    // "true".
    CUserInfo::SetSendUsageData(!IsFalse(ReadDefaultConfigValue(L"/vorlaneRecorder/sendUsageData/text()", L"true")));
}

void ListConfigUsers(std::vector<CString>& users)
{
    users.clear();
    XmlParsing::CXmlParser parser;
    const CString path = GetUserConfigPath();
    // Reads the disk, so changes not yet saved do not show. If the file is missing or broken, the
    // users of the default document are listed and nothing is written.
    if (path.IsEmpty() || !SettingsDetail::FileExists(path) || !parser.LoadFile(path))
        parser.LoadXml(GetDefaultConfigDocument());
    TiXmlNode* list = nullptr;
    parser.FindNode(L"/vorlaneRecorder/users", list, false);
    if (!list)
        return;
    // Takes child elements of any name; one without userName adds an empty string.
    for (TiXmlElement* child = list->FirstChildElement(); child; child = child->NextSiblingElement())
        users.push_back(AttributeText(child, "userName"));
}

namespace SettingsDetail {

CString MakeBackupName(const CString& path)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Either separator may come last. ReverseFind gives -1 for none, so a bare file name works
    // too.
    const int slash = path.ReverseFind(L'/') > path.ReverseFind(L'\\') ? path.ReverseFind(L'/') : path.ReverseFind(L'\\');
    const int dot = path.ReverseFind(L'.');
    // A dot inside a folder name is no extension: "/a.b/Config" gives an empty one. Mid keeps the
    // dot, as in ".xml".
    const CString extension = dot > slash ? path.Mid(dot) : CString();
    CString newExtension;
    // The time goes down to seconds only, so two backups within one second get the same name;
    // MoveToBackup settles that with its number.
    newExtension.Format(L".backup%04u%02u%02u-%02u%02u%02u%s", now.wYear, now.wMonth, now.wDay, now.wHour,
                        now.wMinute, now.wSecond, extension);
    wchar_t buffer[MAX_PATH] = {};
    // The path and its final null must fit the buffer. An empty result makes MoveToBackup give up,
    // and the file stays where it is.
    if (path.GetLength() >= MAX_PATH)
        return CString();
    wcsncpy(buffer, path, MAX_PATH - 1);
    if (!PathRenameExtensionW(buffer, newExtension))
        return CString();
    return buffer;
}

} // namespace SettingsDetail
