/*
 * Turns a registry hive into XML text and back, and guards the file that holds it. FormatHive
 * walks a tree of keys and values to build the text; ParseHive goes the other way in two passes,
 * XmlReader making generic elements and HiveBuilder checking them and filling a Tree. HiveFile
 * joins both halves to the disk: Read and Write take the mutex, then the lock file, then refresh
 * the cached tree, and only then run the caller's body. A changed tree goes through Save, which
 * needs the exclusive lock and the stamp that Refresh has just taken. HiveFileFor hands out one
 * shared HiveFile for each path.
 */
#include "platform/win32/registry_store.h"

#include "platform/win32/errors.h"
#include "platform/win32/registry.h"
#include "platform/win32/root.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <wctype.h>

namespace Win32::Registry {

const char* HiveName(Hive hive)
{
    switch (hive) {
    case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case Hive::CurrentUser: return "HKEY_CURRENT_USER";
    case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case Hive::Users: return "HKEY_USERS";
    }
    return "HKEY_UNKNOWN";
}

// ---- names ----

namespace {

// Maps one character to one character, so folding never alters a name's length. NamesEqual relies
// on this when it compares sizes first. Both NamesEqual and FoldName go through here and so agree
// on which names are the same.
wchar_t FoldChar(wchar_t c)
{
    if (c < 0x80)
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    // The built-in C.UTF-8 locale gives Unicode case mapping whatever the
    // process locale is.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return static_cast<wchar_t>(utf8 ? ::towupper_l(static_cast<wint_t>(c), utf8) : std::towupper(static_cast<wint_t>(c)));
}

} // namespace

bool NamesEqual(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    // Equal characters skip the folding, so a name spelled exactly alike costs no case mapping at
    // all.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i]))
            return false;
    return true;
}

std::wstring FoldName(std::wstring_view name)
{
    std::wstring folded(name);
    for (wchar_t& c : folded)
        c = FoldChar(c);
    return folded;
}

// Linear search in creation order; null when there is no match. The key is owned through a
// unique_ptr, so the returned pointer outlives growth of the subkeys vector, but not removal of
// the key.
Key* Key::FindSubKey(std::wstring_view subName) const
{
    for (const auto& sub : subkeys)
        if (NamesEqual(sub->name, subName))
            return sub.get();
    return nullptr;
}

// Unlike sub-keys, values sit directly in the vector, so adding or removing one can leave the
// returned pointer dangling. An empty name finds the default value.
Value* Key::FindValue(std::wstring_view valueName)
{
    for (Value& value : values)
        if (NamesEqual(value.name, valueName))
            return &value;
    return nullptr;
}

const Value* Key::FindValue(std::wstring_view valueName) const
{
    // Casting const away is sound here because the other overload only searches, and the result
    // becomes a const pointer again on return.
    return const_cast<Key*>(this)->FindValue(valueName);
}

// ---- writing the hive file ----

namespace {

// The index is the type's number: AppendKeyBody looks names up by type and ParseType returns the
// index as the type. Entries must therefore keep their order; REG_DWORD is 4 and sits at index 4.
constexpr std::string_view kTypeNames[] = {"REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD",
                                           "REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_MULTI_SZ",
                                           "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR",
                                           "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"};

enum class Form { Text, Number, Hex };

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Writer and reader both start from this choice. The writer adds a form attribute only where it
// departs from it, so changing a type's default here would misread hive files already on disk.
Form DefaultForm(DWORD type)
{
    if (IsStringType(type))
        return Form::Text;
    if (type == REG_DWORD || type == REG_QWORD)
        return Form::Number;
    return Form::Hex;
}

// The form a value is written in: its type's default when its data fit it.
Form FormOf(const Value& value)
{
    Form form = DefaultForm(value.type);
    const std::size_t size = value.data.size();
    if (form == Form::Text) {
        wchar_t last = 0;
        if (size >= sizeof(wchar_t))
            std::memcpy(&last, value.data.data() + size - sizeof(wchar_t), sizeof(wchar_t));
        // Text form drops the last NUL and the reader puts one back, so data must be whole
        // characters ending in NUL to survive. A REG_SZ of zero bytes therefore goes out as hex,
        // which keeps it distinct from one holding a lone NUL.
        if (size == 0 || size % sizeof(wchar_t) != 0 || last != 0)
            return Form::Hex;
    }
    // A number carries no width in the file, so only the width its type implies can be restored. A
    // REG_DWORD of 3 bytes is written as hex instead.
    if (form == Form::Number && size != (value.type == REG_DWORD ? 4u : 8u))
        return Form::Hex;
    return form;
}

// Expects a code point that UTF-8 can hold; AppendEscaped filters the others out first. For
// example U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Escapes markup and every character that cannot stand literally in UTF-8 XML
// (controls, NUL, surrogates, values past U+10FFFF) as a character reference.
void AppendEscaped(std::string& out, std::wstring_view text)
{
    for (wchar_t wc : text) {
        const auto c = static_cast<char32_t>(static_cast<std::uint32_t>(wc));
        switch (c) {
        case U'&': out += "&amp;"; continue;
        case U'<': out += "&lt;"; continue;
        case U'>': out += "&gt;"; continue;
        case U'"': out += "&quot;"; continue;
        default: break;
        }
        // Line ends and tabs are below 0x20 and so become references too. That matters for a
        // carriage return: ReadChar turns a literal one into a line feed, while a reference comes
        // back unchanged.
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            char ref[16];
            std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(c));
            out += ref;
        } else {
            AppendUtf8(out, c);
        }
    }
}

