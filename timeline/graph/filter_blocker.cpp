/*
 * Answers the graph builder's question whether a candidate filter may join the graph. A
 * constructor runs ReadSettings, which fills the lists, the method number and the optional log
 * file; after that the settings stay as they are. SelectedFilter then turns a moniker into a class
 * identifier and the file name of its server, looks one of them up in the list the method picks,
 * logs the verdict and returns it. Candidates whose class or server cannot be read are accepted
 * without a log line. The log handle is shared by the calls and closed in the destructor.
 */
#include "timeline/graph/filter_blocker.h"

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/moniker.h"
#include "platform/com/property_bag.h"
#include "platform/com/variant.h"
#include "platform/win32/file_api.h"
#include "platform/win32/folders.h"
#include "platform/win32/module.h"
#include "platform/win32/private_profile.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <array>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

// The logger is made on the first call and then kept, so it does not depend on the order in which
// static objects are built.
log4cxx::LoggerPtr FilterBlockerLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CFilterBlocker");
    return logger;
}

// Size in characters of both an ini value and a server path; a longer server path makes
// SelectedFilter accept the filter unjudged.
constexpr std::size_t kValueChars = 260;

// The array size must match the number of entries: too few initialisers would leave null pointers
// at the end, and ReadSettings builds a std::wstring from each element. Some identifiers appear
// twice, differing only in case, which changes nothing because Holds ignores case.
constexpr std::array<const wchar_t*, 46> kDefaultFilters = {
    L"{A888DF60-1E90-11CF-AC98-00AA004C0FA9}", L"{A0025E90-E45B-11D1-ABE9-00A0C905F375}",
    L"{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}", L"{B4CA2970-DD2B-11D0-9DFA-00AA00AF3494}",
    L"{BBEEA841-0A63-4F52-A7AB-A9B3A84ED38A}", L"{CF49D4E0-1115-11CE-B03A-0020AF0BA770}",
    L"{CBA9E78B-49A3-49EA-93D4-6BCBA8C4DE07}", L"{D51BD5A1-7548-11CF-A520-0080C77EF58A}",
    L"{D814951F-356E-4154-80CD-A8362D286EDB}", L"{E1F1A0B8-BEEE-490D-BA7C-066C40B5E2B9}",
    L"{FEB50740-7BEF-11CE-9BD9-0000E202599C}", L"{F371728A-6052-4D47-827C-D039335DFE0A}",
    L"{FDFE9681-74A3-11D0-AFA7-00AA00B67A42}", L"{1B544C20-FD0B-11CE-8C63-00AA0044B51E}",
    L"{1643E180-90F5-11CE-97D5-00AA0055595A}", L"{1DA08500-9EDC-11CF-BC10-00AA00AC74F6}",
    L"{19987CEE-DEE8-49DC-98EC-F21380AA9E68}", L"{212690FB-83E5-4526-8FD7-74478B7939CD}",
    L"{22E24591-49D0-11D2-BB50-006008320064}", L"{23F891A4-572B-474A-86DA-66CDD3D1AC2E}",
    L"{2A11BAE2-FE6E-4249-864B-9E9ED6E8DBC2}", L"{2A55FF12-1657-41d7-9D2D-A2CDC6978FF2}",
    L"{2EEB4ADF-4578-4D10-BCA7-BB955F56320A}", L"{30355649-0000-0010-8000-00AA00389B71}",
    L"{38BE3000-DBF4-11D0-860E-00A024CFEF6D}", L"{3301A7C4-0A8D-11D4-914D-00C04F610D24}",
    L"{301056D0-6DFF-11D2-9EEB-006008039E37}", L"{336475D0-942A-11CE-A870-00AA002FEAB5}",
    L"{4A2286E0-7BEF-11CE-9BD9-0000E202599C}", L"{4009F700-AEBA-11D1-8344-00C04FB92EB7}",
    L"{4FACBBA1-FFD8-4CD7-8228-61E2F65CB1AE}", L"{4EB31670-9FC6-11CF-AF6E-00AA00B67A42}",
    L"{521FB373-7654-49F2-BDB1-0C6E6660714F}", L"{5A157B06-E2F2-4109-994D-49398207FF22}",
    L"{5210F8E4-B0BB-47C3-A8D9-7B2282CC79ED}", L"{6A08CF80-0E18-11CF-A24D-0020AFD79767}",
    L"{6F26A6CD-967B-47FD-874A-7AED2C9D25A2}", L"{7BAFB3B1-D8F4-4279-9253-27DA423108DE}",
    L"{82CCD3E0-F71A-11D0-9FE5-00609778EA66}", L"{874131CB-4ECC-443B-8948-746B89595D20}",
    L"{82D353DF-90BD-4382-8BC2-3F6192B76E34}", L"{814B9800-1C88-11D1-BAD9-00609744111A}",
    L"{2a55ff12-1657-41d7-9d2d-a2cdc6978ff2}", L"{96b9d0ed-8d13-4171-a983-b84d88d627be}",
    L"{5a157b06-e2f2-4109-994d-49398207ff22}", L"{19987cee-dee8-49dc-98ec-f21380aa9e68}",
};

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    // Equal lengths are required first, so that b[i] stays in range below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

