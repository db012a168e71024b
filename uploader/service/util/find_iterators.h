#pragma once
// Searches of one folder, and depth-first searches below one folder.

#include "platform/win32/cstring.h"
#include "platform/win32/file_api.h"

#include <vector>

// One search in one folder; owns its search handle.
class CFindFileIterator {
public:
    // Starts a search of folder + pattern; without a match there is no
    // current entry.
    CFindFileIterator(CString folder, const CString& pattern);
    virtual ~CFindFileIterator();
    CFindFileIterator(const CFindFileIterator&) = delete;
    CFindFileIterator& operator=(const CFindFileIterator&) = delete;

    // Starts a new search (an open one is closed first).
    void Open(CString folder, const CString& pattern);
    bool IsValid() const;
    // Moves to the next entry; at the end the search is closed.
    CFindFileIterator& operator++();
    CFindFileIterator& operator++(int);
    void Close();

    // The folder with its trailing "/".
    CString GetFolder() const { return m_folder; }
    CString GetFileName() const;
    CString GetFilePath() const;
    const WIN32_FIND_DATAW& GetFindData() const { return m_data; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW m_data{};
    CString m_folder;
};

// Depth-first: each sub-folder's entries come right after the sub-folder's
// place in its parent (the sub-folder entry itself is not presented). A
// sub-folder is entered when its name matches the pattern; folder links are
// not followed.
class CRecursiveFindFileIterator {
public:
    CRecursiveFindFileIterator(CString folder, const CString& pattern);
    virtual ~CRecursiveFindFileIterator();
    CRecursiveFindFileIterator(const CRecursiveFindFileIterator&) = delete;
    CRecursiveFindFileIterator& operator=(const CRecursiveFindFileIterator&) = delete;

    bool IsValid() const;
    CRecursiveFindFileIterator& operator++();
    // Of the current search; empty when there is none.
    CString GetFolder() const;
    CString GetFileName() const;
    CString GetFilePath() const;

private:
    CString m_pattern;
    CFindFileIterator* m_current = nullptr;
    std::vector<CFindFileIterator*> m_stack;
};