// The form must come from FormOf, which has checked the size. Text with no data would make the
// length below wrap around, and Number assumes exactly 4 or 8 bytes.
void AppendData(std::string& out, const Value& value, Form form)
{
    const std::vector<BYTE>& data = value.data;
    switch (form) {
    case Form::Text: {
        // The terminating NUL is implied.
        std::wstring units(data.size() / sizeof(wchar_t) - 1, L'\0');
        // NULs inside the data are kept, as REG_MULTI_SZ needs: the five characters a, NUL, b,
        // NUL, NUL are written as the first four, and the reader adds the fifth.
        std::memcpy(units.data(), data.data(), units.size() * sizeof(wchar_t));
        AppendEscaped(out, units);
        break;
    }
    case Form::Number: {
        std::uint64_t number = 0;
        if (data.size() == 4) {
            std::uint32_t n32 = 0;
            std::memcpy(&n32, data.data(), 4);
            number = n32;
        } else {
            std::memcpy(&number, data.data(), 8);
        }
        out += std::to_string(number);
        break;
    }
    case Form::Hex: {
        static const char digits[] = "0123456789abcdef";
        for (BYTE b : data) {
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
        break;
    }
    }
}

// Writes what is inside the key, not the key itself, so the root appears as the hive element and
// its id is not stored. Values come before sub-keys, each in vector order, which keeps creation
// order across a save and a load.
void AppendKeyBody(std::string& out, const Key& key, int depth)
{
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const Value& value : key.values) {
        out += indent + "<value name=\"";
        AppendEscaped(out, value.name);
        out += "\" type=\"";
        // Types past the end of the table are written as decimal numbers, which ParseType accepts
        // as well, so an unusual type is not lost.
        if (value.type < std::size(kTypeNames))
            out += kTypeNames[value.type];
        else
            out += std::to_string(value.type);
        out += '"';
        const Form form = FormOf(value);
        if (form != DefaultForm(value.type))
            out += " form=\"hex\"";
        out += '>';
        AppendData(out, value, form);
        out += "</value>\n";
    }
    for (const auto& sub : key.subkeys) {
        out += indent + "<key name=\"";
        AppendEscaped(out, sub->name);
        out += "\" id=\"" + std::to_string(sub->id) + '"';
        if (sub->values.empty() && sub->subkeys.empty()) {
            out += "/>\n";
            continue;
        }
        out += ">\n";
        AppendKeyBody(out, *sub, depth + 1);
        out += indent + "</key>\n";
    }
}

} // namespace

