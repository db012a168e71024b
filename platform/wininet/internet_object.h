#pragma once
// The objects behind HINTERNET values and their table. Internal to the layer.

#include "platform/wininet/wininet.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace WinInet::Detail {

enum class HandleKind { Session, Connection, Request };

struct Timeouts {
    DWORD connectMs = 60000;
    DWORD sendMs = 60000;
    DWORD receiveMs = 60000;
};

class InternetObject {
public:
    explicit InternetObject(HandleKind kind) : m_kind(kind) {}
    virtual ~InternetObject() = default;
    InternetObject(const InternetObject&) = delete;
    InternetObject& operator=(const InternetObject&) = delete;

    HandleKind Kind() const { return m_kind; }

    // Reports a status through the callback, if one is set.
    void Notify(DWORD status, LPVOID info = nullptr, DWORD infoLength = 0);

    // Takes callback, time-outs and nothing else from the parent.
    void InheritFrom(const InternetObject& parent);

    // Called by InternetCloseHandle after the handle left the table.
    virtual void Close() {}

    HINTERNET handle = nullptr;
    DWORD_PTR context = 0;
    std::atomic<INTERNET_STATUS_CALLBACK> callback {nullptr};
    mutable std::mutex optionsMutex;
    Timeouts timeouts;       // guarded by optionsMutex

private:
    HandleKind m_kind;
};

struct Session : InternetObject {
    Session() : InternetObject(HandleKind::Session) {}
    std::string agent;       // UTF-8
    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    std::string proxyBypass;
};

struct Connection : InternetObject {
    Connection() : InternetObject(HandleKind::Connection) {}
    std::shared_ptr<Session> session;
    std::string host;        // UTF-8, without brackets
    INTERNET_PORT port = 0;
    std::string userName;
    std::string password;
};

// Registers object under a new handle value.
HINTERNET AddHandle(std::shared_ptr<InternetObject> object);
// The object behind handle, or empty.
std::shared_ptr<InternetObject> FindHandle(HINTERNET handle);
// Removes handle from the table and returns its object, or empty.
std::shared_ptr<InternetObject> TakeHandle(HINTERNET handle);

template <class T>
std::shared_ptr<T> FindHandleAs(HINTERNET handle, HandleKind kind)
{
    auto object = FindHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (object->Kind() != kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

} // namespace WinInet::Detail
