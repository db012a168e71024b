/*
 * Turns the XML description of a type library into a checked Library with its virtual table slots
 * numbered, and holds the built-in standard library. Parse makes a Parser for one run: size and
 * nesting are bounded before the XML parser sees the text, a first pass records the types'
 * headers, a second reads their members, and slots are numbered last. That order matters, as a
 * parameter may name a type declared further down and slots need the finished method lists. A
 * failure ends the run, and the first reason given is kept. Names are looked up in the library
 * before the standard one.
 */
#include "platform/com/typelib_description.h"

#include "platform/win32/text.h"
#include "platform/xml/bounded_xml.h"

#include <tinyxml.h>

#include <charconv>
#include <cstring>
#include <map>

namespace {

using Com::TypeLib::Function;
using Com::TypeLib::Library;
using Com::TypeLib::Param;
using Com::TypeLib::Type;
using Com::TypeLib::TypeDescription;

// The format itself needs four levels: typelib, interface, method and param.
constexpr int kMaxNesting = 16;
constexpr std::size_t kMaxTypes = 4096;
// Applied to each type on its own, and separately to enum values, methods and implemented
// interfaces.
constexpr std::size_t kMaxMembers = 4096;
constexpr std::size_t kMaxParams = 64;
// In wide characters after conversion. It holds for the attributes read through Text, including
// uuid, type and base, but not for helpstring.
constexpr std::size_t kMaxName = 255;
constexpr int kMaxBaseChain = 16;

// The deepest element nesting of xml, counted without a parser so that a
// hostile depth never reaches the recursive one; comments, declarations and
// CDATA are stepped over.
int NestingDepth(std::string_view xml)
{
    int depth = 0;
    int deepest = 0;
    std::size_t i = 0;
    // An unterminated construct moves i to the end of the text, so the loop below still finishes.
    auto skipPast = [&](std::string_view end) {
        const std::size_t found = xml.find(end, i);
        i = found == std::string_view::npos ? xml.size() : found + end.size();
    };
    while (i < xml.size()) {
        if (xml[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view rest = xml.substr(i);
        // The longer prefixes are tested before the plain "<!": a comment or CDATA section may
        // contain ">" and would otherwise end there, with the rest of its content counted as
        // elements.
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            skipPast("?>");
        } else if (rest.starts_with("<!")) {
            skipPast(">");
        } else if (rest.starts_with("</")) {
            --depth;
            skipPast(">");
        } else {
            // A start tag raises the depth, an empty element does not: an element a holding b,
            // which holds an empty c, gives 2. A tag without ">" counts as a start tag and ends
            // the scan.
            const std::size_t end = xml.find('>', i);
            const bool empty = end != std::string_view::npos && end > i && xml[end - 1] == '/';
            if (!empty)
                deepest = std::max(deepest, ++depth);
            i = end == std::string_view::npos ? xml.size() : end + 1;
        }
    }
    return deepest;
}

// Serves a single description: m_declared is never cleared and points into the types of the
// library being built, so neither a second run nor a change to that vector may follow once it is
// filled.
class Parser {
public:
    explicit Parser(std::string& error) : m_error(error) {}

    // Returns false so that callers can write "return Fail(...)". Only the first reason is stored:
    // when Text has already reported a missing name, the broader message its caller adds is
    // dropped and the precise one survives.
    bool Fail(const std::string& why)
    {
        if (m_error.empty())
            m_error = why;
        return false;
    }

    // "required" asks only that the attribute be present; an empty value passes, which is why
    // Header tests the type's name again. An absent optional attribute leaves out empty and
    // succeeds.
    bool Text(const TiXmlElement* element, const char* attribute, std::wstring& out, bool required)
    {
        const char* value = element->Attribute(attribute);
        if (!value) {
            out.clear();
            return !required || Fail(std::string("<") + element->Value() + "> without " + attribute);
        }
        out = Win32::WideFromUtf8(value);
        if (out.size() > kMaxName && std::strcmp(attribute, "helpstring") != 0)
            return Fail(std::string(attribute) + " over " + std::to_string(kMaxName) + " characters");
        return true;
    }

    bool Guid(const TiXmlElement* element, GUID& out)
    {
        std::wstring text;
        if (!Text(element, "uuid", text, true))
            return false;
        if (FAILED(IIDFromString(text.c_str(), &out)))
            return Fail("a malformed uuid " + Win32::ToUtf8(text));
        return true;
    }

    // Decimal or 0x hexadecimal, optionally negative, within 32 bits.
    bool Number(const char* text, std::int64_t low, std::int64_t high, std::int64_t& out)
    {
        // The sign comes before the prefix, so "-0x10" is -16. The whole text must be consumed:
        // "12a", "0x" and "--1" are malformed.
        std::string_view view(text);
        bool negative = false;
        if (view.starts_with('-')) {
            negative = true;
            view.remove_prefix(1);
        }
        int base = 10;
        if (view.starts_with("0x") || view.starts_with("0X")) {
            base = 16;
            view.remove_prefix(2);
        }
        std::uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), magnitude, base);
        // Bounding the magnitude here keeps the cast and the negation below well inside 64 bits;
        // the exact limits are the caller's low and high.
        if (view.empty() || ec != std::errc() || end != view.data() + view.size() || magnitude > (1ull << 32))
            return Fail(std::string("a malformed number ") + text);
        out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        if (out < low || out > high)
            return Fail(std::string("a number out of range ") + text);
        return true;
    }