// The next id is stored beside the keys so that ids of deleted keys stay unused after a restart.
// The hive name goes in without escaping, so it must hold no markup characters.
std::string FormatHive(const Tree& tree, std::string_view hiveName)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hive name=\"";
    out += hiveName;
    out += "\" next-id=\"" + std::to_string(tree.nextId) + "\">\n";
    AppendKeyBody(out, tree.root, 1);
    out += "</hive>\n";
    return out;
}

// ---- reading the hive file ----

namespace {

// One parsed XML element before any registry meaning is given to it. The text gathers all
// characters directly inside the element, including those between its children, and the line is
// where its opening tag starts, for messages.
struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::wstring>> attributes;
    std::vector<Element> children;
    std::wstring text;
    int line = 0;

    const std::wstring* Attribute(std::string_view attr) const
    {
        for (const auto& [n, v] : attributes)
            if (n == attr)
                return &v;
        return nullptr;
    }
};

// Recursive descent over just the XML subset that FormatHive needs. It keeps a view of the input,
// so the text must outlive the reader. Methods return false after recording an error, and callers
// pass that straight up.
class XmlReader {
public:
    explicit XmlReader(std::string_view text) : m_text(text) {}

    bool ReadDocument(Element& root)
    {
        // A byte order mark is skipped if an editor has added one. It contains no line end, so the
        // position can be set without Advance.
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
            m_pos = 3;
        SkipSpace();
        if (m_text.substr(m_pos, 5) == "<?xml") {
            const std::size_t end = m_text.find("?>", m_pos);
            if (end == std::string_view::npos)
                return Fail("unterminated XML declaration");
            Advance(end + 2 - m_pos);
        }
        SkipSpace();
        if (!ReadElement(root, 0))
            return false;
        SkipSpace();
        if (m_pos != m_text.size())
            return Fail("text after the root element");
        return true;
    }

    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what)
    {
        // The first message wins, as it is the one nearest the cause.
        if (m_error.empty())
            m_error = "line " + std::to_string(m_line) + ": " + what;
        return false;
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    // The end of input reads as NUL, which matches none of the expected markup characters, so the
    // callers' checks fail there instead of reading past the text. A real NUL looks the same,
    // hence the separate AtEnd tests in loops.
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }

    // Positions inside the document should move through here, because this is where the line
    // number for error messages is kept up.
    void Advance(std::size_t n)
    {
        for (std::size_t i = 0; i < n && m_pos < m_text.size(); ++i, ++m_pos)
            if (m_text[m_pos] == '\n')
                ++m_line;
    }

    void SkipSpace()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n'))
            Advance(1);
    }

    bool ReadName(std::string& name)
    {
        while (!AtEnd()) {
            const char c = Peek();
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_'))
                break;
            name += c;
            Advance(1);
        }
        return name.empty() ? Fail("name expected") : true;
    }

    // One character of text: a UTF-8 sequence, a reference or a line end.
    bool ReadChar(std::wstring& out)
    {
        const auto b0 = static_cast<unsigned char>(Peek());
        if (b0 == '&')
            return ReadReference(out);
        if (b0 == '\r') {
            Advance(1);
            if (Peek() == '\n')
                Advance(1);
            out += L'\n';
            return true;
        }
        if (b0 < 0x80) {
            out += static_cast<wchar_t>(b0);
            Advance(1);
            return true;
        }
        int length = 0;
        char32_t c = 0;
        char32_t min = 0;
        // The lead byte gives the length and the top bits, and min is the smallest code point that
        // needs that length. E2 82 AC starts with c = 2 and ends as 0x20AC.
        if ((b0 & 0xE0) == 0xC0) {
            length = 2, c = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, c = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, c = b0 & 0x07, min = 0x10000;
        } else {
            return Fail("invalid UTF-8");
        }
        if (m_pos + static_cast<std::size_t>(length) > m_text.size())
            return Fail("truncated UTF-8");
        for (int i = 1; i < length; ++i) {
            const auto b = static_cast<unsigned char>(m_text[m_pos + static_cast<std::size_t>(i)]);
            if ((b & 0xC0) != 0x80)
                return Fail("invalid UTF-8");
            c = (c << 6) | (b & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 would decode to 0, which is below 0x80.
        // Surrogates and values past U+10FFFF are refused as raw bytes but may come in as
        // references.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return Fail("invalid UTF-8");
        out += static_cast<wchar_t>(c);
        Advance(static_cast<std::size_t>(length));
        return true;
    }

    bool ReadReference(std::wstring& out)
    {
        const std::size_t end = m_text.find(';', m_pos);
        // Twelve is the offset of the semicolon in the longest decimal reference to a 32-bit
        // value: an ampersand, a hash sign and ten digits. The limit also keeps a stray ampersand
        // from pairing with a semicolon far away.
        if (end == std::string_view::npos || end - m_pos > 12)
            return Fail("bad character reference");
        const std::string_view ref = m_text.substr(m_pos + 1, end - m_pos - 1);
        static const std::pair<std::string_view, wchar_t> named[] = {
            {"amp", L'&'}, {"lt", L'<'}, {"gt", L'>'}, {"quot", L'"'}, {"apos", L'\''}};
        for (const auto& [name, c] : named) {
            if (ref == name) {
                out += c;
                Advance(end + 1 - m_pos);
                return true;
            }
        }
        if (ref.size() < 2 || ref[0] != '#')
            return Fail("unknown entity");
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size())
            return Fail("bad character reference");
        // No range check beyond 32 bits: NUL, surrogates and larger values are legal here, since
        // AppendEscaped writes such characters this way and registry data may contain them.
        out += static_cast<wchar_t>(code);
        Advance(end + 1 - m_pos);
        return true;
    }

    bool ReadAttributeValue(std::wstring& value)
    {
        const char quote = Peek();
        if (quote != '"' && quote != '\'')
            return Fail("quoted attribute value expected");
        Advance(1);
        while (!AtEnd() && Peek() != quote) {
            if (Peek() == '<')
                return Fail("'<' in attribute value");
            if (!ReadChar(value))
                return false;
        }
        if (AtEnd())
            return Fail("unterminated attribute value");
        Advance(1);
        return true;
    }

    bool ReadElement(Element& element, std::size_t depth)
    {
        // The hive element is depth 0, so a key at level 512 is depth 512 and its values are depth
        // 513, the greatest let through. The limit also bounds the recursion.
        if (depth > kMaxDepth + 1)
            return Fail("keys nested too deeply");
        element.line = m_line;
        if (Peek() != '<')
            return Fail("element expected");
        Advance(1);
        if (!ReadName(element.name))
            return false;
        for (;;) {
            // Must be noted before the spaces are skipped; afterwards there is no telling whether
            // two attributes were separated.
            const bool spaced = Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n';
            SkipSpace();
            if (Peek() == '/' || Peek() == '>')
                break;
            if (!spaced)
                return Fail("space expected before attribute");
            std::string attr;
            if (!ReadName(attr))
                return false;
            if (element.Attribute(attr))
                return Fail("attribute '" + attr + "' repeated");
            SkipSpace();
            if (Peek() != '=')
                return Fail("'=' expected");
            Advance(1);
            SkipSpace();
            std::wstring value;
            if (!ReadAttributeValue(value))
                return false;
            element.attributes.emplace_back(std::move(attr), std::move(value));
        }
        if (Peek() == '/') {
            Advance(1);
            if (Peek() != '>')
                return Fail("'>' expected");
            Advance(1);
            return true;
        }
        Advance(1);
        for (;;) {
            if (AtEnd())
                return Fail("element '" + element.name + "' not closed");
            if (m_text.substr(m_pos, 2) == "</") {
                Advance(2);
                std::string closing;
                if (!ReadName(closing))
                    return false;
                if (closing != element.name)
                    return Fail("'</" + closing + ">' closes '<" + element.name + ">'");
                SkipSpace();
                if (Peek() != '>')
                    return Fail("'>' expected");
                Advance(1);
                return true;
            }
            if (Peek() == '<') {
                // Comments, CDATA sections and processing instructions are refused. The tree has
                // no place for them, so the next save would drop them.
                if (m_text.substr(m_pos, 2) == "<!" || m_text.substr(m_pos, 2) == "<?")
                    return Fail("unexpected markup");
                element.children.emplace_back();
                // The reference to the new child stays valid during the recursion, because the
                // nested call adds only to that child's own vectors.
                if (!ReadElement(element.children.back(), depth + 1))
                    return false;
                continue;
            }
            if (!ReadChar(element.text))
                return false;
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_line = 1;
    std::string m_error;
};

bool IsBlank(std::wstring_view text)
{
    return text.find_first_not_of(L" \t\n") == std::wstring_view::npos;
}

// Takes plain decimal digits only, with no sign or spaces. Twenty digits are enough for the
// largest 64-bit value, and from_chars rejects what does not fit T, so 256 fails for a one-byte
// type.
template <typename T> bool ParseNumber(std::wstring_view text, T& number)
{
    if (text.empty() || text.size() > 20)
        return false;
    std::string ascii;
    for (wchar_t c : text) {
        // This test has to precede the narrowing below: U+0130 cut to one byte would be 0x30 and
        // pass for the digit 0.
        if (c < L'0' || c > L'9')
            return false;
        ascii += static_cast<char>(c);
    }
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), number);
    return ec == std::errc() && ptr == ascii.data() + ascii.size();
}

