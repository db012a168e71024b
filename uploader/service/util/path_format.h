#pragma once
// Small operations on file names and display text: quoting, extensions,
// name parts, prefix and suffix tests, cleaning up names and invalid
// characters. Comparisons are exact unless a function says otherwise. Paths
// use "/", and "\" reads as "/".

#include "platform/win32/cstring.h"

namespace QVXUtl {

// A quotation mark in front unless the text begins with one, and at the end
// unless the text (then longer than one character) ends with one; an empty
// text becomes "".
void QuotePath(CString& text);
// Appends the extension (a "." put in front when it has none) unless the
// path already ends with it, ignoring case; nothing for a null extension.
void AddExtension(CString& path, LPCWSTR extension);
// Cleans the name for the folder (PathCleanupSpec) and keeps the result when
// characters were replaced, removed or the name cut. The PCS_* flags, or
// PCS_FATAL for a missing name or one of 260 characters or more.
int CleanupFileName(CString& name, LPCWSTR folder);
// The text after the last "/" (the whole path without one).
CString GetFileName(const CString& path);
// Of the file name: base before its last ".", extension after it (true);
// without a ".", the whole name as base and an empty extension (false).
bool SplitFileName(const CString& path, CString* base, CString* extension);
CString GetFileExtension(const CString& path);
CString GetFileExtensionLower(const CString& path);
// Both emptied first; left and right of the first ch (true), or the whole
// text as left (false).
bool SplitAtChar(const CString& text, CString& left, CString& right, wchar_t ch);
bool StartsWith(const CString& text, const CString& prefix);
bool EndsWith(const CString& text, const CString& suffix);
// Ends with the separator ("/", or a "\" of a path built the Windows way).
bool EndsWithBackslash(const CString& text);
// The characters refused in a path, or in a file name.
CString GetInvalidFileNameChars(bool forPath);
// Replaces each refused character by replacement, or removes them all when
// replacement is 0.
void ReplaceInvalidFileNameChars(CString& name, bool forPath, wchar_t replacement);
bool HasNoInvalidFileNameChars(const CString& text, bool forPath);

} // namespace QVXUtl
