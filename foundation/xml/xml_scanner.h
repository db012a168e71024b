#pragma once
// Text scanners for the regular XML texts the system writes (the production
// XML and its timeline description): element by element, with names, whole
// element texts, inner texts and attribute values. Positions are character
// indexes. No entity is decoded. Not a general XML parser.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <vector>

namespace QVXUtl {

// One attribute found by FindXmlTag.
struct XmlTagInfo {
    CString tagText; // name, "=" and value as written
    CString name;
    CString value;
    std::vector<CString> values;

    // The value: the text between the last two double quotes of tagText, or
    // without quotes the first word after "=". False for a single quote, or
    // neither "=" nor quotes.
    bool GetValue(CString& out);
};

// The first tag of text: its name (first word, split at blanks and "/"), and
// whether it is whole (ends with "/" or is the "?xml" declaration), then its
// text "<...>". Returns the index of its "<", or with after the index behind
// its ">"; -1 when there is none.
int FindXmlOpeningTag(const CString& text, CString& name, bool after, CString& tagText, bool& whole);
// The end tag of name (compared without regard to case). With nesting, start
// tags of the same name are counted and the index is that of the name behind
// "</"; without, the first tag of that name counts and the index is that
// behind its "<". -1 when there is none.
int FindXmlClosingTag(const CString& text, const CString& name, bool nesting, CString& tagText, bool& whole);
// The next element from position: its name and its whole text from "<" to the
// ">" of its end tag; a self-closing tag or the declaration is one element.
// Position moves behind it; unchanged when false.
bool FindNextXmlElement(const CString& text, CString& name, int& position, CString& element);
// The text between the first ">" and the last "<"; false when empty.
bool GetXmlInnerText(const CString& element, CString& text);
// The attribute of the first tag with that name (without regard to case).
bool FindXmlTag(const CString& element, const CString& attribute, XmlTagInfo& info);
// The next attribute of a tag from position. Double-quoted or unquoted values;
// with valuesRequired, words without "=" (the element name) are skipped.
bool GetNextXmlAttribute(const CString& text, CString& name, CString& value, int& position, bool valuesRequired);

// Calls apply(lower-case name, value) for each attribute of the element's
// opening tag, in order (an attribute given twice is applied twice).
template <typename Apply>
void ForEachXmlAttribute(const CString& element, Apply apply)
{
    int position = 0;
    CString name, value;
    while (GetNextXmlAttribute(element, name, value, position, true)) {
        name.MakeLower();
        apply(name, value);
    }
}

// The index of the "image/jpeg" encoder among the drawing layer's encoders,
// with its class identifier copied to clsid; -1 when there is none.
int GetImageEncoderClsid(CLSID* clsid);

} // namespace QVXUtl