bool ParseType(std::wstring_view text, DWORD& type)
{
    for (std::size_t i = 0; i < std::size(kTypeNames); ++i) {
        if (text.size() == kTypeNames[i].size() && std::equal(text.begin(), text.end(), kTypeNames[i].begin())) {
            type = static_cast<DWORD>(i);
            return true;
        }
    }
    return ParseNumber(text, type);
}

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Gives parsed elements their registry meaning and fills the tree. It appends to the key lists and
// does not clear them, so it needs a fresh Tree. Ids are collected across the whole hive, not per
// key.
class HiveBuilder {
public:
    explicit HiveBuilder(Tree& tree) : m_tree(tree) {}

    bool Build(const Element& hive)
    {
        if (hive.name != "hive")
            return Fail(hive, "root element is not <hive>");
        // Unknown attributes are errors here and below, because the tree could not hold them and
        // saving would silently lose them.
        for (const auto& [name, value] : hive.attributes)
            if (name != "name" && name != "next-id")
                return Fail(hive, "unknown attribute '" + name + "'");
        const std::wstring* nextId = hive.Attribute("next-id");
        // The next id is read before any key, since BuildKey checks each id against it. It must
        // exceed the root's id, so 2 is the smallest value accepted.
        if (!nextId || !ParseNumber(*nextId, m_tree.nextId) || m_tree.nextId <= kRootId)
            return Fail(hive, "missing or bad next-id");
        // Reserves the root's id, which has no attribute in the file, so that no key can claim it.
        m_ids.insert(kRootId);
        return BuildBody(hive, m_tree.root);
    }

