/*
 * Forwards analytics calls to the Tallybird library and turns its integer codes into bool. A call
 * on OvantaTallyticsUsageData first checks that an instance exists, then goes through the
 * TallyticsWrapper method of the same name to the tb function, and the returned code passes
 * through CheckResult(). A code other than 1 becomes an error line sent to the virtual
 * LogErrorMessage(), so the object's class decides whether it reaches the log as well as the
 * debugger. The instance lives from the wrapper's constructor to DestroyInstance().
 */
#include "foundation/util/usage_data_tallytics.h"

#include "platform/win32/debug_output.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cstdio>
#include <cwchar>

namespace {

// The logger is looked up on the first error and then kept, as a function-local static whose
// initialization is thread-safe.
log4cxx::LoggerPtr UsageDataTallyticsLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("OvantaTallyticsUsageDataSender");
    return logger;
}

// Returns nullptr for a code without a name, such as 0 or -8, which tells CheckResult() to print
// the number.
const wchar_t* CodeText(int code)
{
    switch (code) {
    case -1: return L"TB_FUNCTION_NOT_AVAIL";
    case -2: return L"TB_CONN_ERROR";
    case -3: return L"TB_AUTH_FAILURE";
    case -4: return L"TB_SERVER_ERROR";
    case -5: return L"TB_CONFIG_NOT_CREATED";
    case -6: return L"TB_CONFIG_ALREADY_CREATED";
    case -7: return L"TB_NOT_STARTED";
    case -9: return L"TB_INVALID_PARAMETER";
    case -99: return L"TB_INTERNAL_ERROR";
    default: return nullptr;
    }
}

} // namespace

// ---- TallyticsWrapper -----------------------------------------------------------

TallyticsWrapper::TallyticsWrapper() : m_instance(tbCreateInstance())
{
    // Written directly to the debugger: a virtual call from this constructor could not reach a
    // derived LogErrorMessage() yet.
    if (m_instance == 0)
        OutputDebugStringW(L"[ERROR] Unrecoverable error occured during tbCreateInstance");
}

TallyticsWrapper::~TallyticsWrapper() { DestroyInstance(); }

// Runs from both destructors. The derived one comes first and clears m_instance, so the base one
// returns at once and the library sees a single destroy.
void TallyticsWrapper::DestroyInstance()
{
    if (m_instance == 0)
        return;
    TB_INSTANCE instance = m_instance;
    m_instance = 0;
    // Stops even if Stop() was called before, and destroys whatever code the stop returned; each
    // failure is reported separately.
    CheckResult(L"tbStop", tbStop(instance, m_stopArgument));
    CheckResult(L"tbDestroyInstance", tbDestroyInstance(instance));
}

int TallyticsWrapper::CreateConfig(LPCWSTR serverUrl, LPCWSTR productId, LPCWSTR version, LPCWSTR build,
                                   int reserved)
{
    return tbCreateConfig(m_instance, serverUrl, productId, version, build, reserved);
}

int TallyticsWrapper::EventTrack(LPCWSTR category, LPCWSTR event, int reserved1, int reserved2)
{
    return tbEventTrack(m_instance, category, event, reserved1, reserved2);
}

int TallyticsWrapper::EventTrackNum(LPCWSTR category, LPCWSTR event, double value, int reserved1, int reserved2)
{
    return tbEventTrackNum(m_instance, category, event, value, reserved1, reserved2);
}

int TallyticsWrapper::EventTrackTxt(LPCWSTR category, LPCWSTR event, LPCWSTR text, int reserved1, int reserved2)
{
    return tbEventTrackTxt(m_instance, category, event, text, reserved1, reserved2);
}

int TallyticsWrapper::SetFilePath(LPCWSTR path) { return tbSetFilePath(m_instance, path); }
int TallyticsWrapper::SetProductEdition(LPCWSTR edition) { return tbSetProductEdition(m_instance, edition); }
int TallyticsWrapper::SetProductLanguage(LPCWSTR language) { return tbSetProductLanguage(m_instance, language); }
int TallyticsWrapper::Start(int reserved) { return tbStart(m_instance, reserved); }
int TallyticsWrapper::SessionStart(int reserved) { return tbSessionStart(m_instance, reserved); }
int TallyticsWrapper::Stop(int reserved) { return tbStop(m_instance, reserved); }
int TallyticsWrapper::SessionStop(int reserved) { return tbSessionStop(m_instance, reserved); }

