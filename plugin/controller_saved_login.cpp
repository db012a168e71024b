// The controller's saved sign-in in the application's profile, and the local
// time with its zone.

#include "plugin/controller.h"

#include "foundation/presentation/presentation.h"
#include "recorder/upload/cached_login.h"

#include "platform/mfc/win_app.h"
#include "platform/win32/data_protection.h"
#include "platform/win32/format.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

log4cxx::LoggerPtr ControllerSavedLoginLog()
{
    // Created at the first call, so no logger is requested during static initialisation.
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Controller.SavedLogin");
    return logger;
}

const wchar_t kSection[] = L"Ovanta";
// 14 days, or 1209600 seconds.
constexpr long long kSavedLoginSeconds = 14 * 24 * 3600;

// The auth code sealed for the current user; empty when there is none or it
// cannot be sealed.
std::string Protect(const CString& authCode)
{
    std::string clear = Win32::ToUtf8(authCode);
    if (clear.empty())
        return std::string();
    DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(clear.data())};
    DATA_BLOB out{};
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail instead of showing a prompt. The text is only
    // a description stored with the blob; Unprotect passes null for it and does not read it back.
    const BOOL sealed = CryptProtectData(&in, L"AuthCode", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    // Wiped before the result is looked at, so the plain copy is cleared on the failure path too.
    explicit_bzero(clear.data(), clear.size());
    if (!sealed) {
        LOG4CXX_ERROR(ControllerSavedLoginLog(), "Protect(): the auth code could not be protected, error " << GetLastError());
        return std::string();
    }
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system allocated this buffer and the caller has to release it with LocalFree, after the
    // bytes have been copied.
    LocalFree(out.pbData);
    return blob;
}

// Empty when the blob does not open under this user's key.
CString Unprotect(const BYTE* data, UINT size)
{
    if (!data || size == 0)
        return CString();
    // The cast is needed because DATA_BLOB has no const form; the call only reads its input.
    DATA_BLOB in{size, const_cast<BYTE*>(data)};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        LOG4CXX_WARN(ControllerSavedLoginLog(), "Unprotect(): the saved auth code does not open, error " << GetLastError());
        return CString();
    }
    std::string clear(reinterpret_cast<const char*>(out.pbData), out.cbData);
    explicit_bzero(out.pbData, out.cbData);
    LocalFree(out.pbData);
    const CString text = Win32::FromUtf8(clear);
    explicit_bzero(clear.data(), clear.size());
    return text;
}

} // namespace

// A code that is empty or cannot be sealed is written as an empty blob over the previous one.
// LoadSavedLogin then reports no sign-in, even though the other values are stored.
void Controller::SaveLogin(const CCachedLogin& login)
{
    if (!m_app) {
        LOG4CXX_ERROR(ControllerSavedLoginLog(), "SaveLogin(): no application profile; the sign-in is not saved.");
        return;
    }
    std::string blob = Protect(login.authCode);
    m_app->WriteProfileBinary(kSection, L"AuthCode", reinterpret_cast<LPBYTE>(blob.data()),
                              static_cast<UINT>(blob.size()));
    m_app->WriteProfileString(kSection, L"Email", login.email.GetString());
    m_app->WriteProfileString(kSection, L"DisplayName", login.fullName.GetString());
    m_app->WriteProfileString(kSection, L"UserName", login.userName.GetString());
    m_app->WriteProfileInt(kSection, L"Timestamp", static_cast<int>(static_cast<DWORD>(Win32::NowAsTimeT())));
}

bool Controller::LoadSavedLogin(CCachedLogin& login)
{
    if (!m_app)
        return false;
    // With no stamp the value is 0, and 0 + 1209600 lies far behind the current time, so a profile
    // that was never written takes the expired path.
    const long long saved = m_app->GetProfileInt(kSection, L"Timestamp", 0);
    // The limit itself still counts: an age of 1209600 seconds is accepted, 1209601 is not. An
    // expired sign-in also empties the caller's fields.
    if (saved + kSavedLoginSeconds < static_cast<long long>(Win32::NowAsTimeT())) {
        login.authCode.Empty();
        login.email.Empty();
        login.fullName.Empty();
        login.userName.Empty();
        return false;
    }
    LPBYTE data = nullptr;
    UINT size = 0;
    m_app->GetProfileBinary(kSection, L"AuthCode", &data, &size);
    // GetProfileBinary hands over an array made with new[], so the array form of unique_ptr frees
    // it.
    const std::unique_ptr<BYTE[]> owned(data);
    login.authCode = Unprotect(data, size);
    if (data)
        explicit_bzero(data, size);
    login.email = m_app->GetProfileString(kSection, L"Email", L"");
    login.fullName = m_app->GetProfileString(kSection, L"DisplayName", L"");
    login.userName = m_app->GetProfileString(kSection, L"UserName", L"");
    // Only the code decides. If it does not open the result is false, although the name and email
    // have been filled in.
    return !login.authCode.IsEmpty();
}

CString FormatLocalTimeWithZone(const SYSTEMTIME& time)
{
    CString text;
    // The fields are printed as given, without conversion, for example 2026-03-02 09:05:03 +0100.
    // The braces widen each WORD to the int that the format expects.
    text.Format(L"%04i-%02i-%02i %02i:%02i:%02i %s", int{time.wYear}, int{time.wMonth}, int{time.wDay},
                int{time.wHour}, int{time.wMinute}, int{time.wSecond}, GetTimeZoneSuffix());
    return text;
}