    const std::string& Error() const { return m_error; }

private:
    bool Fail(const Element& at, const std::string& what)
    {
        m_error = "line " + std::to_string(at.line) + ": " + what;
        return false;
    }

    bool BuildBody(const Element& element, Key& key)
    {
        if (!IsBlank(element.text))
            return Fail(element, "text inside <" + element.name + ">");
        std::unordered_set<std::wstring> keyNames;
        std::unordered_set<std::wstring> valueNames;
        for (const Element& child : element.children) {
            if (child.name == "key") {
                auto sub = std::make_unique<Key>();
                if (!BuildKey(child, *sub))
                    return false;
                // Names that differ only in case count as repeated. FindSubKey returns the first
                // match, so a second such key could never be reached. The set of folded names
                // avoids comparing every pair.
                if (!keyNames.insert(FoldName(sub->name)).second)
                    return Fail(child, "key name repeated");
                key.subkeys.push_back(std::move(sub));
            } else if (child.name == "value") {
                Value value;
                if (!BuildValue(child, value))
                    return false;
                if (!valueNames.insert(FoldName(value.name)).second)
                    return Fail(child, "value name repeated");
                key.values.push_back(std::move(value));
            } else {
                return Fail(child, "unknown element <" + child.name + ">");
            }
        }
        return true;
    }

