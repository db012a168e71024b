/*
 * Turns a registration script into registry changes in two stages. Tokenizer cuts the text into
 * tokens and fills in replacements, Parser builds a tree of RootEntry and KeyEntry from them, and
 * only when the whole tree stands does Registrar::Run walk it with RegisterBody or UnregisterBody,
 * which recurse through RegisterKey and UnregisterKey. Script errors travel as exceptions up to
 * Run; registry errors travel as HRESULTs and stop the walk at the first failure, leaving earlier
 * changes in place.
 */
#include "platform/com/registrar.h"

#include "platform/com/com_error.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cwctype>
#include <optional>
#include <vector>

namespace {

log4cxx::LoggerPtr RegistrarLog() { return log4cxx::Logger::getLogger("Com.Registrar"); }

// Replacement names are folded here both when stored and when looked up, so a change in the
// folding has to reach both sides.
std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

bool Is(const std::wstring& word, const wchar_t* keyword) { return Upper(word) == Upper(keyword); }

// ---- Tokens

struct Token {
    // Quoted is kept apart from Word because only a Word can act as a keyword, root name or value
    // type. End is the default kind, which Next() relies on when the text runs out.
    enum class Kind { Word, Quoted, Open, Close, Equals, End } kind = Kind::End;
    std::wstring text;
    int line = 1;
};

// Malformed script: the line and what was wrong.
struct ParseError {
    int line;
    std::string reason;
};

// Separate from ParseError so that Run() can answer E_INVALIDARG instead of DISP_E_EXCEPTION.
struct UnknownReplacement {
    std::wstring name;
};

// Keeps references to the script and the map, so both must outlive it. It is good for one pass,
// since m_at and m_line only move forward.
class Tokenizer {
public:
    Tokenizer(const std::wstring& script, const std::map<std::wstring, std::wstring>& replacements)
        : m_text(script), m_replacements(replacements)
    {
    }

    // The list ends with exactly one End token, on which Parser depends to stop without checking
    // bounds.
    std::vector<Token> All()
    {
        std::vector<Token> tokens;
        for (;;) {
            Token token = Next();
            tokens.push_back(token);
            if (token.kind == Token::Kind::End)
                return tokens;
        }
    }

private:
    bool AtSpace() const { return m_at < m_text.size() && std::iswspace(m_text[m_at]); }

    Token Next()
    {
        while (AtSpace()) {
            if (m_text[m_at] == L'\n')
                ++m_line;
            ++m_at;
        }
        Token token;
        token.line = m_line;
        if (m_at >= m_text.size())
            return token;
        const wchar_t c = m_text[m_at];
        // A '{' opens a block only when a blank or the end of the text follows; otherwise it
        // starts a word. So {ABC} is read as one word, closing brace included, while "{ val" gives
        // Open and then a word.
        const bool alone = m_at + 1 >= m_text.size() || std::iswspace(m_text[m_at + 1]);
        // These characters are seen only where a token begins: "a = s" gives three tokens, "a=s" a
        // single word.
        if (c == L'}' || c == L'=' || (c == L'{' && alone)) {
            ++m_at;
            token.kind = c == L'{' ? Token::Kind::Open : c == L'}' ? Token::Kind::Close : Token::Kind::Equals;
            return token;
        }
        if (c == L'\'') {
            ++m_at;
            token.kind = Token::Kind::Quoted;
            for (;;) {
                // The error names the line where the quote opened, not the end of the script.
                if (m_at >= m_text.size())
                    throw ParseError{token.line, "unterminated quoted text"};
                const wchar_t q = m_text[m_at];
                if (q == L'\'') {
                    // A doubled apostrophe stands for one, so 'it''s' yields it's. Both characters
                    // must be skipped here, or the second would end the text.
                    if (m_at + 1 < m_text.size() && m_text[m_at + 1] == L'\'') {
                        token.text += L'\'';
                        m_at += 2;
                        continue;
                    }
                    ++m_at;
                    return token;
                }
                // Quoted text may span lines; counting them here keeps the line numbers of later
                // tokens right.
                if (q == L'\n')
                    ++m_line;
                AppendCharacter(token);
            }
        }
        token.kind = Token::Kind::Word;
        // Only a blank ends a word. A %NAME% is taken in whole, so a replacement containing blanks
        // still makes a single word.
        while (m_at < m_text.size() && !AtSpace())
            AppendCharacter(token);
        return token;
    }

