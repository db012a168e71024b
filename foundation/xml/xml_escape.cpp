/*
 * Makes XML text from plain text and wraps it in an element; "&" is replaced first, so the
 * entities added afterwards stay intact.
 */
#include "foundation/xml/xml_escape.h"

CString EscapeXmlText(const CString& text)
{
    CString escaped = text;
    escaped.Replace(L"&", L"&amp;");
    escaped.Replace(L"<", L"&lt;");
    escaped.Replace(L">", L"&gt;");
    escaped.Replace(L"\"", L"&quot;");
    escaped.Replace(L"'", L"&apos;");
    escaped.Replace(L"\r\n", L"&#xA;");
    return escaped;
}

CString MakeXmlElement(const CString& name, const CString& value)
{
    return L"<" + name + L">" + EscapeXmlText(value) + L"</" + name + L">";
}