// An empty list holds nothing. An empty blacklist therefore accepts every judged filter, and an
// empty whitelist refuses every judged one.
bool Holds(const std::vector<std::wstring>& list, const std::wstring& text)
{
    for (const std::wstring& entry : list)
        if (EqualNoCase(entry, text))
            return true;
    return false;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and nothing else: the only text
// that may become part of a registry path.
bool IsBracedGuid(const std::wstring& text)
{
    // 38 is 36 characters of identifier plus two braces. The length is tested first, so front()
    // and back() are not reached on an empty string.
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}')
        return false;
    // Positions 1 to 36 lie between the braces. Hyphens at 9, 14, 19 and 24 leave groups of 8, 4,
    // 4, 4 and 12 hexadecimal digits.
    for (std::size_t i = 1; i < 37; ++i) {
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen ? text[i] != L'-' : !std::iswxdigit(static_cast<wint_t>(text[i])))
            return false;
    }
    return true;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

constexpr int kMaxEntries = 4096; // a section

// Filter_0, Filter_1 ... up to the first missing or empty one, at most
// kMaxEntries; a ";" after the first character starts a comment, and
// trailing blanks go.
void ReadList(const std::wstring& path, const wchar_t* section, std::vector<std::wstring>& list)
{
    for (int i = 0;; ++i) {
        // The last entry read is Filter_4095; the cap bounds the work a huge settings file can
        // cause.
        if (i == kMaxEntries) {
            LOG4CXX_WARN(FilterBlockerLog(), "ReadList(): only the first " << kMaxEntries << " entries of [" << Win32::ToUtf8(section)
                                                                  << "] are read");
            break;
        }
        const std::wstring key = L"Filter_" + std::to_wstring(i);
        wchar_t buffer[kValueChars] = {};
        // With an empty default, a missing key and an empty value both return 0, so a gap in the
        // numbering ends the list: after Filter_0, Filter_1 and Filter_3, the last is not read.
        if (GetPrivateProfileStringW(section, key.c_str(), L"", buffer, kValueChars, path.c_str()) == 0)
            break;
        std::wstring value = buffer;
        const std::size_t semicolon = value.rfind(L';');
        // "bad.dll ;comment" has its semicolon at 8 and becomes "bad.dll ". In ";bad.dll" it is at
        // 0, so the text stays whole.
        if (semicolon != std::wstring::npos && semicolon > 0)
            value.erase(semicolon);
        // This has to follow the cut, which exposes the blanks before the comment. A blank left
        // behind would make the lengths differ in EqualNoCase and the entry would match nothing.
        while (!value.empty() && IsBlank(value.back()))
            value.pop_back();
        list.push_back(value);
    }
}

std::wstring ProgramPath()
{
    wchar_t path[4096] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    // A result that fills the buffer means the path was cut short. It is treated like a failure,
    // so callers get an empty string and not a wrong folder.
    return n == 0 || n >= 4096 ? std::wstring() : std::wstring(path, n);
}

