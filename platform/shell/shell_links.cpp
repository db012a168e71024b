/*
 * Implements the link object that keeps a program's path, arguments, folder, description, icon,
 * hot key and show command in memory and stores them as a text file. The setters change fields and
 * mark the object dirty; Load replaces the fields from a file and Save writes them out, and both
 * clear that mark. Texts pass through Escape and Unescape on the way, which keeps each value on
 * one line. COM creates the object through the class table at the end, once RegisterShellLinkClass
 * has run.
 */
#include "platform/shell/shell_links.h"

#include "platform/com/activation.h"
#include "platform/com/memory.h"
#include "platform/com/object.h"
#include "platform/win32/errors.h"
#include "platform/win32/shell_paths.h"
#include "platform/win32/text.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kHeader = "[ShellLink]";

// Works on UTF-8 bytes, which is sound because no byte of a multi-byte character equals a
// backslash or a line break. The backslash must be escaped too, or a path such as C:\new would
// come back with a line break in it.
std::string Escape(const std::wstring& value)
{
    std::string out;
    for (char c : Win32::ToUtf8(value)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Reverses Escape. A backslash before any other character yields that character, and a lone
// backslash at the end of the value is kept as it is.
std::wstring Unescape(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += value[i];
        }
    }
    return Win32::WideFromUtf8(out);
}

// Shared by the text getters. A text too long for the buffer is cut without an error, and the
// result is always terminated; a null buffer or a size below 1 gives E_INVALIDARG.
HRESULT CopyOut(const std::wstring& value, LPWSTR buffer, int cch)
{
    if (!buffer || cch <= 0)
        return E_INVALIDARG;
    // One place is kept for the terminator: with cch 8, at most 7 characters are copied.
    const std::size_t length = std::min<std::size_t>(value.size(), static_cast<std::size_t>(cch - 1));
    std::wmemcpy(buffer, value.c_str(), length);
    buffer[length] = L'\0';
    return S_OK;
}

class ShellLink : public Com::UnknownImpl, public IShellLinkW, public IPersistFile {
public:
    explicit ShellLink(IUnknown* outer) : UnknownImpl(outer) {}

