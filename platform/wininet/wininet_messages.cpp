/*
 * Looks up the English text of a WinINet error code in a table fixed at compile time, so there is
 * no state to keep and no set-up call to make.
 */
#include "platform/wininet/wininet_messages.h"

#include "platform/wininet/wininet.h"

namespace {

struct MessageEntry {
    DWORD code;
    const wchar_t* text;
};

// The search takes the first row that matches, so each code needs just one row. The last row gives
// its code as a bare number because wininet.h defines no name for it.
constexpr MessageEntry kMessages[] = {
    {ERROR_INTERNET_TIMEOUT, L"The operation timed out"},
    {ERROR_INTERNET_INTERNAL_ERROR, L"An internal error occurred in the Internet layer"},
    {ERROR_INTERNET_INVALID_URL, L"The URL is invalid"},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, L"The URL does not use a recognized protocol"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, L"The server name or address could not be resolved"},
    {ERROR_INTERNET_INVALID_OPTION, L"The option is invalid"},
    {ERROR_INTERNET_OPERATION_CANCELLED, L"The operation was canceled"},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, L"The handle is of the wrong type for this operation"},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE, L"The handle is in the wrong state for this operation"},
    {ERROR_INTERNET_CANNOT_CONNECT, L"A connection with the server could not be established"},
    {ERROR_INTERNET_CONNECTION_ABORTED, L"The connection with the server was terminated abnormally"},
    {ERROR_INTERNET_CONNECTION_RESET, L"The connection with the server was reset"},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, L"The certificate is expired or not yet valid"},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, L"The host name in the certificate is invalid or does not match"},
    {ERROR_INTERNET_INVALID_CA, L"The certificate authority is invalid or incorrect"},
    {ERROR_INTERNET_SEC_CERT_ERRORS, L"The certificate has errors"},
    {ERROR_INTERNET_SEC_CERT_REV_FAILED, L"Revocation of the certificate could not be checked"},
    {ERROR_HTTP_HEADER_NOT_FOUND, L"The requested header was not found"},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, L"The server returned an invalid or unrecognized response"},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, L"An error occurred in the secure channel support"},
    {ERROR_INTERNET_SEC_INVALID_CERT, L"The certificate is invalid"},
    {ERROR_INTERNET_SEC_CERT_REVOKED, L"The certificate has been revoked"},
    {12175, L"A security error occurred"},
};

} // namespace

// Replaces whatever the caller's string held before, but only when a row matches.
DWORD WinInetMessageText(DWORD code, std::wstring& text)
{
    for (const auto& entry : kMessages) {
        if (entry.code == code) {
            // The line break is added here and not in the table, so a new row must be written
            // without one.
            text = entry.text;
            text += L"\r\n";
            return 0;
        }
    }
    // The caller's string is left untouched on this path, so the return value has to be tested
    // before the text is used.
    return 317; // ERROR_MR_MID_NOT_FOUND
}