    // Both parts are decimal, unlike the hexadecimal registry keys: "2.10" has minor version 10.
    // Without the attribute the version is 0.0, and "3" means 3.0.
    bool Version(const TiXmlElement* element, WORD& major, WORD& minor)
    {
        const char* text = element->Attribute("version");
        major = minor = 0;
        if (!text)
            return true;
        std::string_view view(text);
        const std::size_t dot = view.find('.');
        unsigned a = 0, b = 0;
        const std::string_view first = view.substr(0, dot);
        const std::string_view second = dot == std::string_view::npos ? std::string_view("0") : view.substr(dot + 1);
        auto r1 = std::from_chars(first.data(), first.data() + first.size(), a);
        auto r2 = std::from_chars(second.data(), second.data() + second.size(), b);
        // Comparing the end pointers rejects trailing text: in "1.2.3" the second part is "2.3"
        // and its parse stops at the dot. "1." fails because its second part is empty.
        if (first.empty() || second.empty() || r1.ec != std::errc() || r2.ec != std::errc() ||
            r1.ptr != first.data() + first.size() || r2.ptr != second.data() + second.size() || a > 0xFFFF ||
            b > 0xFFFF)
            return Fail(std::string("a malformed version ") + text);
        major = static_cast<WORD>(a);
        minor = static_cast<WORD>(b);
        return true;
    }

    // Space-separated words of attribute, each one of words (their flag values).
    bool Flags(const TiXmlElement* element, const char* attribute,
               std::initializer_list<std::pair<const char*, int>> words, int& out)
    {
        // Stays 0 when the attribute is absent or empty, so callers can apply their own default,
        // as Members does for kind and for the direction of a parameter.
        out = 0;
        const char* text = element->Attribute(attribute);
        if (!text)
            return true;
        std::string_view view(text);
        while (!view.empty()) {
            // Commas and bars separate words as well as spaces. Neighbouring separators give empty
            // words, which are skipped, and a repeated word changes nothing because the values are
            // or-ed. Case matters.
            const std::size_t space = view.find_first_of(" ,|");
            const std::string_view word = view.substr(0, space);
            view = space == std::string_view::npos ? std::string_view() : view.substr(space + 1);
            if (word.empty())
                continue;
            bool known = false;
            for (const auto& [name, value] : words) {
                if (word == name) {
                    out |= value;
                    known = true;
                }
            }
            if (!known)
                return Fail("an unknown flag " + std::string(word));
        }
        return true;
    }

    bool Parse(std::string_view xml, Library& library);

private:
    bool Header(const TiXmlElement* element, TypeDescription& type);
    bool Members(const TiXmlElement* element, TypeDescription& type);
    bool ParseType(std::string_view text, Type& type);
    bool Slots(Library& library);

    std::string& m_error;
    // Names declared in the library: enums and interfaces with their kind.
    std::map<std::wstring, const TypeDescription*> m_declared;
    const Library* m_library = nullptr;
};

// Reads what the four kinds of type have in common. Flags and base are left to Parse, since base
// applies to interfaces alone.
bool Parser::Header(const TiXmlElement* element, TypeDescription& type)
{
    if (!Text(element, "name", type.name, true) || !Text(element, "helpstring", type.help, false))
        return false;
    if (type.name.empty())
        return Fail("a type without a name");
    return Guid(element, type.guid) && Version(element, type.major, type.minor);
}

