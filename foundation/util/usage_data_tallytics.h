#pragma once
// Usage analytics over the Tallybird library.

#include "foundation/util/usage_data.h"
#include "platform/outside/tallybird/tallybird.h"

// Thin wrapper of one library instance. Each operation passes its arguments to
// the tb function of the same name after the instance and returns its code.
class TallyticsWrapper {
public:
    // Creates the library instance (0 when that fails, reported to the debugger).
    TallyticsWrapper();
    // Stops and destroys the instance unless a derived destructor did.
    virtual ~TallyticsWrapper();
    TallyticsWrapper(const TallyticsWrapper&) = delete;
    TallyticsWrapper& operator=(const TallyticsWrapper&) = delete;

    virtual int CreateConfig(LPCWSTR serverUrl, LPCWSTR productId, LPCWSTR version, LPCWSTR build, int reserved);
    virtual int EventTrack(LPCWSTR category, LPCWSTR event, int reserved1, int reserved2);
    virtual int EventTrackNum(LPCWSTR category, LPCWSTR event, double value, int reserved1, int reserved2);
    virtual int EventTrackTxt(LPCWSTR category, LPCWSTR event, LPCWSTR text, int reserved1, int reserved2);
    virtual int SetFilePath(LPCWSTR path);
    virtual int SetProductEdition(LPCWSTR edition);
    virtual int SetProductLanguage(LPCWSTR language);
    virtual int Start(int reserved);
    virtual int SessionStart(int reserved);
    virtual int Stop(int reserved);
    virtual int SessionStop(int reserved);
    // Sends the text to the debugger's output.
    virtual void LogErrorMessage(LPCWSTR text);

    // True for 1; otherwise reports "[ERROR] Function <name> returned error
    // code <text>\n" through LogErrorMessage and returns false.
    bool CheckResult(LPCWSTR functionName, int code);

    TB_INSTANCE GetInstanceHandle() const { return m_instance; }

protected:
    // tbStop and tbDestroyInstance, each checked, once.
    void DestroyInstance();

    TB_INSTANCE m_instance = 0;
    int m_stopArgument = 0;
};

class OvantaTallyticsUsageData : public TallyticsWrapper, public IOvantaUsageData {
public:
    OvantaTallyticsUsageData() = default;
    ~OvantaTallyticsUsageData() override;

    bool CreateConfig(const CString& serverUrl, const CString& productId, const CString& version,
                      const CString& build) override;
    bool EventTrack(const CString& category, const CString& event) override;
    bool EventTrackNum(const CString& category, const CString& event, double value) override;
    bool EventTrackTxt(const CString& category, const CString& event, const CString& text) override;
    bool SetFilePath(const CString& folderPath) override;
    bool SetProductEdition(const CString& edition) override;
    bool SetProductLanguage(const CString& language) override;
    bool Start() override;
    bool Stop() override;
    // Logs the text at ERROR to "OvantaTallyticsUsageDataSender" and sends it to the debugger's output.
    void LogErrorMessage(LPCWSTR text) override;
};
