#pragma once
// QVXXmlString: builds small XML texts one element per line, with values
// formatted by a type code, and reads element texts and values back by
// scanning for tags. It handles the regular texts the system writes, not XML
// in general.

#include "platform/win32/cstring.h"

#include <cstdint>
#include <string_view>
#include <variant>

class QVXXmlString {
public:
    // A value for AddElement: text, a 32-bit integer (signed or not), a 64-bit
    // integer or a double. Code 0 takes no value.
    using Value = std::variant<std::monostate, CString, std::int32_t, std::uint32_t, std::int64_t, double>;

    QVXXmlString();
    QVXXmlString(const QVXXmlString&) = default;
    QVXXmlString& operator=(const QVXXmlString&) = default;
    virtual ~QVXXmlString();

    // The indent unit once per level with formatting on, else "".
    virtual CString GetIndent() const;
    // Adds delta to the level and returns delta.
    virtual int AddIndent(int delta);
    CString Indentation() const { return GetIndent(); }
    int AddLevel(int delta) { return AddIndent(delta); }

    // Brackets "< >", precision 2, level 0, formatting on; text and indent unit stay.
    void Reset();

    // Appends indent, "<name>", the formatted value, "</name>" and, with
    // formatting, "\n". Codes and value kinds:
    //   0 none; 1, 8, 11-16, 18 text; 2, 3, 10 "%d"; 4, 6 "%u"; 5 "0x%X";
    //   9 "0x%08X" (all 32-bit integers); 7 double with the precision, always
    //   with "." as separator; 17, 19 "%I64d" (64-bit, or 32-bit widened).
    // False, appending nothing, for a code above 19 or a value of another kind.
    // Values are not escaped: escape text with Escape first.
    bool AddElement(const CString& name, int code, const Value& value = {});
    bool OpenElement(const CString& name);
    bool CloseElement(const CString& name);

    // The five entities; Unescape reverses Escape exactly.
    static void Escape(CString& text);
    static void Unescape(CString& text);

    // The text between the start tag named name (brackets optional) and its
    // matching end tag, from position on. On success position is at the end
    // tag's ">"; on failure it is unchanged.
    bool FindElementText(const CString& name, CString& text, int& position);
    bool GetElementText(const CString& name, CString& text, int& position)
    {
        return FindElementText(name, text, position);
    }
    // FindElementText into out's text, un-escaped when it holds no markup
    // characters (double quote, "'", "<", ">").
    bool ReadElementText(const CString& name, QVXXmlString& out, int& position);
    bool ReadElementText(const CString& name, CString& text, int& position);
    // The next complete element of any name from position on: tag becomes
    // its start tag's text (without "<" and ">"; emptied first, whatever the
    // result) and inner a reset object holding its text, un-escaped as
    // ReadElementText does. A self-closing tag is a complete, empty element
    // (tag without its "/"); declarations and comments are passed over. On
    // success position is at the end tag's ">".
    bool NextElement(CString& tag, QVXXmlString& inner, int& position);
    // The quoted value of the first "=" after the first occurrence of name at
    // or after position (blanks may follow the "="; double or single quotes).
    // On success position is at the closing quote.
    bool FindAttribute(const CString& name, CString& value, int& position);
    // Reads the element text as a number by the code: 2, 3, 10 and 6 "%d",
    // 4 "%u" (either as hexadecimal when the text's second character is "x"),
    // 5 and 9 hexadecimal. False for other codes or no number.
    bool ReadElementValue(const CString& name, std::int32_t* value, int& position, int code);
    bool ReadElementValue(const CString& name, std::uint32_t* value, int& position, int code);
    // The next start tag whose text contains name; name becomes the whole tag
    // text (without "<" and ">") and start the index of its "<" (-1 if none).
    bool FindElement(CString& name, int& position, int* start = nullptr);
    bool FindTagContaining(CString& name, int& position, int* start = nullptr)
    {
        return FindElement(name, position, start);
    }

    const CString& GetText() const { return m_text; }
    void SetText(const CString& text) { m_text = text; }
    const CString& GetIndentUnit() const { return m_indentUnit; }
    void SetIndentUnit(const CString& unit) { m_indentUnit = unit; }
    int GetPrecision() const { return m_precision; }
    void SetPrecision(int precision) { m_precision = precision; }
    bool GetFormatting() const { return m_formatting != 0; }
    void SetFormatting(bool on) { m_formatting = on ? 1 : 0; }
    int GetLevel() const { return m_level; }
    // The "<" and ">" of the last tag looked at while finding the start tag,
    // then of the last one looked at after it; -1 when none.
    int GetTagPosition(int which) const { return which >= 0 && which < 4 ? m_tagPositions[which] : -1; }

private:
    // The element named name, or with any==true the first start tag's, from
    // position on; tag receives the start tag's text when not null.
    bool FindElementOf(std::wstring_view name, bool any, CString& text, CString* tag, int& position);
    bool ReadNumber(const CString& name, std::uint32_t& bits, int& position, int code);

    CString m_text;
    std::int32_t m_formatting = 1;
    std::int32_t m_tagPositions[4] = {-1, -1, -1, -1};
    std::int32_t m_precision = 2;
    std::int32_t m_level = 0;
    CString m_indentUnit;
    CString m_nameBrackets;
};
