/*
 * Wraps FindFirstFileW and FindNextFileW as an iterator over one folder, and builds a depth-first
 * search from several of them. The recursive iterator works on one current search and keeps the
 * unfinished parent searches on a stack, each still standing on the sub-folder that was entered.
 * It owns all of them and deletes each when it is used up or in the destructor.
 */
#include "uploader/service/util/find_iterators.h"

#include "foundation/util/path_utils.h"

#include <cwchar>

namespace {

bool IsDots(const wchar_t* name)
{
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

} // namespace

CFindFileIterator::CFindFileIterator(CString folder, const CString& pattern)
{
    Open(folder, pattern);
}

CFindFileIterator::~CFindFileIterator()
{
    Close();
}

void CFindFileIterator::Open(CString folder, const CString& pattern)
{
    Close();
    // GetFilePath later joins m_folder and the name directly, so the separator has to be there.
    QVXUtl::AddTrailingBackslash(folder);
    m_folder = folder;
    m_handle = FindFirstFileW(folder + pattern, &m_data);
}

bool CFindFileIterator::IsValid() const
{
    return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr;
}

CFindFileIterator& CFindFileIterator::operator++()
{
    if (IsValid() && !FindNextFileW(m_handle, &m_data))
        Close();
    return *this;
}

CFindFileIterator& CFindFileIterator::operator++(int)
{
    // Returns the iterator after the step, not a copy from before it, because an iterator owns its
    // handle and cannot be copied.
    return ++*this;
}

void CFindFileIterator::Close()
{
    if (IsValid())
        FindClose(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

CString CFindFileIterator::GetFileName() const
{
    return CString(m_data.cFileName);
}

CString CFindFileIterator::GetFilePath() const
{
    return m_folder + m_data.cFileName;
}

CRecursiveFindFileIterator::CRecursiveFindFileIterator(CString folder, const CString& pattern)
    : m_pattern(pattern), m_current(new CFindFileIterator(folder, pattern))
{
}

CRecursiveFindFileIterator::~CRecursiveFindFileIterator()
{
    delete m_current;
    for (CFindFileIterator* iterator : m_stack)
        delete iterator;
}

bool CRecursiveFindFileIterator::IsValid() const
{
    return m_current && m_current->IsValid();
}

CRecursiveFindFileIterator& CRecursiveFindFileIterator::operator++()
{
    if (!m_current)
        return *this;
    ++*m_current;
    for (;;) {
        // Each used-up search gives way to its parent. The parent still stands on the sub-folder
        // just finished, so it must be advanced, or the same sub-folder would be entered again.
        while (!m_current->IsValid() && !m_stack.empty()) {
            delete m_current;
            m_current = m_stack.back();
            m_stack.pop_back();
            ++*m_current;
        }
        if (!m_current->IsValid())
            break;
        const WIN32_FIND_DATAW& data = m_current->GetFindData();
        // Files, links and the dot entries are presented as they are. Entering "." or ".." would
        // make the search run in circles.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            || IsDots(data.cFileName))
            break;
        m_stack.push_back(m_current);
        m_current = new CFindFileIterator(m_stack.back()->GetFilePath(), m_pattern);
        // A sub-folder with no matching entry: go on in its parent at once.
        if (m_current->IsValid())
            break;
    }
    return *this;
}

CString CRecursiveFindFileIterator::GetFolder() const
{
    return m_current ? m_current->GetFolder() : CString();
}

CString CRecursiveFindFileIterator::GetFileName() const
{
    return IsValid() ? m_current->GetFileName() : CString();
}

CString CRecursiveFindFileIterator::GetFilePath() const
{
    return IsValid() ? m_current->GetFilePath() : CString();
}
