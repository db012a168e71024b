/*
 * Keeps the endpoint list and default under one lock and the reachability marks under another. A
 * refresh loads the saved list, asks the default endpoint for the server's list, stores it and
 * takes over a redirect as the new default. The default has to be set beforehand, as loading the
 * configuration here fills only the list.
 */
#include "uploader/api/endpoint_list.h"

#include "uploader/api/ovanta_client.h"
#include "uploader/service/uploader_config.h"

#include <exception>

namespace {

// Holds the lock until the end of the scope, early returns and exceptions included.
class ListGuard {
public:
    explicit ListGuard(CCriticalSection& lock) : m_lock(lock) { m_lock.Lock(); }
    ~ListGuard() { m_lock.Unlock(); }
    ListGuard(const ListGuard&) = delete;
    ListGuard& operator=(const ListGuard&) = delete;

private:
    CCriticalSection& m_lock;
};

} // namespace

// Makes the key for the reachability map, so marking and asking must both go through it;
// characters other than A to Z stay as they are.
CString CEndpointList::LowerAscii(const CString& url)
{
    std::wstring text(url.GetString());
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return CString(text.c_str());
}

void CEndpointList::GetEndpoints(std::vector<CString>& endpoints)
{
    ListGuard guard(m_listLock);
    endpoints = m_endpoints;
}

CString CEndpointList::GetDefaultEndpoint()
{
    ListGuard guard(m_listLock);
    return m_defaultEndpoint;
}

void CEndpointList::SetDefaultEndpoint(const CString& url)
{
    ListGuard guard(m_listLock);
    m_defaultEndpoint = url;
}

int CEndpointList::IsEndpointUnavailable(const CString& url)
{
    ListGuard guard(m_mapLock);
    const auto it = m_reachable.find(LowerAscii(url));
    // An endpoint never marked and one marked unreachable both give -1.
    return it == m_reachable.end() || !it->second ? -1 : 0;
}

void CEndpointList::SetEndpointAvailability(const CString& url, bool reachable)
{
    ListGuard guard(m_mapLock);
    m_reachable[LowerAscii(url)] = reachable;
}

void CEndpointList::LoadFromConfig()
{
    ListGuard guard(m_listLock);
    m_endpoints.clear();
    LoadEndpointListFromConfig(m_endpoints);
    if (m_endpoints.empty())
        m_endpoints.push_back(m_defaultEndpoint);
}

void CEndpointList::ResetToEndpoint(const CString& url)
{
    ListGuard guard(m_listLock);
    m_defaultEndpoint = url;
    m_endpoints.assign(1, url);
    SaveEndpointListToConfig(m_endpoints);
}

int CEndpointList::RetrieveEndpointList(const Ovanta::ClientSettings& settings)
{
    LoadFromConfig();
    const CString current = GetDefaultEndpoint();
    if (current.IsEmpty())
        return -1;
    // A copy, because the refresh may overwrite it with the redirect target; comparing it with
    // current shows whether the default moved.
    CString endpoint = current;
    const int result = RefreshFromServer(endpoint, settings);
    if (result == 0 && endpoint != current) {
        WriteConfigValue(L"DefaultEndpoint", endpoint);
        SetDefaultEndpoint(endpoint);
    }
    return result;
}

int CEndpointList::RefreshFromServer(CString& endpoint, const Ovanta::ClientSettings& settings)
{
    // The answer goes into locals, so a failed request leaves the member list alone.
    std::vector<CString> endpoints;
    CString redirect;
    int result = 0;
    try {
        Ovanta::Endpoint client(endpoint, settings);
        result = client.GetAllEndpoints(endpoints, redirect);
    } catch (...) {
        return -1;
    }
    if (result != 0)
        return result;
    if (!redirect.IsEmpty())
        endpoint = redirect;
    // Locked only after the request, so other threads can read the list while the server is being
    // asked.
    ListGuard guard(m_listLock);
    m_endpoints = endpoints;
    // A failed save also gives -1, and RetrieveEndpointList then keeps its old default.
    return SaveEndpointListToConfig(m_endpoints) ? 0 : -1;
}
