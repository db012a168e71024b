#pragma once
// Percent-encoding of texts and whole URLs, and the decoding of the
// sequences a URL may carry.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"
#include "platform/wininet/wininet.h"

class UrlEncodeOptions {
public:
    UrlEncodeOptions() = default;

    // Hexadecimal digits A-F rather than a-f (default on).
    void SetUpperCase(bool upperCase) { m_upperCase = upperCase; }
    bool GetUpperCase() const { return m_upperCase; }
    // Characters above this are encoded (default 255); bytes from 0x80 up
    // always are.
    void SetHighestPlainCharacter(UINT highest) { m_highest = highest; }
    UINT GetHighestPlainCharacter() const { return m_highest; }

    // Splits url, encodes host name, user name and password with the reserved
    // characters, URL path and extra information without them (both with
    // keep and extra), and composes the result. 0, 14, or the platform's
    // error from splitting the URL.
    DWORD EncodeUrl(LPCTSTR url, CString& encoded, LPCTSTR keep, LPCTSTR extra) const;

    // scheme://[user:password@ | user@]host[:port]/path extra. The port is
    // written when it is not the scheme's default (HTTP 80, HTTPS 443, FTP 21,
    // Gopher 70) and for any port of scheme number -1. size: in the buffer's
    // size, out the text's length; 122 when the buffer cannot hold it and its terminator.
    static DWORD ComposeUrl(const URL_COMPONENTS& components, LPTSTR buffer, LPDWORD size);

private:
    bool m_upperCase = true;
    UINT m_highest = 255;
};

// The general encoder: each UTF-8 byte of text is written as %XX when it is
// 0x80 or above or above the highest plain character, the percent sign, the
// space or unsafe (" # < > [ \ ] ^ ` { | } ~); or, unless it is in keep,
// reserved ($ & + , / : ; = ? @) with encodeReserved, or in extra.
CString UrlEncode(LPCTSTR text, const UrlEncodeOptions& options, bool encodeReserved, LPCTSTR extra, LPCTSTR keep);

// A REST parameter value: upper-case digits, reserved characters encoded,
// and also ! * ( ) ' CR LF.
CString UrlEncode(LPCTSTR text);

// Replaces %20 %3C %3E %23 %7B %7D %7C %5C %5E %7E %5B %5D %60 %3B %2F %3F
// %3A %40 %3D %26 %24 %2C %21 %2A %27 %28 %29 %0A %0D %2B and last %25 by
// their characters, one sequence after the other (upper-case digits only).
void UrlDecode(CString& text);