void TallyticsWrapper::LogErrorMessage(LPCWSTR text) { OutputDebugStringW(text); }

// Only 1 counts as success, so 0 and other positive codes are errors too.
bool TallyticsWrapper::CheckResult(LPCWSTR functionName, int code)
{
    if (code == 1)
        return true;
    // Sixteen characters hold the longest int, "-2147483648", with its terminator.
    wchar_t number[16] = {};
    const wchar_t* codeText = CodeText(code);
    if (codeText == nullptr) {
        if (std::swprintf(number, 16, L"%d", code) > 0)
            codeText = number;
        else
            codeText = L"Unknown error code";
    }
    wchar_t message[256] = {};
    std::swprintf(message, 256, L"[ERROR] Function %ls returned error code %ls\n", functionName ? functionName : L"",
                  codeText);
    LogErrorMessage(message);
    return false;
}

// ---- OvantaTallyticsUsageData ------------------------------------------------------

OvantaTallyticsUsageData::~OvantaTallyticsUsageData()
{
    // Here rather than in the base, so that failures reach this class's LogErrorMessage.
    DestroyInstance();
}

bool OvantaTallyticsUsageData::CreateConfig(const CString& serverUrl, const CString& productId,
                                            const CString& version, const CString& build)
{
    // Without an instance the call fails quietly, since the constructor has already reported the
    // cause. The other operations below begin with the same check.
    if (m_instance == 0)
        return false;
    // The qualified name is needed because this class's CreateConfig() hides the wrapper's
    // version, which takes the extra argument and returns the raw code.
    return CheckResult(L"tbCreateConfig", TallyticsWrapper::CreateConfig(serverUrl, productId, version, build, 0));
}

bool OvantaTallyticsUsageData::EventTrack(const CString& category, const CString& event)
{
    if (m_instance == 0)
        return false;
    return CheckResult(L"tbEventTrack", TallyticsWrapper::EventTrack(category, event, 0, 0));
}

bool OvantaTallyticsUsageData::EventTrackNum(const CString& category, const CString& event, double value)
{
    if (m_instance == 0)
        return false;
    return CheckResult(L"tbEventTrackNum", TallyticsWrapper::EventTrackNum(category, event, value, 0, 0));
}

bool OvantaTallyticsUsageData::EventTrackTxt(const CString& category, const CString& event, const CString& text)
{
    if (m_instance == 0)
        return false;
    return CheckResult(L"tbEventTrackTxt", TallyticsWrapper::EventTrackTxt(category, event, text, 0, 0));
}

bool OvantaTallyticsUsageData::SetFilePath(const CString& folderPath)
{
    if (m_instance == 0)
        return false;
    // Unqualified, this would pick the CString overload, which is this very method, and recurse
    // without end. The same goes for the edition and language setters.
    return CheckResult(L"tbSetFilePath", TallyticsWrapper::SetFilePath(folderPath));
}

bool OvantaTallyticsUsageData::SetProductEdition(const CString& edition)
{
    if (m_instance == 0)
        return false;
    return CheckResult(L"tbSetProductEdition", TallyticsWrapper::SetProductEdition(edition));
}

bool OvantaTallyticsUsageData::SetProductLanguage(const CString& language)
{
    if (m_instance == 0)
        return false;
    return CheckResult(L"tbSetProductLanguage", TallyticsWrapper::SetProductLanguage(language));
}

bool OvantaTallyticsUsageData::Start()
{
    if (m_instance == 0)
        return false;
    return CheckResult(L"tbStart", TallyticsWrapper::Start(0));
}

bool OvantaTallyticsUsageData::Stop()
{
    if (m_instance == 0)
        return false;
    return CheckResult(L"tbStop", TallyticsWrapper::Stop(0));
}

// Overrides the function of this signature in both base classes, so errors from CheckResult() and
// texts from users of the interface take the same path.
void OvantaTallyticsUsageData::LogErrorMessage(LPCWSTR text)
{
    const log4cxx::LoggerPtr& logger = UsageDataTallyticsLog();
    // The conversion to UTF-8 is skipped when ERROR is disabled for this logger; the debugger gets
    // the text either way.
    if (logger->isErrorEnabled())
        LOG4CXX_ERROR(logger, "LogErrorMessage(): " << Win32::ToUtf8(text ? text : L""));
    OutputDebugStringW(text);
}