// Works from the outside in: trailing stars, then SAFEARRAY, then the name. "SAFEARRAY(BSTR)*"
// counts one star, leaves "BSTR" and ends as VT_BSTR with VT_ARRAY and VT_BYREF. Names of the
// library are found only once Parse has filled m_declared.
bool Parser::ParseType(std::string_view text, Type& type)
{
    // Spaces between the name and the stars are dropped too, so "long *" equals "long*".
    std::size_t stars = 0;
    while (!text.empty() && (text.back() == '*' || text.back() == ' ')) {
        stars += text.back() == '*';
        text.remove_suffix(1);
    }
    static const std::pair<std::string_view, VARTYPE> kBasic[] = {
        {"char", VT_I1},         {"unsigned char", VT_UI1},   {"byte", VT_UI1},
        {"short", VT_I2},        {"unsigned short", VT_UI2},  {"long", VT_I4},
        {"unsigned long", VT_UI4}, {"int", VT_INT},            {"unsigned int", VT_UINT},
        {"hyper", VT_I8},        {"unsigned hyper", VT_UI8},  {"float", VT_R4},
        {"double", VT_R8},       {"VARIANT_BOOL", VT_BOOL},   {"SCODE", VT_ERROR},
        {"DATE", VT_DATE},       {"BSTR", VT_BSTR},           {"VARIANT", VT_VARIANT},
        {"CURRENCY", VT_CY},     {"DECIMAL", VT_DECIMAL},
    };
    type = Type{};
    bool array = false;
    if (text.starts_with("SAFEARRAY(") && text.ends_with(")")) {
        array = true;
        // 10 is the length of "SAFEARRAY(", and 11 adds the closing parenthesis.
        text = text.substr(10, text.size() - 11);
    }
    bool found = false;
    for (const auto& [name, vt] : kBasic) {
        if (text == name) {
            type.vt = vt;
            found = true;
        }
    }
    if (!found) {
        const std::wstring name = Win32::WideFromUtf8(text);
        const TypeDescription* declared = nullptr;
        // Same precedence as FindType: a name declared in the library hides the standard one.
        if (auto it = m_declared.find(name); it != m_declared.end())
            declared = it->second;
        else
            declared = Com::TypeLib::FindType(Com::TypeLib::StandardLibrary(), name);
        if (!declared)
            return Fail("an unknown type " + std::string(text));
        if (declared->kind == TKIND_ENUM) {
            // Enums travel as 32-bit integers; the enum's identity is not kept in the Type.
            type.vt = VT_I4;
        } else {
            // An interface is a pointer: its first "*" is part of the type.
            if (stars == 0)
                return Fail("an interface type without \"*\": " + std::string(text));
            --stars;
            // An interface that derives from IDispatch but lacks the dual flag is VT_UNKNOWN here.
            // TYPEFLAG_FDISPATCHABLE cannot be asked, as interfaces inherit it only in TotalSlots,
            // after the parameters are read.
            const bool dispatch = declared->kind == TKIND_DISPATCH || (declared->flags & TYPEFLAG_FDUAL) ||
                                  declared->name == L"IDispatch";
            type.vt = dispatch ? VT_DISPATCH : VT_UNKNOWN;
            type.iid = declared->guid;
        }
    }
    if (array)
        type.vt |= VT_ARRAY;
    // Stars left over here are real indirections. "IThing**" has given one to the interface
    // pointer and becomes VT_BYREF; "long**" still has two and is refused.
    if (stars > 1)
        return Fail("a type of more than one indirection: " + std::string(text));
    if (stars == 1)
        type.vt |= VT_BYREF;
    return true;
}