    bool BuildKey(const Element& element, Key& key)
    {
        for (const auto& [name, value] : element.attributes)
            if (name != "name" && name != "id")
                return Fail(element, "unknown attribute '" + name + "'");
        const std::wstring* name = element.Attribute("name");
        // A backslash separates the names in a registry path, so it cannot be part of one. An
        // empty key name is refused too, while a value may have one, as the default value does.
        if (!name || name->empty() || name->find(L'\\') != std::wstring::npos)
            return Fail(element, "missing or bad key name");
        const std::wstring* id = element.Attribute("id");
        // The id is inserted only once it has parsed and lies below the next id; a failed insert
        // means another key in the hive already has it.
        if (!id || !ParseNumber(*id, key.id) || key.id >= m_tree.nextId || !m_ids.insert(key.id).second)
            return Fail(element, "missing, repeated or bad key id");
        key.name = *name;
        return BuildBody(element, key);
    }

    bool BuildValue(const Element& element, Value& value)
    {
        for (const auto& [name, attr] : element.attributes)
            if (name != "name" && name != "type" && name != "form")
                return Fail(element, "unknown attribute '" + name + "'");
        if (!element.children.empty())
            return Fail(element, "element inside <value>");
        const std::wstring* name = element.Attribute("name");
        const std::wstring* type = element.Attribute("type");
        if (!name)
            return Fail(element, "value without a name");
        if (!type || !ParseType(*type, value.type))
            return Fail(element, "missing or bad value type");
        value.name = *name;
        Form form = DefaultForm(value.type);
        if (const std::wstring* formText = element.Attribute("form")) {
            if (*formText != L"hex")
                return Fail(element, "unknown value form");
            form = Form::Hex;
        }
        const std::wstring& text = element.text;
        switch (form) {
        case Form::Text:
            // One character more than the text, zero-filled, restores the NUL that AppendData left
            // out. The text "ab" becomes three characters, and an empty element becomes a single
            // NUL.
            value.data.resize((text.size() + 1) * sizeof(wchar_t), 0);
            std::memcpy(value.data.data(), text.data(), text.size() * sizeof(wchar_t));
            return true;
        // The type decides the width: REG_DWORD gives 4 bytes, and the only other type with this
        // form, REG_QWORD, gives 8. A number too large for its width is an error, not cut down.
        case Form::Number:
            if (value.type == REG_DWORD) {
                std::uint32_t n = 0;
                if (!ParseNumber(text, n))
                    return Fail(element, "bad REG_DWORD number");
                value.data.resize(4);
                std::memcpy(value.data.data(), &n, 4);
            } else {
                std::uint64_t n = 0;
                if (!ParseNumber(text, n))
                    return Fail(element, "bad REG_QWORD number");
                value.data.resize(8);
                std::memcpy(value.data.data(), &n, 8);
            }
            return true;
        case Form::Hex: {
            // Holds the first digit of a pair until the second arrives, with -1 for none. For "4f"
            // it is 4, and the byte becomes 4 << 4 | 15, or 0x4F. Blanks may stand anywhere, even
            // within a pair.
            int high = -1;
            for (wchar_t c : text) {
                if (c == L' ' || c == L'\t' || c == L'\n')
                    continue;
                const int digit = HexDigit(c);
                if (digit < 0)
                    return Fail(element, "bad hex data");
                if (high < 0) {
                    high = digit;
                } else {
                    value.data.push_back(static_cast<BYTE>(high << 4 | digit));
                    high = -1;
                }
            }
            if (high >= 0)
                return Fail(element, "odd number of hex digits");
            return true;
        }
        }
        return true;
    }

    Tree& m_tree;
    std::unordered_set<std::uint64_t> m_ids;
    std::string m_error;
};

} // namespace

// Nothing is built until the whole text has parsed as XML, so a syntax error leaves the tree
// untouched; a HiveBuilder error can leave it partly filled.
bool ParseHive(std::string_view text, Tree& tree, std::string& error)
{
    Element root;
    XmlReader reader(text);
    if (!reader.ReadDocument(root)) {
        error = reader.Error();
        return false;
    }
    HiveBuilder builder(tree);
    if (!builder.Build(root)) {
        error = builder.Error();
        return false;
    }
    return true;
}

