// The process's clipboard, text only.

#include "platform/ui/clipboard.h"

#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "platform/win32/thread.h"

#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>

namespace {

// One instance serves all threads, and its fields are read and written under the mutex. Whether it
// is open is told by openThread and not by openWindow, because OpenClipboard() accepts a null
// window. The text is the one stored form; the two blocks are copies made from it on request.
struct Clipboard {
    std::mutex mutex;
    DWORD openThread = 0;       // 0: closed
    HWND openWindow = nullptr;
    HWND owner = nullptr;
    std::optional<std::wstring> text;
    // Reset on opening and set by EmptyClipboard() and SetClipboardData(); CloseClipboard() tells
    // the backend only when it is set.
    bool changed = false;
    HGLOBAL unicodeBlock = nullptr;   // handed out by GetClipboardData, owned here
    HGLOBAL utf8Block = nullptr;
};

Clipboard& TheClipboard()
{
    // Never deleted, so the mutex stays usable while static objects are being destroyed.
    static auto* clipboard = new Clipboard;
    return *clipboard;
}

bool IsOpenHere(const Clipboard& c) { return c.openThread == GetCurrentThreadId(); }

// Call with the mutex held. Handles given out by GetClipboardData() end here, so a caller must not
// keep one past the next EmptyClipboard() or SetClipboardData().
void FreeBlocks(Clipboard& c)
{
    if (c.unicodeBlock)
        GlobalFree(c.unicodeBlock);
    if (c.utf8Block)
        GlobalFree(c.utf8Block);
    c.unicodeBlock = c.utf8Block = nullptr;
}

HGLOBAL MakeBlock(const void* bytes, std::size_t size)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return nullptr;
    void* p = GlobalLock(block);
    if (!p) {
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(p, bytes, size);
    GlobalUnlock(block);
    return block;
}

// The text in a block, up to its NUL or its end.
template <class C>
std::basic_string<C> ReadBlock(HGLOBAL block)
{
    // The block's size bounds the scan, so text without a NUL is read to the end and no further. A
    // partial character at the end is dropped: 10 bytes of 4-byte characters give a count of 2.
    const SIZE_T size = GlobalSize(block);
    const auto* p = static_cast<const C*>(GlobalLock(block));
    if (!p)
        return {};
    const std::size_t count = size / sizeof(C);
    std::size_t n = 0;
    while (n < count && p[n])
        ++n;
    std::basic_string<C> text(p, n);
    GlobalUnlock(block);
    return text;
}

} // namespace

namespace Ui::Detail {
void ClipboardWindowGone(HWND window)
{
    Clipboard& c = TheClipboard();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.owner == window)
        c.owner = nullptr;
    // Only the window is forgotten. The clipboard stays open for its thread, which still has to
    // call CloseClipboard().
    if (c.openWindow == window && c.openThread) {
        c.openWindow = nullptr;
    }
}
} // namespace Ui::Detail

BOOL OpenClipboard(HWND owner)
{
    Clipboard& c = TheClipboard();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Only another thread is refused; the thread that has it open may open it again, and the new
    // window replaces the old.
    if (c.openThread && !IsOpenHere(c)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.openThread = GetCurrentThreadId();
    c.openWindow = owner;
    c.changed = false;
    return TRUE;
}

BOOL CloseClipboard()
{
    std::wstring announce;
    bool changed;
    {
        Clipboard& c = TheClipboard();
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!IsOpenHere(c)) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return FALSE;
        }
        c.openThread = 0;
        c.openWindow = nullptr;
        changed = c.changed;
        // Copied under the lock so that the backend can be called after it is released; a backend
        // that came back into these functions would otherwise block on the mutex. An emptied
        // clipboard is announced as an empty string.
        announce = c.text.value_or(L"");
    }
    if (changed)
        if (Ui::Backend* backend = Ui::CurrentBackend())
            backend->ClipboardChanged(announce);
    return TRUE;
}

BOOL EmptyClipboard()
{
    Clipboard& c = TheClipboard();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!IsOpenHere(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    FreeBlocks(c);
    c.text.reset();
    // Ownership comes from emptying, not from opening or setting data. The owner is the window
    // given to OpenClipboard(), and null if none was given.
    c.owner = c.openWindow;
    c.changed = true;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data)
{
    Clipboard& c = TheClipboard();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!IsOpenHere(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    // On this and the earlier failure the block is left alone and still belongs to the caller.
    if ((format != CF_UNICODETEXT && format != CF_TEXT) || !data || !GlobalSize(data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // CF_TEXT is read as UTF-8, so both formats end up as the same wide text.
    const std::wstring text =
        format == CF_UNICODETEXT ? ReadBlock<wchar_t>(data) : Win32::WideFromUtf8(ReadBlock<char>(data));
    // The cached blocks hold the previous text, and GetClipboardData() would go on returning them
    // if they stayed.
    FreeBlocks(c);
    c.text = text;
    c.changed = true;
    // The block is the clipboard's now.
    GlobalFree(data);
    return data;
}

HANDLE GetClipboardData(UINT format)
{
    Clipboard& c = TheClipboard();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!IsOpenHere(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (!c.text || (format != CF_UNICODETEXT && format != CF_TEXT))
        return nullptr;
    if (format == CF_UNICODETEXT) {
        // Made on first request and kept, so repeated calls give the same handle, which the caller
        // must not free. The extra character is the terminator: "ab" with a 4-byte wchar_t takes
        // 12 bytes. If allocation fails the field stays null and the next call tries again.
        if (!c.unicodeBlock)
            c.unicodeBlock = MakeBlock(c.text->c_str(), (c.text->size() + 1) * sizeof(wchar_t));
        return c.unicodeBlock;
    }
    if (!c.utf8Block) {
        const std::string utf8 = Win32::ToUtf8(*c.text);
        c.utf8Block = MakeBlock(utf8.c_str(), utf8.size() + 1);
    }
    return c.utf8Block;
}

// Works without opening the clipboard, unlike GetClipboardData().
BOOL IsClipboardFormatAvailable(UINT format)
{
    Clipboard& c = TheClipboard();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.text && (format == CF_UNICODETEXT || format == CF_TEXT);
}

int CountClipboardFormats()
{
    Clipboard& c = TheClipboard();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Both formats are derived from the one text, so either both are available or neither.
    return c.text ? 2 : 0;
}

HWND GetClipboardOwner()
{
    Clipboard& c = TheClipboard();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.owner;
}

HWND GetOpenClipboardWindow()
{
    Clipboard& c = TheClipboard();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Null has two meanings here: the clipboard is closed, or it was opened without a window or
    // has since lost it.
    return c.openThread ? c.openWindow : nullptr;
}