    // One character, or a whole %NAME% replacement, taken literally.
    void AppendCharacter(Token& token)
    {
        if (m_text[m_at] != L'%') {
            token.text += m_text[m_at++];
            return;
        }
        const std::size_t close = m_text.find(L'%', m_at + 1);
        if (close == std::wstring::npos)
            throw ParseError{m_line, "unterminated %replacement%"};
        const std::wstring name = m_text.substr(m_at + 1, close - m_at - 1);
        m_at = close + 1;
        // Two percent signs in a row leave an empty name between them: 100%% becomes 100%.
        if (name.empty()) {
            token.text += L'%';
            return;
        }
        auto it = m_replacements.find(Upper(name));
        if (it == m_replacements.end())
            throw UnknownReplacement{name};
        // m_at already stands past the closing percent sign, so the inserted text is not scanned
        // again and its apostrophes, blanks and percent signs have no meaning as syntax.
        token.text += it->second;
    }

    const std::wstring& m_text;
    const std::map<std::wstring, std::wstring>& m_replacements;
    std::size_t m_at = 0;
    int m_line = 1;
};

// ---- The parsed script

struct ValueEntry {
    std::wstring name; // empty: the default value
    // Tells which of text and number counts; the other keeps its default.
    bool isDword = false;
    std::wstring text;
    DWORD number = 0;
};

// A key with everything the script puts below it. The value given with "name = ..." is held apart
// from the "val" entries because unregistering deletes only the latter one by one, so a NoRemove
// key keeps its default value.
struct KeyEntry {
    enum class Flag { None, NoRemove, ForceRemove, Delete } flag = Flag::None;
    std::wstring name;
    std::optional<ValueEntry> defaultValue;
    std::vector<ValueEntry> values;
    std::vector<KeyEntry> keys;
};

// The empty name of body is how UnregisterBody() tells a root from an ordinary key without a flag.
struct RootEntry {
    HKEY root = nullptr;
    KeyEntry body; // its name is empty; its keys and values are below the root
};

// Recursive descent: Entries() and Key() call each other for every nested block. The references
// handed out by Peek() and Take() stay valid because m_tokens is not changed after construction.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    std::vector<RootEntry> Script()
    {
        std::vector<RootEntry> roots;
        while (Peek().kind != Token::Kind::End) {
            RootEntry root;
            const Token& name = Take();
            root.root = RootKey(name);
            Expect(Token::Kind::Open, "'{' after the root key");
            Entries(root.body);
            roots.push_back(std::move(root));
        }
        return roots;
    }

private:
    const Token& Peek() const { return m_tokens[m_next]; }
    // Does not move past End, so taking more tokens after the script has run out returns End again
    // and m_next stays in range.
    const Token& Take()
    {
        const Token& token = m_tokens[m_next];
        if (token.kind != Token::Kind::End)
            ++m_next;
        return token;
    }
    void Expect(Token::Kind kind, const char* what)
    {
        if (Take().kind != kind)
            throw ParseError{m_tokens[m_next ? m_next - 1 : 0].line, std::string("expected ") + what};
    }
    bool IsName(const Token& token) const { return token.kind == Token::Kind::Word || token.kind == Token::Kind::Quoted; }

    // Only an unquoted word can name a root. Replacements are already filled in by now, so the
    // root itself may come from one.
    HKEY RootKey(const Token& token)
    {
        if (token.kind == Token::Kind::Word) {
            const std::wstring name = Upper(token.text);
            if (name == L"HKCR" || name == L"HKEY_CLASSES_ROOT")
                return HKEY_CLASSES_ROOT;
            if (name == L"HKCU" || name == L"HKEY_CURRENT_USER")
                return HKEY_CURRENT_USER;
            if (name == L"HKLM" || name == L"HKEY_LOCAL_MACHINE")
                return HKEY_LOCAL_MACHINE;
            if (name == L"HKU" || name == L"HKEY_USERS")
                return HKEY_USERS;
        }
        throw ParseError{token.line, "unknown root key \"" + Win32::ToUtf8(token.text) + "\""};
    }

