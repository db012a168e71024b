/*
 * Builds and splits path strings, turning "\" into "/" first so that later steps look for one
 * separator. The functions that edit a path in place return whether the result fits MAX_PATH, but
 * they complete the edit either way. The others return or fill in strings without a length check.
 */
#include "foundation/util/path_utils.h"

namespace QVXUtl {
namespace {

// MAX_PATH counts the terminating null, so at most 259 characters fit.
bool FitsMaxPath(const CString& path) { return path.GetLength() < MAX_PATH; }

bool EndsWithSeparator(const CString& path) { return !path.IsEmpty() && path[path.GetLength() - 1] == L'/'; }

} // namespace

CString NormalizeSeparators(const CString& path)
{
    CString result = path;
    result.Replace(L'\\', L'/');
    return result;
}

bool AddTrailingBackslash(CString& path)
{
    path = NormalizeSeparators(path);
    if (!EndsWithSeparator(path))
        path += L'/';
    return FitsMaxPath(path);
}

bool RemoveTrailingBackslash(CString& path)
{
    // Normalising first lets a final "\" be removed too. The path "/" becomes empty.
    path = NormalizeSeparators(path);
    if (EndsWithSeparator(path))
        path.Delete(path.GetLength() - 1);
    return FitsMaxPath(path);
}

bool AppendPathComponent(CString& path, const CString& name)
{
    CString component = NormalizeSeparators(name);
    component.TrimLeft(L'/');
    // Its result is ignored because only the length with the component added counts.
    AddTrailingBackslash(path);
    path += component;
    return FitsMaxPath(path);
}

CString JoinPathComponent(CString path, const CString& name)
{
    AppendPathComponent(path, name);
    return path;
}

CString CombinePath(const CString& folder, const CString& name)
{
    CString path = folder;
    // For the folder "/" this leaves an empty string, and the "/" added below gives "/b" rather
    // than "//b".
    RemoveTrailingBackslash(path);
    return path + L"/" + NormalizeSeparators(name);
}

CString BuildFilePath(const CString& folder, const CString& name, const CString& extension)
{
    return CombinePath(folder, name) + L"." + NormalizeSeparators(extension);
}

void SplitPath(const CString& path, CString* folder, CString* name)
{
    const CString normal = NormalizeSeparators(path);
    // Without a separator slash is -1, so Left(0) is empty and Mid(0) is the whole path.
    const int slash = normal.ReverseFind(L'/');
    if (folder)
        *folder = normal.Left(slash + 1);
    if (name)
        *name = normal.Mid(slash + 1);
}

CString GetFolderOfPath(const CString& path)
{
    CString folder;
    SplitPath(path, &folder, nullptr);
    return folder;
}

CString GetParentFolder(const CString& path)
{
    CString current = NormalizeSeparators(path);
    current.TrimRight();
    // "/a/b/  " is trimmed to "/a/b/", whose last "/" ends it; the next pass works on "/a/b" and
    // returns "/a".
    for (;;) {
        const int slash = current.ReverseFind(L'/');
        if (slash < 0)
            return current;
        const bool endedWithSeparator = slash == current.GetLength() - 1;
        CString parent = slash == 0 ? CString(L"/") : current.Left(slash);
        // The test for "/" also ends the loop: the root is its own parent and would come round
        // forever.
        if (!endedWithSeparator || parent == L"/")
            return parent;
        parent.TrimRight();
        current = parent;
    }
}

void ChangeFileExtension(CString& path, const CString& extension)
{
    CString folder, name;
    SplitPath(path, &folder, &name);
    // Only the name is searched, so the dot in "/a.b/c" is not taken for an extension.
    const int dot = name.ReverseFind(L'.');
    path = folder + name;
    // "b.txt" is cut to "b.", while "b." has nothing after its dot and stays whole. A name without
    // a dot gets one below, so a dot precedes the extension in each case.
    if (dot >= 0 && name.Find(L'.') < name.GetLength() - 1)
        path = folder + name.Left(dot + 1);
    if (path.IsEmpty() || path[path.GetLength() - 1] != L'.')
        path += L'.';
    path += NormalizeSeparators(extension);
}

} // namespace QVXUtl