// A bag property as text; false when it cannot be read.
bool ReadText(IPropertyBag* bag, const wchar_t* name, std::wstring& text)
{
    CComVariant value;
    // On failure text keeps its old value, which is empty for both strings SelectedFilter passes
    // in.
    if (FAILED(bag->Read(name, &value, nullptr)) || value.vt != VT_BSTR)
        return false;
    // A null BSTR stands for the empty string, and std::wstring must not be built from a null
    // pointer.
    text = value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
    return true;
}

} // namespace

// DefaultLogPath is evaluated before the settings are read, so the log folder is created even when
// no log is asked for.
CFilterBlocker::CFilterBlocker() { ReadSettings(DefaultSettingsPath(), DefaultLogPath()); }

CFilterBlocker::CFilterBlocker(const std::wstring& settingsPath, const std::wstring& logPath)
{
    ReadSettings(settingsPath, logPath);
}

CFilterBlocker::~CFilterBlocker()
{
    if (m_log)
        std::fclose(m_log);
}

std::span<const wchar_t* const> CFilterBlocker::GetDefaultFilterList() { return kDefaultFilters; }

std::wstring CFilterBlocker::DefaultSettingsPath()
{
    const std::wstring program = ProgramPath();
    const std::size_t slash = program.find_last_of(L"\\/");
    // Without a known program folder the bare name is used, which is relative to the current
    // directory.
    if (program.empty() || slash == std::wstring::npos)
        return L"FilterManager.ini";
    return program.substr(0, slash + 1) + L"FilterManager.ini";
}

std::wstring CFilterBlocker::DefaultLogPath()
{
    static std::once_flag once;
    static std::wstring path;
    // The outcome is kept for the process, failure included: path then stays empty and later calls
    // do not try again.
    std::call_once(once, [] {
        wchar_t appData[MAX_PATH] = {};
        const std::wstring program = ProgramPath();
        if (program.empty() || FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData)))
            return;
        // When there is no separator, npos + 1 is 0 and the whole string is the name.
        // "C:\App\Tool.exe" gives "Tool"; a dot in first place is kept.
        std::wstring name = program.substr(program.find_last_of(L"\\/") + 1);
        const std::size_t dot = name.rfind(L'.');
        if (dot != std::wstring::npos && dot > 0)
            name.erase(dot);
        const std::wstring folder = std::wstring(appData) + L"/Vorlane/Logs";
        std::error_code ec;
        std::filesystem::create_directories(Win32::FileSystemPath(folder), ec);
        if (ec) {
            LOG4CXX_WARN(FilterBlockerLog(), "DefaultLogPath(): cannot create " << Win32::ToUtf8(folder) << ": " << ec.message());
            return;
        }
        // Set last, so a non-empty result means that the folder exists.
        path = folder + L"/" + name + L".log";
    });
    return path;
}

void CFilterBlocker::ReadSettings(const std::wstring& settingsPath, const std::wstring& logPath)
{
    // A folder or FIFO of that name is no settings file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(Win32::FileSystemPath(settingsPath), ec)) {
        // Without a file the class whitelist applies and logging stays off, as the members were
        // initialised.
        m_whichMethod = kWhitelist2;
        m_whitelist2.assign(kDefaultFilters.begin(), kDefaultFilters.end());
        return;
    }
    m_blacklist.clear();
    ReadList(settingsPath, L"Blacklist", m_blacklist);
    ReadList(settingsPath, L"Whitelist1", m_whitelist1);
    ReadList(settingsPath, L"Whitelist2", m_whitelist2);
    // A file without WhichMethod selects the blacklist, unlike a missing file, which selects
    // Whitelist2. Numbers outside 0 to 2 also become Whitelist2: 5 gives 2, and so does -1.
    const int method = static_cast<int>(GetPrivateProfileIntW(L"Flags", L"WhichMethod", 0, settingsPath.c_str()));
    m_whichMethod = method < kBlacklist || method > kWhitelist2 ? kWhitelist2 : method;
    m_writeLog = GetPrivateProfileIntW(L"Flags", L"WriteLog", 0, settingsPath.c_str()) != 0;
    if (m_writeLog) {
        if (m_log) {
            std::fclose(m_log);
            m_log = nullptr;
        }
        // Mode "w" empties an existing log, so each blocker that logs to a path starts it afresh.
        // If the file cannot be opened, m_log stays null and filters are judged without a log.
        if (!logPath.empty())
            m_log = std::fopen(Win32::FileSystemPath(logPath).c_str(), "w");
        if (!m_log)
            LOG4CXX_WARN(FilterBlockerLog(), "ReadSettings(): no filter log could be created");
    }
}

