// Hot keys: this process's registrations, and the per-user table in
// "hotkeys" under <root>/run/ that keeps a combination to one process.

#include "platform/ui/hotkeys.h"

#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/run_table.h"
#include "platform/ui/styles.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <vector>

namespace Ui::Detail {
namespace {

// One granted combination, held by this process. The modifiers are stored with MOD_NOREPEAT
// already removed, so matching against the keys held down is a plain equality test. threadId
// receives WM_HOTKEY when window is null, and then also tells apart equal ids of different
// threads.
struct Registration {
    HWND window;
    int id;
    UINT modifiers;   // without MOD_NOREPEAT
    UINT virtualKey;
    DWORD threadId;
};

std::mutex g_mutex;
std::vector<Registration> g_registrations;   // guarded by g_mutex

// Signal 0 sends nothing and only asks whether the process exists; EPERM means it exists but may
// not be signalled. Zero and negative ids are refused first because kill would take them as
// process groups.
bool Alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Claims or releases a combination in the per-user table. Returns false
// (claiming) when another live process holds it.
bool ClaimShared(UINT modifiers, UINT vk, bool claim)
{
    const long self = static_cast<long>(GetCurrentProcessId());
    bool taken = false;
    // Each edit rebuilds the table from the lines worth keeping, so entries of ended processes
    // disappear on any claim or release, whichever combination it concerns.
    const bool ok = EditRunTable("hotkeys", [&](std::vector<std::string>& lines) {
        std::vector<std::string> kept;
        bool mine = false;
        for (const std::string& line : lines) {
            long pid = 0;
            unsigned m = 0, k = 0;
            char tail = 0;
            // Exactly three conversions means three numbers and nothing after them: "4120 6 82" is
            // process 4120 holding Ctrl+Shift+R (2 + 4, and 'R' is 82), while a trailing character
            // makes it four and drops the line.
            if (std::sscanf(line.c_str(), "%ld %u %u%c", &pid, &m, &k, &tail) != 3 || !Alive(pid) || k > 0xFF)
                continue;   // damaged or left behind by an ended process
            if (m == modifiers && k == vk) {
                if (pid != self) {
                    taken = true;
                } else {
                    // A claim keeps this process's own line, and a release drops it by skipping
                    // the push below.
                    mine = true;
                    if (!claim)
                        continue;
                }
            }
            kept.push_back(line);
        }
        // The line is added only if nobody has it, so claiming twice from one process leaves a
        // single line.
        if (claim && !taken && !mine)
            kept.push_back(std::to_string(self) + " " + std::to_string(modifiers) + " " + std::to_string(vk));
        lines.swap(kept);
        return true;
    });
    // A failed table edit counts as a refusal, so no combination is granted without its line.
    return ok && !taken;
}

// The caller holds g_mutex and has already erased r from g_registrations; otherwise the scan would
// find r itself and the table line and the grab would stay.
void Release(const Registration& r)
{
    bool stillUsed = false;
    for (const Registration& other : g_registrations)
        stillUsed = stillUsed || (other.modifiers == r.modifiers && other.virtualKey == r.virtualKey);
    if (!stillUsed) {
        ClaimShared(r.modifiers, r.virtualKey, false);
        if (Ui::Backend* backend = Ui::CurrentBackend())
            backend->UngrabHotKey(r.modifiers, r.virtualKey);
    }
}

template <class Pred>
void ReleaseWhere(Pred pred)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Matches are moved out of the list first and released afterwards, because Release scans
    // g_registrations to decide whether a combination is still in use.
    std::vector<Registration> gone;
    for (auto it = g_registrations.begin(); it != g_registrations.end();) {
        if (pred(*it)) {
            gone.push_back(*it);
            it = g_registrations.erase(it);
        } else {
            ++it;
        }
    }
    for (const Registration& r : gone)
        Release(r);
}

} // namespace

void ForgetHotKeysAfterFork()
{
    // The parent's registrations stay the parent's (the shared table keeps them).
    g_registrations.clear();
}

void ReleaseHotKeysOfWindow(HWND window)
{
    ReleaseWhere([&](const Registration& r) { return r.window == window; });
}

void ReleaseHotKeysOfThread(DWORD threadId)
{
    // Only registrations without a window belong to the thread here; those with one go through
    // ReleaseHotKeysOfWindow.
    ReleaseWhere([&](const Registration& r) { return !r.window && r.threadId == threadId; });
}

// Returns true when a registration matched, and the key press is then not passed on as a key
// message. The match is copied under g_mutex and posted after the lock is dropped. For
// Ctrl+Shift+R lParam is 0x00520006: modifiers in the low word, key in the high one.
bool DeliverHotKey(UINT modifiers, UINT virtualKey)
{
    Registration found{};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        bool any = false;
        for (const Registration& r : g_registrations)
            if (r.modifiers == modifiers && r.virtualKey == virtualKey) {
                found = r;
                any = true;
                break;
            }
        if (!any)
            return false;
    }
    const LPARAM lParam = MAKELPARAM(static_cast<WORD>(modifiers), static_cast<WORD>(virtualKey));
    if (found.window)
        PostMessage(found.window, WM_HOTKEY, static_cast<WPARAM>(found.id), lParam);
    else
        PostThreadMessage(found.threadId, WM_HOTKEY, static_cast<WPARAM>(found.id), lParam);
    return true;
}

} // namespace Ui::Detail

using namespace Ui::Detail;

BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey)
{
    // MOD_NOREPEAT is accepted but not part of the identity, so a combination with it collides
    // with the same one without it.
    const UINT mods = modifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN);
    if ((modifiers & ~(MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN | MOD_NOREPEAT)) || virtualKey == 0 ||
        virtualKey > 0xFE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (window) {
        if (!IsWindow(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return FALSE;
        }
    }
    // Held to the end, so that no other thread can take the combination between the search and the
    // push.
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it) {
        if (it->modifiers == mods && it->virtualKey == virtualKey) {
            SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return FALSE;
        }
    }
    Ui::Backend* backend = Ui::CurrentBackend();
    // The backend's grab comes first and the table is not asked if it fails. If the table refuses,
    // the grab is given back. Without a backend the table alone decides.
    if ((backend && !backend->GrabHotKey(mods, virtualKey)) || !ClaimShared(mods, virtualKey, true)) {
        if (backend)
            backend->UngrabHotKey(mods, virtualKey);
        SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
        return FALSE;
    }
    // The same window and id take the new combination.
    for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it) {
        // This runs only after the new claim succeeded, so a refused call leaves the old
        // combination working. Ids without a window are separate for each thread, hence the thread
        // check.
        if (it->window == window && it->id == id && (window || it->threadId == GetCurrentThreadId())) {
            const Registration old = *it;
            g_registrations.erase(it);
            Release(old);
            break;
        }
    }
    g_registrations.push_back(Registration{window, id, mods, virtualKey, GetCurrentThreadId()});
    return TRUE;
}

BOOL UnregisterHotKey(HWND window, int id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it) {
        if (it->window == window && it->id == id && (window || it->threadId == GetCurrentThreadId())) {
            // Copied because erase destroys the element, and Release must run after it is gone
            // from the list.
            const Registration old = *it;
            g_registrations.erase(it);
            Release(old);
            return TRUE;
        }
    }
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
}