    // Entries up to and including the closing '}'.
    void Entries(KeyEntry& parent)
    {
        for (;;) {
            const Token& token = Peek();
            if (token.kind == Token::Kind::Close) {
                Take();
                return;
            }
            // Without this check Key() would be handed the End token and report a missing key name
            // instead of the open block.
            if (token.kind == Token::Kind::End)
                throw ParseError{token.line, "missing '}'"};
            // An unquoted val starts a named value in any block, so a key of that name has to be
            // written in quotes.
            if (token.kind == Token::Kind::Word && Is(token.text, L"val")) {
                Take();
                const Token& name = Take();
                if (!IsName(name))
                    throw ParseError{name.line, "expected a value name after 'val'"};
                Expect(Token::Kind::Equals, "'=' after the value name");
                parent.values.push_back(Value(name.text));
                continue;
            }
            parent.keys.push_back(Key());
        }
    }

    // One token of lookahead after the name decides the rest: '=' brings a default value and '{' a
    // block. Whatever else follows belongs to the caller, so a bare name such as Child is a
    // complete entry.
    KeyEntry Key()
    {
        KeyEntry key;
        const Token* token = &Take();
        if (token->kind == Token::Kind::Word) {
            // Flag words count only when unquoted, and the name must then follow: Delete Obsolete
            // marks the key Obsolete, while 'Delete' in quotes is a key called Delete.
            if (Is(token->text, L"NoRemove"))
                key.flag = KeyEntry::Flag::NoRemove;
            else if (Is(token->text, L"ForceRemove"))
                key.flag = KeyEntry::Flag::ForceRemove;
            else if (Is(token->text, L"Delete"))
                key.flag = KeyEntry::Flag::Delete;
            if (key.flag != KeyEntry::Flag::None)
                token = &Take();
        }
        // A name can be empty through '' or an empty replacement. It is refused because the
        // registry calls need a real sub-key name below the parent.
        if (!IsName(*token) || token->text.empty())
            throw ParseError{token->line, "expected a key name"};
        key.name = token->text;
        if (Peek().kind == Token::Kind::Equals) {
            Take();
            key.defaultValue = Value(L"");
        }
        if (Peek().kind == Token::Kind::Open) {
            Take();
            Entries(key);
        }
        return key;
    }

    // "s 'text'" or "d number" after the '='.
    ValueEntry Value(const std::wstring& name)
    {
        ValueEntry value;
        value.name = name;
        // Both tokens are taken before either is checked, which works at the end of the script
        // because Take() repeats End. In "val N = }" the brace lands in type and is rejected.
        const Token& type = Take();
        const Token& data = Take();
        if (type.kind != Token::Kind::Word || !IsName(data))
            throw ParseError{type.line, "expected a type (s or d) and a value"};
        if (Is(type.text, L"s")) {
            value.text = data.text;
            return value;
        }
        if (!Is(type.text, L"d"))
            throw ParseError{type.line, "unknown value type \"" + Win32::ToUtf8(type.text) + "\""};
        value.isDword = true;
        if (!ParseDword(data.text, value.number))
            throw ParseError{data.line, "bad number \"" + Win32::ToUtf8(data.text) + "\""};
        return value;
    }