    // IShellLinkW
    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW* findData, DWORD flags) override
    {
        // A copy, so that the short form never replaces the stored path.
        std::wstring path = m_path;
        if ((flags & SLGP_SHORTPATH) && !path.empty()) {
            wchar_t shortPath[4096] = {};
            const DWORD length = GetShortPathNameW(path.c_str(), shortPath, 4096);
            // A length of 0 is a failure, and one of 4096 or more did not fit; in both cases the
            // long path stays.
            if (length > 0 && length < 4096)
                path = shortPath;
        }
        // Filled before the buffer is checked, so the caller gets it even when the call returns
        // E_INVALIDARG. For a target that doesn't exist, the attributes, times and sizes stay zero
        // and only the name is set.
        if (findData) {
            *findData = WIN32_FIND_DATAW{};
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!path.empty() && GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
                findData->dwFileAttributes = data.dwFileAttributes;
                findData->ftCreationTime = data.ftCreationTime;
                findData->ftLastAccessTime = data.ftLastAccessTime;
                findData->ftLastWriteTime = data.ftLastWriteTime;
                findData->nFileSizeHigh = data.nFileSizeHigh;
                findData->nFileSizeLow = data.nFileSizeLow;
            }
            // Both separators count, since a link may hold a Windows path. For /opt/app/app the
            // last slash is at index 8, which leaves app; a path without one is used whole.
            const std::size_t slash = path.find_last_of(L"/\\");
            CopyOut(slash == std::wstring::npos ? path : path.substr(slash + 1), findData->cFileName, MAX_PATH);
        }
        const HRESULT hr = CopyOut(path, file, cch);
        // An empty path is still copied out, so the buffer is valid with S_FALSE as well.
        return FAILED(hr) ? hr : (path.empty() ? S_FALSE : S_OK);
    }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* list) override
    {
        if (list)
            *list = nullptr;
        return E_NOTIMPL;
    }
    // The list is not stored: it is turned into a path at once, so GetIDList has none to give
    // back.
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE list) override
    {
        wchar_t path[MAX_PATH] = {};
        if (!list || !SHGetPathFromIDListW(list, path))
            return E_INVALIDARG;
        return SetPath(path);
    }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR name, int cch) override { return CopyOut(m_description, name, cch); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR name) override { return Set(m_description, name); }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR dir, int cch) override { return CopyOut(m_workingDirectory, dir, cch); }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR dir) override { return Set(m_workingDirectory, dir); }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR args, int cch) override { return CopyOut(m_arguments, args, cch); }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR args) override { return Set(m_arguments, args); }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD* hotkey) override
    {
        if (!hotkey)
            return E_POINTER;
        *hotkey = m_hotkey;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD hotkey) override
    {
        m_hotkey = hotkey;
        m_dirty = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int* showCmd) override
    {
        if (!showCmd)
            return E_POINTER;
        *showCmd = m_showCmd;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int showCmd) override
    {
        m_showCmd = showCmd;
        m_dirty = true;
        return S_OK;
    }
    // The index is written before the text is copied, so it is set even if the buffer is refused.
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR iconPath, int cch, int* icon) override
    {
        if (!icon)
            return E_POINTER;
        *icon = m_iconIndex;
        return CopyOut(m_iconPath, iconPath, cch);
    }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR iconPath, int icon) override
    {
        m_iconIndex = icon;
        return Set(m_iconPath, iconPath);
    }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR, DWORD) override { return S_OK; }
    // Neither searches for the target nor shows a window. Only a link that was never loaded and
    // has no path fails.
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override { return m_loaded || !m_path.empty() ? S_OK : E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR file) override { return Set(m_path, file); }

    // IPersistFile
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override
    {
        if (!classId)
            return E_POINTER;
        *classId = CLSID_ShellLink;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    // The mode is ignored; the file is only read. Errors found up to the header check leave the
    // object as it was.
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR fileName, DWORD) override
    {
        if (!fileName || !*fileName)
            return E_INVALIDARG;
        const std::string path = Win32::FileSystemPath(fileName);
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return HRESULT_FROM_WIN32(Win32::FileErrorFromErrno(errno ? errno : ENOENT, path));
        std::string line;
        // The header may end in a carriage return, so a file with Windows line ends is accepted.
        if (!std::getline(in, line) || (line != kHeader && line != std::string(kHeader) + "\r"))
            return E_FAIL;
        // Everything is reset first, so a key missing from the file gets its default and not the
        // value of an earlier link.
        m_path.clear();
        m_arguments.clear();
        m_workingDirectory.clear();
        m_description.clear();
        m_iconPath.clear();
        m_showCmd = SW_SHOWNORMAL;
        m_hotkey = 0;
        m_iconIndex = 0;
        while (std::getline(in, line)) {
            // Escape writes a value's own carriage returns as \r, so a raw one here belongs to the
            // line end.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The first equals sign divides the line, so Arguments=--a=b gives the value --a=b.
            // Lines without one are skipped.
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string key = line.substr(0, equals);
            const std::string value = line.substr(equals + 1);
            // A key that appears twice takes its last value. Numbers that don't parse become 0,
            // and the hot key keeps only its low 16 bits, so 65537 becomes 1.
            if (key == "Path")
                m_path = Unescape(value);
            else if (key == "Arguments")
                m_arguments = Unescape(value);
            else if (key == "WorkingDirectory")
                m_workingDirectory = Unescape(value);
            else if (key == "Description")
                m_description = Unescape(value);
            else if (key == "IconLocation")
                m_iconPath = Unescape(value);
            else if (key == "ShowCommand")
                m_showCmd = std::atoi(value.c_str());
            else if (key == "Hotkey")
                m_hotkey = static_cast<WORD>(std::strtoul(value.c_str(), nullptr, 10));
            else if (key == "IconIndex")
                m_iconIndex = std::atoi(value.c_str());
        }
        m_file = fileName;
        m_loaded = true;
        m_dirty = false;
        return S_OK;
    }
    // A null or empty name means the current file; without one the call fails with E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR fileName, BOOL remember) override
    {
        const std::wstring target = fileName && *fileName ? std::wstring(fileName) : m_file;
        if (target.empty())
            return E_INVALIDARG;
        // The whole text is built before the file is opened, because opening it empties what was
        // there.
        std::ostringstream text;
        text << kHeader << "\n"
             << "Path=" << Escape(m_path) << "\n"
             << "Arguments=" << Escape(m_arguments) << "\n"
             << "WorkingDirectory=" << Escape(m_workingDirectory) << "\n"
             << "Description=" << Escape(m_description) << "\n"
             << "ShowCommand=" << m_showCmd << "\n"
             << "Hotkey=" << m_hotkey << "\n"
             << "IconLocation=" << Escape(m_iconPath) << "\n"
             << "IconIndex=" << m_iconIndex << "\n";
        const std::string bytes = text.str();
        const std::string path = Win32::FileSystemPath(target);
        // O_CLOEXEC keeps the descriptor from passing to a program started meanwhile; the mode
        // matters only when the file is created.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return HRESULT_FROM_WIN32(Win32::FileErrorFromErrno(errno, path));
        const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        // Saved because close may overwrite errno, and the write's error is the one to report.
        const int writeErrno = errno;
        if (::close(fd) != 0 || !written)
            return HRESULT_FROM_WIN32(Win32::ErrorFromErrno(written ? errno : writeErrno));
        // A copy saved under another name with remember FALSE leaves the current file unchanged.
        if (remember || !fileName)
            m_file = target;
        m_dirty = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return S_OK; }
    // The caller owns the copy and frees it with CoTaskMemFree. The output is nulled first, so it
    // is defined when there is no name or no memory.
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* fileName) override
    {
        if (!fileName)
            return E_POINTER;
        *fileName = nullptr;
        if (m_file.empty())
            return S_FALSE;
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((m_file.size() + 1) * sizeof(wchar_t)));
        if (!copy)
            return E_OUTOFMEMORY;
        std::wmemcpy(copy, m_file.c_str(), m_file.size() + 1);
        *fileName = copy;
        return S_OK;
    }

