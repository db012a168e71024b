#pragma once
// Plugged-in objects and helpers shared by the HTTP client and REST tests.

#include "uploader/api/http_client.h"
#include "uploader/api/rest_http_client.h"

#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "tools/ovanta-server/server_config.h"
#include "tools/ovanta-server/test_requests.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace UploaderApiTest {

// Sets WinINet time-outs on the session; can also answer a code from one hook.
class TestOptions : public IHttpOptions {
public:
    explicit TestOptions(DWORD timeoutMs = 0) : m_timeoutMs(timeoutMs) {}
    DWORD HttpOptionsOpen() override { return openAnswer; }
    DWORD HttpOptionsConnect(HINTERNET session) override
    {
        if (m_timeoutMs)
            for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
                InternetSetOption(session, option, &m_timeoutMs, sizeof(m_timeoutMs));
        return 0;
    }
    DWORD HttpOpenRequest(HINTERNET) override { return 0; }
    DWORD HttpOptionsSendRequest(HINTERNET) override { return 0; }
    DWORD openAnswer = 0;

private:
    DWORD m_timeoutMs;
};

// Records every event; can hold the request at the first body block until released.
class RecordingListener : public IHttpListener {
public:
    DWORD HttpEvent(DWORD event, DWORD value, DWORD) override
    {
        std::unique_lock lock(m_mutex);
        events.emplace_back(event, value);
        m_changed.notify_all();
        return 0;
    }
    bool WaitFor(DWORD event)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& e : events)
                if (e.first == event)
                    return true;
            return false;
        });
    }
    std::vector<std::pair<DWORD, DWORD>> Events()
    {
        std::lock_guard lock(m_mutex);
        return events;
    }
    // The events with the same number run together: 1 2 2 2 3 3 4 -> 1 2 3 4.
    std::vector<DWORD> Order()
    {
        std::vector<DWORD> order;
        for (const auto& e : Events())
            if (order.empty() || order.back() != e.first)
                order.push_back(e.first);
        return order;
    }

    std::vector<std::pair<DWORD, DWORD>> events;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Keeps the output's calls.
class RecordingOutput : public IHttpOutput {
public:
    DWORD Initialize(DWORD status, DWORD length) override
    {
        this->status = status;
        this->length = length;
        ++initialized;
        return 0;
    }
    DWORD Output(const BYTE* data, DWORD size) override
    {
        bytes.append(reinterpret_cast<const char*>(data), size);
        return 0;
    }
    DWORD Uninitialize() override
    {
        ++uninitialized;
        return 0;
    }
    DWORD status = 0;
    DWORD length = 0xDEAD;
    int initialized = 0;
    int uninitialized = 0;
    std::string bytes;
};

// A fixed query text ("?..." included).
class FixedQuery : public IHttpQueryStringData {
public:
    explicit FixedQuery(std::wstring text) : m_text(std::move(text)) {}
    DWORD QueryStringDataSize(LPDWORD characters) override
    {
        *characters = static_cast<DWORD>(m_text.size());
        return sizeAnswer;
    }
    DWORD QueryStringData(LPTSTR buffer, LPDWORD characters) override
    {
        m_text.copy(buffer, m_text.size());
        buffer[m_text.size()] = 0;
        *characters = static_cast<DWORD>(m_text.size());
        return 0;
    }
    DWORD sizeAnswer = 0;

private:
    std::wstring m_text;
};

// The query of a signed call as the server's own helpers make it.
inline std::wstring SignedQuery(const std::string& method)
{
    return Win32::WideFromUtf8("?" + Vorlane::Testing::QueryString(Vorlane::Testing::SignedParameters(method, {})));
}

// Caller parameters, kept alive for the call.
class Parameters {
public:
    CRestParameterString* String(const wchar_t* name, const std::wstring& value, bool encode = true)
    {
        auto parameter = std::make_unique<CRestParameterString>(name, value.c_str(), encode);
        auto* raw = parameter.get();
        m_owned.push_back(std::move(parameter));
        return raw;
    }
    CRestParameterBinary* Binary(const wchar_t* name, IByteStream* data)
    {
        auto parameter = std::make_unique<CRestParameterBinary>(name, data);
        auto* raw = parameter.get();
        m_owned.push_back(std::move(parameter));
        return raw;
    }
    // What every call of the client carries after the method's own parameters.
    void Platform(CRestHttpClient& client)
    {
        for (auto* p : {String(L"platform", L"win"), String(L"osVersion", L"10.0.19045.3803"),
                        String(L"clientId", L"0f8fad5b-d9cb-469f-a165-70867728950e"),
                        String(L"computerName", L"LECTERN-01"), String(L"clientVersion", L"5.2.0.118")})
            client.AddRestParameter(p);
    }

private:
    std::vector<std::unique_ptr<CRestParameter>> m_owned;
};

// A REST client for the instance with the test server's API key and signing constant.
inline void PointAt(CRestHttpClient& client, const Vorlane::Testing::OvantaServerInstance& server)
{
    client.SetUrl(Win32::WideFromUtf8(server.Url()).c_str());
    client.SetApiKey(Win32::WideFromUtf8(Vorlane::OvantaServer::kDefaultApiKey).c_str());
    client.SetSigningConstant(Win32::WideFromUtf8(Vorlane::OvantaServer::kDefaultSigningConstant).c_str());
}

} // namespace UploaderApiTest