// The type's kind, set in Parse's first pass, decides which child element is allowed: value for an
// enum, implements for a coclass, method for both sorts of interface.
bool Parser::Members(const TiXmlElement* element, TypeDescription& type)
{
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const std::string tag = child->ValueStr();
        if (type.kind == TKIND_ENUM) {
            if (tag != "value")
                return Fail("<" + tag + "> in an enum");
            if (type.values.size() >= kMaxMembers)
                return Fail("too many enum values");
            std::wstring name;
            std::int64_t value = 0;
            const char* text = child->Attribute("value");
            if (!Text(child, "name", name, true) || !text || !Number(text, INT32_MIN, UINT32_MAX, value))
                return Fail("an enum value without name or value");
            // The range accepts signed and unsigned spellings, and the cast folds them together:
            // 0xFFFFFFFF is stored as -1.
            type.values.emplace_back(name, static_cast<LONG>(value));
            continue;
        }
        if (type.kind == TKIND_COCLASS) {
            if (tag != "implements")
                return Fail("<" + tag + "> in a coclass");
            if (type.implemented.size() >= kMaxMembers)
                return Fail("too many implemented interfaces");
            Com::TypeLib::Implemented implemented;
            if (!Text(child, "name", implemented.name, true) ||
                !Flags(child, "flags", {{"default", IMPLTYPEFLAG_FDEFAULT}, {"source", IMPLTYPEFLAG_FSOURCE}},
                       implemented.flags))
                return false;
            type.implemented.push_back(implemented);
            continue;
        }
        if (tag != "method")
            return Fail("<" + tag + "> in an interface");
        if (type.functions.size() >= kMaxMembers)
            return Fail("too many methods");
        Function function;
        std::int64_t id = 0;
        const char* dispid = child->Attribute("dispid");
        if (!Text(child, "name", function.name, true) || !Text(child, "helpstring", function.help, false) ||
            !dispid || !Number(dispid, INT32_MIN, UINT32_MAX, id))
            return Fail("a method without name or dispid");
        // Dispids fold in the same way: "-4" and "0xFFFFFFFC" give the same member id.
        function.id = static_cast<MEMBERID>(static_cast<std::uint32_t>(id));
        int kind = 0;
        if (!Flags(child, "kind",
                   {{"method", INVOKE_FUNC},
                    {"propget", INVOKE_PROPERTYGET},
                    {"propput", INVOKE_PROPERTYPUT},
                    {"propputref", INVOKE_PROPERTYPUTREF}},
                   kind))
            return false;
        // The flags parser would accept several words; "propget propput" gives 2 | 4 = 6, which
        // matches no single kind and is refused. A property's getter and setter are therefore two
        // method elements.
        if (kind != 0 && kind != INVOKE_FUNC && kind != INVOKE_PROPERTYGET && kind != INVOKE_PROPERTYPUT &&
            kind != INVOKE_PROPERTYPUTREF)
            return Fail("a method of more than one kind");
        function.kind = kind ? static_cast<INVOKEKIND>(kind) : INVOKE_FUNC;
        bool retval = false;
        for (const TiXmlElement* p = child->FirstChildElement(); p; p = p->NextSiblingElement()) {
            if (p->ValueStr() != "param")
                return Fail("<" + p->ValueStr() + "> in a method");
            if (function.params.size() >= kMaxParams)
                return Fail("too many parameters");
            // The retval parameter has to be the last one, which also limits a method to one.
            if (retval)
                return Fail("a parameter after the retval one");
            Param param;
            std::wstring typeText;
            int flags = 0;
            if (!Text(p, "name", param.name, true) || !Text(p, "type", typeText, true) ||
                !ParseType(Win32::ToUtf8(typeText), param.type) ||
                !Flags(p, "flags",
                       {{"in", PARAMFLAG_FIN},
                        {"out", PARAMFLAG_FOUT},
                        {"retval", PARAMFLAG_FRETVAL},
                        {"optional", PARAMFLAG_FOPT},
                        {"lcid", PARAMFLAG_FLCID}},
                       flags))
                return false;
            // Direction defaults to in whenever neither in nor out is given, so "optional" alone
            // means in and optional, while "retval" alone becomes in and fails the check below.
            if (!(flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT)))
                flags |= PARAMFLAG_FIN;
            // A default makes the parameter optional even without that flag. The text is stored as
            // written and is not checked against the parameter's type here.
            if (const char* text = p->Attribute("default")) {
                param.hasDefault = true;
                param.defaultText = Win32::WideFromUtf8(text);
                flags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
            }
            // The star that belongs to an interface type does not count: an out parameter
            // returning an interface is written "IThing**", since "IThing*" has no VT_BYREF.
            const bool byRef = (param.type.vt & VT_BYREF) != 0;
            if ((flags & PARAMFLAG_FOUT) && !byRef)
                return Fail("an out parameter that is no pointer: " + Win32::ToUtf8(param.name));
            if (flags & PARAMFLAG_FRETVAL) {
                if (!(flags & PARAMFLAG_FOUT) || (flags & PARAMFLAG_FIN))
                    return Fail("a retval parameter that is not out only");
                retval = true;
            }
            // An exact match, so "int" (VT_INT) and "long*" are refused.
            if ((flags & PARAMFLAG_FLCID) && param.type.vt != VT_I4)
                return Fail("an lcid parameter that is no long");
            param.flags = static_cast<USHORT>(flags);
            function.params.push_back(std::move(param));
        }
        type.functions.push_back(std::move(function));
    }
    return true;
}