// ---- the file and its lock ----

namespace {

// Closes a descriptor when the scope ends; closing also drops its flock.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Appends until end of file. A signal that interrupts the read is no failure; on a real one errno
// still holds the cause, which Refresh puts in its message.
bool ReadAll(int fd, std::string& out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// A write may take only part of the bytes, so the view shrinks by what was taken and the loop goes
// on with the rest.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

HiveFile::HiveFile(std::filesystem::path file, std::string hiveName)
    : m_file(std::move(file)), m_hiveName(std::move(hiveName))
{
    // Locking needs a file of its own because Save replaces the hive by rename: a lock on the old
    // hive would not be seen by a process that opens the new one. HKEY_USERS.xml is paired with
    // HKEY_USERS.lock.
    m_lockFile = m_file;
    m_lockFile.replace_extension(".lock");
}

// Blocks until the lock is granted. On success the descriptor belongs to the caller, whose Fd
// closes it and so releases the lock.
LONG HiveFile::Lock(bool exclusive, int& fd)
{
    std::error_code ec;
    // The result is ignored on purpose: if the directory is unusable, the open below fails and
    // reports why.
    std::filesystem::create_directories(m_file.parent_path(), ec);
    fd = ::open(m_lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A reader without write access can still share the lock through an existing lock file. A
    // writer gets no such fallback, since Save has to store the generation in that file.
    if (fd < 0 && !exclusive && (errno == EACCES || errno == EROFS))
        fd = ::open(m_lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        std::fprintf(stderr, "HiveFile::Lock(): cannot open %s: %s\n", m_lockFile.c_str(), std::strerror(err));
        return static_cast<LONG>(ErrorFromErrno(err));
    }
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            // Already closed, so it is reset to keep the caller's Fd from closing the number a
            // second time.
            fd = -1;
            return static_cast<LONG>(ErrorFromErrno(err));
        }
    }
    return ERROR_SUCCESS;
}

// The lock file holds a generation counter that every write moves on; with the
// hive file's identity it tells whether the cached tree is still current.
HiveFile::Stamp HiveFile::Current(int lockFd) const
{
    Stamp stamp;
    std::uint64_t generation = 0;
    // A new lock file is empty, so the read comes up short and the generation stays 0.
    if (::pread(lockFd, &generation, sizeof generation, 0) == static_cast<ssize_t>(sizeof generation))
        stamp.generation = generation;
    struct stat st {};
    if (::stat(m_file.c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return stamp;
}

// Call with the lock held, or the file could be replaced between taking the stamp and reading.
// Afterwards the tree matches the disk, or is empty if the hive is absent or unreadable.
void HiveFile::Refresh(int lockFd)
{
    const Stamp now = Current(lockFd);
    if (m_loaded && now == m_stamp)
        return;
    // Recorded before reading and kept even if that fails, so an unreadable file is not parsed and
    // reported on each access, only once it changes or the cache is dropped.
    m_stamp = now;
    m_loaded = true;
    m_corrupt = false;
    m_tree = Tree();
    if (!now.exists)
        return;
    Fd file{::open(m_file.c_str(), O_RDONLY | O_CLOEXEC)};
    std::string text;
    std::string error;
    // Parsing goes into a separate tree that is moved over on success, so a half-built one never
    // reaches the cache.
    if (file.fd < 0 || !ReadAll(file.fd, text))
        error = std::strerror(errno);
    else if (Tree parsed; ParseHive(text, parsed, error))
        m_tree = std::move(parsed);
    if (!error.empty()) {
        m_corrupt = true;
        m_tree = Tree();
        std::fprintf(stderr, "HiveFile::Refresh(): %s cannot be read (%s); the hive is empty until it is written\n",
                     m_file.c_str(), error.c_str());
    }
}

// Requires the exclusive lock and a Refresh under that same lock. The hive's name points to the
// old file until the new text is complete and closed.
LONG HiveFile::Save(int lockFd)
{
    // An unreadable hive is kept beside the new one rather than overwritten.
    if (m_corrupt) {
        std::filesystem::path aside = m_file;
        aside += ".corrupt";
        if (::rename(m_file.c_str(), aside.c_str()) == 0)
            std::fprintf(stderr, "HiveFile::Save(): unreadable %s moved to %s\n", m_file.c_str(), aside.c_str());
        m_corrupt = false;
    }
    // The temporary file sits in the hive's own directory, since rename replaces a file in one
    // step only within a file system. Its fixed name cannot clash, as the exclusive lock admits
    // one writer at a time.
    std::filesystem::path temp = m_file;
    temp += ".tmp";
    const std::string text = FormatHive(m_tree, m_hiveName);
    int err = 0;
    {
        Fd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
        // A write that returns 0 need not set errno, so EIO stands in. With err left at 0, a
        // partial file would be renamed over the hive.
        if (out.fd < 0 || !WriteAll(out.fd, text))
            err = errno ? errno : EIO;
        // Closed by hand because some write errors show up only at close, and the destructor would
        // ignore them. Resetting the descriptor afterwards stops the destructor from closing it
        // again.
        if (out.fd >= 0 && ::close(out.fd) != 0 && !err)
            err = errno;
        out.fd = -1;
    }
    if (!err && ::rename(temp.c_str(), m_file.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(temp.c_str());
        m_loaded = false; // the cached tree holds a change the file does not
        std::fprintf(stderr, "HiveFile::Save(): cannot write %s: %s\n", m_file.c_str(), std::strerror(err));
        return err == ENOSPC ? static_cast<LONG>(ERROR_DISK_FULL) : static_cast<LONG>(ERROR_CANTWRITE);
    }
    // The stamp's generation was read under this same exclusive lock, so adding one cannot skip or
    // repeat another process's step. It reveals a change even if size, time and inode all happen
    // to match.
    std::uint64_t generation = m_stamp.generation + 1;
    // The hive is already in place by now, so a failure here does not fail the save; it only makes
    // the next access read the file again.
    if (::pwrite(lockFd, &generation, sizeof generation, 0) != static_cast<ssize_t>(sizeof generation))
        m_loaded = false;
    // Taking the stamp anew makes this process's own write look current, so the next access keeps
    // the cached tree.
    m_stamp = Current(lockFd);
    return ERROR_SUCCESS;
}

// The mutex is needed even for reading: shared file locks do not exclude each other, so two
// threads could refresh the tree at once. It is not recursive, so body must not call Read or Write
// on the same hive. References into the tree must not be kept after body returns.
LONG HiveFile::Read(const std::function<LONG(const Tree&)>& body)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Fd lock;
    if (const LONG rc = Lock(false, lock.fd); rc != ERROR_SUCCESS)
        return rc;
    Refresh(lock.fd);
    return body(m_tree);
}

LONG HiveFile::Write(const std::function<LONG(Tree&, bool& changed)>& body)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Declared after the guard and so destroyed first: the file lock is dropped before another
    // thread can take the mutex.
    Fd lock;
    if (const LONG rc = Lock(true, lock.fd); rc != ERROR_SUCCESS)
        return rc;
    Refresh(lock.fd);
    bool changed = false;
    const LONG rc = body(m_tree, changed);
    // The body's own result is returned when it fails or changes nothing, and the file and its
    // generation then stay as they are.
    if (rc != ERROR_SUCCESS || !changed)
        return rc;
    return Save(lock.fd);
}

HiveFile& HiveFileFor(Hive hive)
{
    static std::mutex mutex;
    // Keyed by the full path, so a different root gets its own objects. There must be one object
    // per path, as its mutex is what orders the threads. The unique_ptr keeps returned references
    // valid while the map grows.
    static std::map<std::filesystem::path, std::unique_ptr<HiveFile>> files;
    const std::string name = HiveName(hive);
    std::filesystem::path path = Win32::Root() / "registry" / (name + ".xml");
    std::lock_guard<std::mutex> guard(mutex);
    // The first lookup of a path inserts a null entry, which is filled just below while the map is
    // still locked.
    std::unique_ptr<HiveFile>& file = files[path];
    if (!file)
        file = std::make_unique<HiveFile>(path, name);
    return *file;
}

} // namespace Win32::Registry
