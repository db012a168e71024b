/*
 * Builds one XML element, escaping its value but not its name.
 */
#include "recorder/upload/xml_element.h"

#include "foundation/xml/xml_escape.h"

CString MakeXmlElement(const CString& name, const CString& value)
{
    return L"<" + name + L">" + EscapeXmlText(value) + L"</" + name + L">";
}