// Slots of type's whole virtual table: the base's, then one per method in
// declaration order; -1 for an unknown, circular or too long base chain.
int TotalSlots(const Library& library, TypeDescription& type, int depth)
{
    // Already counted: ends the recursion at the standard interfaces, whose slots are preset, and
    // keeps a base shared by several interfaces from being numbered again.
    if (type.slots > 0)
        return type.slots;
    const TypeDescription* found = Com::TypeLib::FindType(library, type.base);
    // A cycle of several types never gets its slots set, so the walk goes on until the depth limit
    // stops it. A type naming itself is caught at once; this includes a library's own IUnknown
    // without a base, since the default base then finds that same type.
    if (depth >= kMaxBaseChain || !found || found == &type || found->kind != TKIND_INTERFACE)
        return -1;
    // The cast only leads to writes on types of the library being parsed. The standard library's
    // are constant, but their nonzero slots make the call return before it changes anything.
    auto& base = const_cast<TypeDescription&>(*found);
    const int baseSlots = TotalSlots(library, base, depth + 1);
    if (baseSlots < 0)
        return -1;
    int slot = baseSlots;
    // With base IDispatch (7 slots) two methods get slots 7 and 8, and the table has 9. Reordering
    // methods in a description therefore changes the interface's binary layout.
    for (Function& function : type.functions)
        function.slot = slot++;
    // Passed down one level per call, after the base itself is finished, so it reaches interfaces
    // however far they are from IDispatch.
    if (base.flags & TYPEFLAG_FDISPATCHABLE)
        type.flags |= TYPEFLAG_FDISPATCHABLE;
    type.slots = slot;
    return slot;
}

bool Parser::Slots(Library& library)
{
    for (TypeDescription& type : library.types) {
        // The table of IDispatch alone. The methods keep slot -1, because they are reached through
        // Invoke rather than through slots of their own.
        if (type.kind == TKIND_DISPATCH)
            type.slots = 7;
        else if (type.kind == TKIND_INTERFACE && TotalSlots(library, type, 0) < 0)
            return Fail("an unknown, circular or too long base chain at " + Win32::ToUtf8(type.name));
    }
    return true;
}

