#pragma once
// The uploader's server endpoints: the list, the default endpoint and which
// endpoints answered. The list and the default are kept in Portavo.config.

#include "platform/win32/cstring.h"
#include "platform/win32/sync.h"
#include "uploader/api/ovanta_api.h"

#include <map>
#include <vector>

class CEndpointList {
public:
    CEndpointList() = default;
    CEndpointList(const CEndpointList&) = delete;
    CEndpointList& operator=(const CEndpointList&) = delete;

    void GetEndpoints(std::vector<CString>& endpoints);
    CString GetDefaultEndpoint();
    // The configuration file is not changed.
    void SetDefaultEndpoint(const CString& url);
    // -1 when the URL (ASCII case ignored) has not been marked reachable, else 0.
    int IsEndpointUnavailable(const CString& url);
    void SetEndpointAvailability(const CString& url, bool reachable);
    // The list from the configuration; the default endpoint alone when it lists none.
    void LoadFromConfig();
    // The URL becomes the default and the only endpoint; the list is saved.
    void ResetToEndpoint(const CString& url);
    // Loads the list, refreshes it from the default endpoint and follows its
    // redirect; -1 without a default endpoint.
    int RetrieveEndpointList(const Ovanta::ClientSettings& settings);
    // Asks the endpoint for the server's list; endpoint becomes the redirect
    // target when the server names one. The list changes only on success.
    int RefreshFromServer(CString& endpoint, const Ovanta::ClientSettings& settings);

private:
    static CString LowerAscii(const CString& url);

    std::vector<CString> m_endpoints;
    CCriticalSection m_listLock;
    CString m_defaultEndpoint;
    std::map<CString, bool> m_reachable;
    CCriticalSection m_mapLock;
};
