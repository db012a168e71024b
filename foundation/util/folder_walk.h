#pragma once
// Helpers of the folder walks (folder_size.cpp, folder_copy.cpp).

#include "foundation/util/folder_size.h"

#include "platform/win32/cstring.h"

namespace QVXUtl::Walk {

inline bool IsDots(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// folder + "/" (unless it ends with one) + name.
inline CString ChildPath(const CString& folder, const wchar_t* name)
{
    CString path = folder;
    if (path.IsEmpty() || path[path.GetLength() - 1] != L'/')
        path += L'/';
    return path + name;
}

// Asks the filter, when there is one, whether the entry takes part.
inline bool Included(PathFilterCallback filter, const CString& path, int isFolder, DWORD_PTR context)
{
    int include = 1;
    if (filter)
        filter(path.GetString(), isFolder, context, &include);
    return include != 0;
}

} // namespace QVXUtl::Walk
