// libFuzzer target for QVXXmlString's reading operations: every search over
// any text ends, stays within the text and keeps its position on failure.

#include "foundation/xml/qvx_xml_string.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The raw bytes become a text, QVXXmlString's searches and its tag walk run over it, and
// std::abort turns a broken position rule into a crash that libFuzzer reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::wstring text;
    // Two bytes make one code unit, low byte first: 0x3C 0x00 gives "<". An odd last byte is
    // dropped, and i + 1 < size also holds off size 0, where size - 1 would wrap.
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    QVXXmlString xml;
    xml.SetText(CString(text.c_str(), static_cast<int>(text.size())));
    const int length = xml.GetText().GetLength();
    // After a hit the position must be an index inside the text, so length itself is refused;
    // after a miss it must equal the value passed in.
    const auto check = [&](bool found, int position, int before) {
        if (found ? position < 0 || position >= length : position != before)
            std::abort();
    };
    for (const wchar_t* name : {L"a", L"profile", L"<rsp>", L"file"}) {
        CString out;
        int position = 0;
        check(xml.FindElementText(name, out, position), position, 0);
        position = 0;
        check(xml.ReadElementText(name, out, position), position, 0);
        position = 0;
        check(xml.FindAttribute(name, out, position), position, 0);
        // FindTagContaining overwrites its argument with the tag it finds, so each round passes a
        // fresh copy.
        CString tag = name;
        position = 0;
        check(xml.FindTagContaining(tag, position), position, 0);
    }
    int position = 0;
    CString tag;
    QVXXmlString inner;
    for (int steps = 0; steps < 64; ++steps) {
        const int before = position;
        const bool found = xml.NextElement(tag, inner, position);
        check(found, position, before);
        if (!found)
            break;
    }
    CString copy = xml.GetText();
    QVXXmlString::Unescape(copy);
    return 0;
}