protected:
    // IPersist has its own entry although IPersistFile derives from it, because a query names one
    // exact interface id. The empty entry ends the table.
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(ShellLink, IShellLinkW),
            COM_INTERFACE_ENTRY(ShellLink, IPersistFile),
            COM_INTERFACE_ENTRY(ShellLink, IPersist),
            {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // Null clears the field. The object counts as dirty even when the new value equals the old
    // one.
    HRESULT Set(std::wstring& field, LPCWSTR value)
    {
        field = value ? value : L"";
        m_dirty = true;
        return S_OK;
    }

    std::wstring m_path;
    std::wstring m_arguments;
    std::wstring m_workingDirectory;
    std::wstring m_description;
    std::wstring m_iconPath;
    // The name Save falls back on; set by Load, and by Save when asked to remember.
    std::wstring m_file;
    int m_showCmd = SW_SHOWNORMAL;
    WORD m_hotkey = 0;
    int m_iconIndex = 0;
    // Never reset, so Resolve succeeds after a load even if the file had no path.
    bool m_loaded = false;
    bool m_dirty = false;
};

constexpr Com::ClassEntry kClasses[] = {COM_CLASS_ENTRY(CLSID_ShellLink, ShellLink), {}};

// The factory function handed to the COM runtime; it looks the class up in kClasses.
HRESULT GetShellLinkClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return Com::GetClassObject(kClasses, clsid, iid, object);
}

} // namespace

namespace Win32 {

void RegisterShellLinkClass()
{
    static std::once_flag once;
    // With call_once, a second thread that arrives during the first call waits until the class is
    // registered.
    std::call_once(once, [] { Com::RegisterBuiltInClass(CLSID_ShellLink, GetShellLinkClassObject); });
}

} // namespace Win32