HRESULT CFilterBlocker::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // No reference is added, because AddRef does not count; the pointer is good only while the
    // owner keeps the blocker alive.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAMGraphBuilderCallback)) {
        *object = static_cast<IAMGraphBuilderCallback*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// S_OK lets the graph builder go on with the candidate and a failure code vetoes it. Each early
// return below accepts the filter and skips the log.
HRESULT CFilterBlocker::SelectedFilter(IMoniker* moniker)
{
    if (!moniker)
        return S_OK;
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || !bag)
        return S_OK;
    std::wstring friendlyName;
    std::wstring clsid;
    // The name is used for the log line alone, so failing to read it does not affect the verdict.
    ReadText(bag, L"FriendlyName", friendlyName);
    if (!ReadText(bag, L"CLSID", clsid) || !IsBracedGuid(clsid))
        return S_OK; // cannot be judged
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\CLSID\\" + clsid + L"\\InprocServer32").c_str(), 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return S_OK;
    // The query is offered 260 characters of a zeroed buffer of 261. Registry strings may be
    // stored without a terminator, and the spare element supplies one.
    wchar_t server[kValueChars + 1] = {};
    DWORD type = REG_NONE;
    DWORD size = kValueChars * sizeof(wchar_t);
    const LONG rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(server), &size);
    // Closed before the result is examined, so that no return below leaks the key.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return S_OK;
    server[kValueChars] = L'\0';
    const std::wstring path = server;
    // "C:\Windows\System32\bad.dll" gives "bad.dll". Variables in a REG_EXPAND_SZ path are not
    // expanded, as the folder part is dropped anyway.
    const std::wstring file = path.substr(path.find_last_of(L"\\/") + 1);

    HRESULT decision = S_OK;
    const wchar_t* methodName = L"Whitelist2";
    // A hit vetoes in the blacklist but accepts in the whitelists. The first two methods compare
    // the file name and Whitelist2 the class identifier; ReadSettings keeps the method within 0 to
    // 2, so default means Whitelist2.
    switch (m_whichMethod) {
    case kBlacklist:
        methodName = L"Blacklist";
        decision = Holds(m_blacklist, file) ? E_FAIL : S_OK;
        break;
    case kWhitelist:
        methodName = L"Whitelist";
        decision = Holds(m_whitelist1, file) ? S_OK : E_FAIL;
        break;
    default:
        decision = Holds(m_whitelist2, clsid) ? S_OK : E_FAIL;
        break;
    }
    if (m_log) {
        // One line of 8-bit text in the ANSI code page (UTF-8 here), ended by
        // "\n" as every text file we write: the "\r\n" of Windows text mode
        // is not written.
        const std::wstring text = std::wstring(L"Method: ") + methodName + L" Filter: " + friendlyName + L" Accepted: " +
                                  (decision == S_OK ? L"yes" : L"** no") + L" File: " + std::wstring(file) +
                                  L" Clsid: " + clsid + L"\n";
        const int length = static_cast<int>(text.size());
        std::string line;
        // The first call measures and the second converts. The length passed leaves out the
        // terminator, so size does too, and std::string adds its own for fputs.
        if (const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
            size > 0) {
            line.resize(static_cast<size_t>(size));
            WideCharToMultiByte(CP_ACP, 0, text.c_str(), length, line.data(), size, nullptr, nullptr);
        }
        if (std::fputs(line.c_str(), m_log) >= 0)
            std::fflush(m_log);
    }
    return decision;
}
