#include "recorder/app/shared/web_url.h"

bool IsWebUrl(const CString& url)
{
    for (int i = 0; i < url.GetLength(); ++i) {
        const wchar_t ch = url[i];
        if (ch < 0x20 || ch == 0x7F)
            return false;
    }
    CString scheme = url.Left(8);
    scheme.MakeLower();
    return (scheme.Left(7) == L"http://" && url.GetLength() > 7) || (scheme == L"https://" && url.GetLength() > 8);
}
