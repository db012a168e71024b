#pragma once
// Registry seeding and listing for the add-in's tests.

#include "platform/win32/registry.h"

#include <string>
#include <vector>

namespace AddinTest {

void SetDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value);
void SetString(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value);
void SetBytes(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type, const std::string& bytes);
void MakeKey(HKEY root, const std::wstring& key);
bool KeyExists(HKEY root, const std::wstring& key);
void DeleteKey(HKEY root, const std::wstring& key);

// Every value below key as "sub\key|name|type|hex bytes" (the key itself
// as "."), in enumeration order, sub-keys after the values of their parent;
// sorted when asked.
std::vector<std::string> Listing(HKEY root, const std::wstring& key, bool sorted = true);
// Keys below key, relative, "a", "a\b", ...
std::vector<std::string> KeyListing(HKEY root, const std::wstring& key);

std::string DwordBytes(DWORD value);
// A REG_SZ's bytes, its NUL included.
std::string StringBytes(const std::wstring& text);
// One line of Listing.
std::string Line(const std::string& path, const std::string& name, DWORD type, const std::string& bytes);
std::string DwordLine(const std::string& path, const std::string& name, DWORD value);
std::string StringLine(const std::string& path, const std::string& name, const std::wstring& text);

} // namespace AddinTest
