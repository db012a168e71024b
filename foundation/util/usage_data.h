#pragma once
// Usage analytics: the interface every caller uses, the implementation that
// does nothing, and the process-wide holder that switches between them.

#include "platform/win32/cstring.h"

#include <memory>
#include <mutex>

class IOvantaUsageData {
public:
    virtual ~IOvantaUsageData() = default;
    virtual bool CreateConfig(const CString& serverUrl, const CString& productId, const CString& version,
                              const CString& build) = 0;
    virtual bool EventTrack(const CString& category, const CString& event) = 0;
    virtual bool EventTrackNum(const CString& category, const CString& event, double value) = 0;
    virtual bool EventTrackTxt(const CString& category, const CString& event, const CString& text) = 0;
    virtual void LogErrorMessage(LPCWSTR text) = 0;
    virtual bool SetFilePath(const CString& folderPath) = 0;
    virtual bool SetProductEdition(const CString& edition) = 0;
    virtual bool SetProductLanguage(const CString& language) = 0;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
};

// Used while the user has declined usage data: everything succeeds, nothing happens.
class OvantaNoOpUsageData : public IOvantaUsageData {
public:
    bool CreateConfig(const CString&, const CString&, const CString&, const CString&) override { return true; }
    bool EventTrack(const CString&, const CString&) override { return true; }
    bool EventTrackNum(const CString&, const CString&, double) override { return true; }
    bool EventTrackTxt(const CString&, const CString&, const CString&) override { return true; }
    void LogErrorMessage(LPCWSTR) override {}
    bool SetFilePath(const CString&) override { return true; }
    bool SetProductEdition(const CString&) override { return true; }
    bool SetProductLanguage(const CString&) override { return true; }
    bool Start() override { return true; }
    bool Stop() override { return true; }
};

// Owns the current implementation. Callers take a reference with GetImpl()
// for the span of their calls, so SetEnabled may replace the implementation
// from another thread at any time: the old one is destroyed (for analytics:
// stopped and its instance destroyed) once, after the last call on it ends.
class OvantaUsageData {
public:
    // Starts with usage analytics on.
    OvantaUsageData();
    virtual ~OvantaUsageData();
    OvantaUsageData(const OvantaUsageData&) = delete;
    OvantaUsageData& operator=(const OvantaUsageData&) = delete;

    // The process-wide holder, made on the first call.
    static OvantaUsageData& GetInstance();

    // Replaces the implementation: analytics when enabled, else the one that
    // does nothing. The same choice twice still makes a new one.
    void SetEnabled(bool enabled);

    std::shared_ptr<IOvantaUsageData> GetImpl() const;

    bool EventTrackNum(const CString& category, const CString& event, double value);

private:
    // Guarded by m_lock, which is held only to copy or swap the pointer,
    // never during a call. (std::atomic<std::shared_ptr> of GCC 12 releases
    // its internal lock without ordering after a load, a race the thread
    // sanitizer reports.)
    mutable std::mutex m_lock;
    std::shared_ptr<IOvantaUsageData> m_pImpl;
};
