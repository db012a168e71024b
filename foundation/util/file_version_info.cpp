/*
 * Reads a file's version resource into memory and answers queries from that copy. Load must
 * succeed first; an empty m_block marks the unloaded state, in which the getters return an empty
 * string or false.
 */
#include "foundation/util/file_version_info.h"

#include <cstring>

namespace QVXUtl {

bool CFileVersionInfo::Load(const CString& filePath)
{
    // Old data goes first, so a failed Load never leaves the previous file's values behind.
    Free();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(filePath, &handle);
    if (size == 0)
        return false;
    m_block.assign(size, 0);
    void* translation = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(filePath, handle, size, m_block.data()) ||
        !VerQueryValueW(m_block.data(), L"\\VarFileInfo\\Translation", &translation, &length) ||
        length < 2 * sizeof(WORD)) {
        // The block already has its full size here and must be emptied, or the getters would take
        // it for loaded.
        Free();
        return false;
    }
    WORD pair[2];
    std::memcpy(pair, translation, sizeof pair);
    // The first word goes into the high half to match the %08lx of the query: 0x0409 and 0x04B0
    // give "040904b0".
    m_translation = static_cast<DWORD>(pair[0]) << 16 | pair[1];
    return true;
}

void CFileVersionInfo::Free()
{
    m_block.clear();
    m_block.shrink_to_fit();
    m_translation = 0;
}

CString CFileVersionInfo::GetStringValue(const CString& name, DWORD translation) const
{
    if (m_block.empty())
        return CString();
    CString query;
    // A translation of 0 selects the one Load found.
    query.Format(L"\\StringFileInfo\\%08lx\\%s", translation ? translation : m_translation, name.GetString());
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_block.data(), query, &value, &length) || !value)
        return CString();
    return CString(static_cast<const wchar_t*>(value));
}

bool CFileVersionInfo::GetFixedFileInfo(VS_FIXEDFILEINFO& info) const
{
    if (m_block.empty())
        return false;
    void* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_block.data(), L"\\", &fixed, &length) || length < sizeof info)
        return false;
    // The pointer leads into m_block, so a copy is handed out that outlives Free.
    std::memcpy(&info, fixed, sizeof info);
    return true;
}

CString CFileVersionInfo::GetFileVersionString() const
{
    VS_FIXEDFILEINFO info;
    if (!GetFixedFileInfo(info))
        return CString();
    CString text;
    text.Format(L"%u.%u.%u.%u", HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS),
                HIWORD(info.dwFileVersionLS), LOWORD(info.dwFileVersionLS));
    return text;
}

} // namespace QVXUtl
