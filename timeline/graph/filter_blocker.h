#pragma once
// Decides, filter by filter, which registered filters the graph builder may
// pull into a timeline's graph. Set as the graph's site; the settings come
// from FilterManager.ini beside the program, else a built-in list of class
// identifiers applies. Owned by its engine: AddRef and Release do not count.

#include "platform/dshow/interfaces.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

class CFilterBlocker : public IAMGraphBuilderCallback {
public:
    enum Method { kBlacklist = 0, kWhitelist = 1, kWhitelist2 = 2 };

    // Reads FilterManager.ini from the program's folder; logs, when asked, to
    // the user's application data folder.
    CFilterBlocker();
    // The same from the given settings file and log file (empty: no log).
    CFilterBlocker(const std::wstring& settingsPath, const std::wstring& logPath);
    virtual ~CFilterBlocker();
    CFilterBlocker(const CFilterBlocker&) = delete;
    CFilterBlocker& operator=(const CFilterBlocker&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE SelectedFilter(IMoniker* moniker) override;
    HRESULT STDMETHODCALLTYPE CreatedFilter(IBaseFilter*) override { return S_OK; }

    // The identifiers accepted when there is no settings file.
    static std::span<const wchar_t* const> GetDefaultFilterList();
    // "<folder of the program>/FilterManager.ini".
    static std::wstring DefaultSettingsPath();
    // "<application data>/Vorlane/Logs/<program>.log", folders created;
    // empty when it cannot be formed. Formed once per process.
    static std::wstring DefaultLogPath();

    const std::vector<std::wstring>& Blacklist() const { return m_blacklist; }
    const std::vector<std::wstring>& Whitelist1() const { return m_whitelist1; }
    const std::vector<std::wstring>& Whitelist2() const { return m_whitelist2; }
    int WhichMethod() const { return m_whichMethod; }
    BOOL WriteLog() const { return m_writeLog; }

private:
    void ReadSettings(const std::wstring& settingsPath, const std::wstring& logPath);

    std::vector<std::wstring> m_blacklist;
    std::vector<std::wstring> m_whitelist1;
    std::vector<std::wstring> m_whitelist2;
    int m_whichMethod = kWhitelist2;
    BOOL m_writeLog = FALSE;
    std::FILE* m_log = nullptr;
};
