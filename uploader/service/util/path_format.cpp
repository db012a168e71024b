/*
 * Edits and takes apart paths as plain text, mostly without touching the disk. The name functions
 * build on each other: GetFileName cuts off the folders, SplitFileName divides what is left at its
 * last dot, and the extension getters use that. The functions for refused characters share one
 * set, loaded from the string table.
 */
#include "uploader/service/util/path_format.h"

#include "platform/win32/shell_paths.h"
#include "platform/win32/types.h"
#include "uploader/service/util/utility_strings.h"

#include <cwchar>

namespace QVXUtl {

void QuotePath(CString& text)
{
    if (text.IsEmpty()) {
        text = L"\"\"";
        return;
    }
    if (text[0] != L'"')
        text.Insert(0, L'"');
    // The length test keeps a lone quotation mark from counting as both the opening and the
    // closing one: it becomes two.
    if (!(text.GetLength() > 1 && text[text.GetLength() - 1] == L'"'))
        text += L'"';
}

void AddExtension(CString& path, LPCWSTR extension)
{
    if (!extension)
        return;
    CString dotted(extension);
    // An empty extension turns into a single ".", so "a" becomes "a.".
    if (dotted.IsEmpty() || dotted[0] != L'.')
        dotted.Insert(0, L'.');
    if (path.GetLength() >= dotted.GetLength() && path.Right(dotted.GetLength()).CompareNoCase(dotted) == 0)
        return;
    path += dotted;
}

int CleanupFileName(CString& name, LPCWSTR folder)
{
    // The buffer holds MAX_PATH characters including the closing zero, so 259 is the longest name
    // that fits.
    if (name.IsEmpty() || name.GetLength() >= MAX_PATH)
        return PCS_FATAL;
    wchar_t buffer[MAX_PATH] = {};
    std::wmemcpy(buffer, name.GetString(), static_cast<std::size_t>(name.GetLength()));
    const int flags = PathCleanupSpec(folder, buffer);
    if (flags & (PCS_REPLACEDCHAR | PCS_REMOVEDCHAR | PCS_TRUNCATED))
        name = buffer;
    return flags;
}

CString GetFileName(const CString& path)
{
    // The later of the two separators wins, so mixed paths work: "C:\a/b.txt" gives "b.txt".
    const int slash = path.FindOneOf(L"/\\") < 0 ? -1 : std::max(path.ReverseFind(L'/'), path.ReverseFind(L'\\'));
    return slash < 0 ? path : path.Mid(slash + 1);
}

bool SplitFileName(const CString& path, CString* base, CString* extension)
{
    // Looking for the dot in the name alone keeps "/dir.d/file" from being split inside its
    // folder. A leading dot does count: ".cfg" has an empty base and the extension "cfg".
    const CString name = GetFileName(path);
    const int dot = name.ReverseFind(L'.');
    if (dot < 0) {
        if (base)
            *base = name;
        if (extension)
            extension->Empty();
        return false;
    }
    if (base)
        *base = name.Left(dot);
    if (extension)
        *extension = name.Mid(dot + 1);
    return true;
}

CString GetFileExtension(const CString& path)
{
    CString extension;
    SplitFileName(path, nullptr, &extension);
    return extension;
}

CString GetFileExtensionLower(const CString& path)
{
    CString extension = GetFileExtension(path);
    extension.MakeLower();
    return extension;
}

bool SplitAtChar(const CString& text, CString& left, CString& right, wchar_t ch)
{
    // Both results are emptied before text is read, so neither may be the same object as text.
    left.Empty();
    right.Empty();
    const int at = text.Find(ch);
    if (at < 0) {
        left = text;
        return false;
    }
    left = text.Left(at);
    right = text.Mid(at + 1);
    return true;
}

bool StartsWith(const CString& text, const CString& prefix)
{
    return text.GetLength() >= prefix.GetLength() && text.Left(prefix.GetLength()) == prefix;
}

bool EndsWith(const CString& text, const CString& suffix)
{
    return text.GetLength() >= suffix.GetLength() && text.Right(suffix.GetLength()) == suffix;
}

bool EndsWithBackslash(const CString& text)
{
    return EndsWith(text, L"/") || EndsWith(text, L"\\");
}

CString GetInvalidFileNameChars(bool forPath)
{
    // The strings have to be registered before LoadString can find them.
    RegisterUtilityStrings();
    CString set;
    set.LoadString(forPath ? IDS_INVALID_PATH_CHARS : IDS_INVALID_FILE_NAME_CHARS);
    return set;
}

void ReplaceInvalidFileNameChars(CString& name, bool forPath, wchar_t replacement)
{
    const CString invalid = GetInvalidFileNameChars(forPath);
    for (int i = 0; i < invalid.GetLength(); ++i) {
        if (replacement != 0)
            name.Replace(invalid[i], replacement);
        else
            name.Remove(invalid[i]);
    }
}

bool HasNoInvalidFileNameChars(const CString& text, bool forPath)
{
    const CString invalid = GetInvalidFileNameChars(forPath);
    // With an empty set nothing is refused.
    return invalid.IsEmpty() || text.FindOneOf(invalid) < 0;
}

} // namespace QVXUtl