    // Takes an optional sign and then decimal or 0x digits, from -2147483648 up to 4294967295. On
    // failure number is left as it was.
    static bool ParseDword(const std::wstring& text, DWORD& number)
    {
        std::size_t at = 0;
        bool negative = false;
        if (at < text.size() && (text[at] == L'-' || text[at] == L'+'))
            negative = text[at++] == L'-';
        int base = 10;
        // A lone 0 stays decimal. A bare 0x passes here but fails the next check because no digit
        // follows.
        if (text.size() > at + 1 && text[at] == L'0' && (text[at + 1] == L'x' || text[at + 1] == L'X')) {
            base = 16;
            at += 2;
        }
        if (at >= text.size())
            return false;
        std::uint64_t value = 0;
        for (; at < text.size(); ++at) {
            const int digit = Win32::HexDigitValue(text[at]);
            if (digit < 0 || digit >= base)
                return false;
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
            // Checked after each digit, so value is at most 0xFFFFFFFF before the next
            // multiplication and the 64 bits cannot overflow.
            if (value > 0xFFFFFFFFu)
                return false;
        }
        if (negative && value > 0x80000000u)
            return false;
        // The subtraction wraps in 64 bits and the cast keeps the low 32, giving two's complement:
        // -2 is stored as 0xFFFFFFFE.
        number = static_cast<DWORD>(negative ? 0u - value : value);
        return true;
    }

    std::vector<Token> m_tokens;
    std::size_t m_next = 0;
};

// ---- Writing and removing

HRESULT FromRegistry(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

// A null name addresses the key's default value, which is what an empty name in the entry means.
LONG SetValue(HKEY key, const ValueEntry& value)
{
    const wchar_t* name = value.name.empty() ? nullptr : value.name.c_str();
    if (value.isDword)
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number), sizeof(DWORD));
    // The size of REG_SZ data is in bytes and includes the terminator: Both counts as 5 characters
    // times sizeof(wchar_t).
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()),
                          static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
}

// Declared ahead because RegisterKey() and RegisterBody() call each other.
HRESULT RegisterBody(HKEY key, const KeyEntry& body);