bool Parser::Parse(std::string_view xml, Library& library)
{
    library = Library{};
    m_library = &library;
    if (xml.size() > Com::TypeLib::kMaxDescription)
        return Fail("a description over " + std::to_string(Com::TypeLib::kMaxDescription) + " bytes");
    if (NestingDepth(xml) > kMaxNesting)
        return Fail("elements nested too deep");
    TiXmlDocument document;
    // Only the text before the first NUL is parsed; without a NUL, substr takes it all. The
    // nesting limit is handed on as well, so it applies during parsing too.
    const BoundedXml::Result parsed =
        BoundedXml::Parse(document, std::string(xml.substr(0, xml.find('\0'))), kMaxNesting);
    const TiXmlElement* root = document.RootElement();
    if (!parsed || !root)
        return Fail("not well-formed: " + BoundedXml::Describe(parsed, document));
    if (root->ValueStr() != "typelib")
        return Fail("the root is <" + root->ValueStr() + ">, not <typelib>");
    if (!Text(root, "name", library.name, true) || !Text(root, "helpstring", library.help, false) ||
        !Guid(root, library.libid) || !Version(root, library.major, library.minor))
        return false;
    if (const char* lcid = root->Attribute("lcid")) {
        std::int64_t value = 0;
        if (!Number(lcid, 0, UINT32_MAX, value))
            return false;
        library.lcid = static_cast<LCID>(value);
    }

    // First the types' names and kinds, so that parameters may name any of them.
    static const std::pair<const char*, TYPEKIND> kKinds[] = {
        {"enum", TKIND_ENUM}, {"interface", TKIND_INTERFACE}, {"dispinterface", TKIND_DISPATCH},
        {"coclass", TKIND_COCLASS}};
    // Runs parallel to library.types: the second pass pairs element i with type i, so both must be
    // appended together.
    std::vector<const TiXmlElement*> elements;
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (library.types.size() >= kMaxTypes)
            return Fail("too many types");
        TypeDescription type;
        bool known = false;
        for (const auto& [tag, kind] : kKinds) {
            if (child->ValueStr() == tag) {
                type.kind = kind;
                known = true;
            }
        }
        if (!known)
            return Fail("<" + child->ValueStr() + "> in a type library");
        if (!Header(child, type))
            return false;
        int flags = 0;
        if (!Flags(child, "flags",
                   {{"dual", TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION},
                    {"oleautomation", TYPEFLAG_FOLEAUTOMATION},
                    {"hidden", TYPEFLAG_FHIDDEN},
                    {"nonextensible", TYPEFLAG_FNONEXTENSIBLE},
                    {"cancreate", TYPEFLAG_FCANCREATE},
                    {"appobject", TYPEFLAG_FAPPOBJECT}},
                   flags))
            return false;
        type.flags = static_cast<WORD>(flags);
        // Set directly, as a dispinterface has no base from which TotalSlots could pass the flag
        // on.
        if (type.kind == TKIND_DISPATCH)
            type.flags |= TYPEFLAG_FDISPATCHABLE;
        if (type.kind == TKIND_INTERFACE && !Text(child, "base", type.base, false))
            return false;
        if (type.kind == TKIND_INTERFACE && type.base.empty())
            type.base = L"IUnknown";
        library.types.push_back(std::move(type));
        elements.push_back(child);
    }
    // Addresses are taken only now that types has reached its final size; a later push_back could
    // move the elements and leave m_declared dangling. Enums, interfaces and coclasses share one
    // set of names.
    for (const TypeDescription& type : library.types)
        if (!m_declared.emplace(type.name, &type).second)
            return Fail("a type declared twice: " + Win32::ToUtf8(type.name));
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (!Members(elements[i], library.types[i]))
            return false;
    // FindType also searches the standard library, so a coclass may implement IDispatch without
    // the library declaring it.
    for (const TypeDescription& type : library.types)
        for (const auto& implemented : type.implemented) {
            const TypeDescription* found = Com::TypeLib::FindType(library, implemented.name);
            if (!found || (found->kind != TKIND_INTERFACE && found->kind != TKIND_DISPATCH))
                return Fail("a coclass implementing an unknown interface " + Win32::ToUtf8(implemented.name));
        }
    return Slots(library);
}

} // namespace

namespace Com::TypeLib {

bool Parse(std::string_view xml, Library& library, std::string& error)
{
    // Fail takes any text already in error for an earlier reason, so a leftover message would hide
    // the new one.
    error.clear();
    Parser parser(error);
    if (parser.Parse(xml, library))
        return true;
    // Drops what was read before the failure, so the caller gets an empty Library rather than half
    // a one.
    library = Library{};
    return false;
}

// Built on first use and shared from then on. Slots are set by hand, 3 for IUnknown and 3 + 4 = 7
// for IDispatch, and must stay above zero: TotalSlots relies on them to stop. The function lists
// are empty, so only the sizes of these tables are known here.
const Library& StandardLibrary()
{
    static const Library library = [] {
        Library standard;
        standard.name = L"stdole";
        standard.libid = LIBID_STDOLE;
        standard.major = 2;
        standard.help = L"OLE Automation";
        TypeDescription unknown;
        unknown.name = L"IUnknown";
        unknown.guid = IID_IUnknown;
        unknown.slots = 3;
        unknown.flags = TYPEFLAG_FHIDDEN;
        TypeDescription dispatch;
        dispatch.name = L"IDispatch";
        dispatch.guid = IID_IDispatch;
        dispatch.base = L"IUnknown";
        dispatch.slots = 7;
        dispatch.flags = TYPEFLAG_FDISPATCHABLE;
        standard.types = {unknown, dispatch};
        return standard;
    }();
    return library;
}

// Compares names exactly, case included, in declaration order. The result points into the types of
// the library it was found in and holds only while that vector is unchanged.
const TypeDescription* FindType(const Library& library, std::wstring_view name)
{
    for (const Library* each : {&library, &StandardLibrary()})
        for (const TypeDescription& type : each->types)
            if (type.name == name)
                return &type;
    return nullptr;
}

} // namespace Com::TypeLib