HRESULT RegisterKey(HKEY parent, const KeyEntry& entry)
{
    if (entry.flag == KeyEntry::Flag::Delete || entry.flag == KeyEntry::Flag::ForceRemove) {
        // A first registration finds no key to delete, so a missing one is no failure. ForceRemove
        // then goes on to create the key afresh.
        const LONG rc = RegDeleteTreeW(parent, entry.name.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            return FromRegistry(rc);
        if (entry.flag == KeyEntry::Flag::Delete)
            return S_OK;
    }
    HKEY key = nullptr;
    // Opens the key if it already exists, so without ForceRemove the values and sub-keys of others
    // survive.
    const LONG rc =
        RegCreateKeyExW(parent, entry.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return FromRegistry(rc);
    HRESULT hr = entry.defaultValue ? FromRegistry(SetValue(key, *entry.defaultValue)) : S_OK;
    if (SUCCEEDED(hr))
        hr = RegisterBody(key, entry);
    // Reached on failure too. The handle has to stay open until here because the child keys are
    // created relative to it.
    RegCloseKey(key);
    return hr;
}

HRESULT RegisterBody(HKEY key, const KeyEntry& body)
{
    for (const ValueEntry& value : body.values)
        if (const HRESULT hr = FromRegistry(SetValue(key, value)); FAILED(hr))
            return hr;
    for (const KeyEntry& child : body.keys)
        if (const HRESULT hr = RegisterKey(key, child); FAILED(hr))
            return hr;
    return S_OK;
}

HRESULT UnregisterBody(HKEY key, const KeyEntry& body);

HRESULT UnregisterKey(HKEY parent, const KeyEntry& entry)
{
    // The tree goes in one call, so the script's entries below this key are not visited.
    if (entry.flag == KeyEntry::Flag::Delete || entry.flag == KeyEntry::Flag::ForceRemove) {
        const LONG rc = RegDeleteTreeW(parent, entry.name.c_str());
        return rc == ERROR_FILE_NOT_FOUND ? S_OK : FromRegistry(rc);
    }
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(parent, entry.name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (rc != ERROR_SUCCESS)
        return FromRegistry(rc);
    HRESULT hr = UnregisterBody(key, entry);
    DWORD subKeys = 0;
    // Counted after the script's own children are gone, so whatever remains is not the script's to
    // remove. If Shared held Mine and Theirs and only Mine was named, subKeys is 1 and Shared
    // stays. RegDeleteKeyW would fail on such a key.
    if (SUCCEEDED(hr) && entry.flag == KeyEntry::Flag::None)
        hr = FromRegistry(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr));
    // Closed before the deletion below, since a deleted key lingers until its last handle is
    // closed.
    RegCloseKey(key);
    if (FAILED(hr) || entry.flag == KeyEntry::Flag::NoRemove || subKeys > 0)
        return hr; // a key still holding others' sub-keys stays
    rc = RegDeleteKeyW(parent, entry.name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : FromRegistry(rc);
}

HRESULT UnregisterBody(HKEY key, const KeyEntry& body)
{
    for (const KeyEntry& child : body.keys)
        if (const HRESULT hr = UnregisterKey(key, child); FAILED(hr))
            return hr;
    // A key that is removed takes its values along; a kept one loses the
    // values the script names.
    if (body.flag == KeyEntry::Flag::None && !body.name.empty())
        return S_OK;
    // Only roots and NoRemove keys get this far; UnregisterKey() deals with Delete and ForceRemove
    // keys before it would call this function.
    for (const ValueEntry& value : body.values) {
        const LONG rc = RegDeleteValueW(key, value.name.empty() ? nullptr : value.name.c_str());
        // A value already gone counts as removed, so unregistering twice succeeds.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            return FromRegistry(rc);
    }
    return S_OK;
}

} // namespace

namespace Com {

void Registrar::AddReplacement(const std::wstring& name, const std::wstring& value) { m_replacements[Upper(name)] = value; }

HRESULT Registrar::Register(const std::wstring& script) const { return Run(script, true); }

HRESULT Registrar::Unregister(const std::wstring& script) const { return Run(script, false); }

HRESULT Registrar::Run(const std::wstring& script, bool registering) const
{
    return ExceptionBoundary([&]() -> HRESULT {
        std::vector<RootEntry> roots;
        try {
            // The Tokenizer lives only for this expression and the tokens own their text, so
            // nothing in the tree refers back to the script.
            roots = Parser(Tokenizer(script, m_replacements).All()).Script();
        } catch (const ParseError& error) {
            LOG4CXX_WARN(RegistrarLog(), "Run(): script line " << error.line << ": " << error.reason << "; nothing written");
            return DISP_E_EXCEPTION;
        } catch (const UnknownReplacement& unknown) {
            LOG4CXX_WARN(RegistrarLog(), "Run(): no replacement for %" << Win32::ToUtf8(unknown.name)
                                                                  << "%; nothing written");
            return E_INVALIDARG;
        }
        // Roots are handled in script order, and those after a failing one are not touched.
        for (const RootEntry& root : roots) {
            const HRESULT hr = registering ? RegisterBody(root.root, root.body) : UnregisterBody(root.root, root.body);
            if (FAILED(hr)) {
                LOG4CXX_WARN(RegistrarLog(), "Run(): " << (registering ? "registration" : "unregistration")
                                                 << " failed, hr = 0x" << std::hex << static_cast<DWORD>(hr));
                return hr;
            }
        }
        return S_OK;
    });
}

// Returns an empty string when no module holds the address or its path cannot be read.
std::wstring ModulePathOf(const void* address)
{
    HMODULE module = Win32::ModuleFromAddress(address);
    if (!module)
        return {};
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer size means the path was cut off, so the buffer doubles,
        // from 260 to 520 and so on, and the call is repeated.
        if (length < path.size())
            return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

HRESULT UpdateRegistryFromScript(const std::wstring& script, bool registering, const void* addressInModule)
{
    return ExceptionBoundary([&]() -> HRESULT {
        const std::wstring module = ModulePathOf(addressInModule);
        // Stops before the script runs, as %MODULE% would otherwise put an empty path into the
        // registry.
        if (module.empty())
            return E_UNEXPECTED;
        Registrar registrar;
        registrar.AddReplacement(L"MODULE", module);
        return registering ? registrar.Register(script) : registrar.Unregister(script);
    });
}

} // namespace Com
