// Registered window messages: one number per name (any case) for every
// process of the user, kept in "registered-messages" under <root>/run/.

#include "platform/ui/registered_messages.h"

#include "platform/ui/messages.h"
#include "platform/ui/run_table.h"
#include "platform/ui/styles.h"
#include "platform/win32/errors.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"

#include <cstdlib>
#include <cwctype>
#include <map>
#include <mutex>
#include <set>

namespace {

// Lowers the case character by character, which makes names differing only in case one key. The
// name must not be null.
std::wstring Folded(LPCWSTR name)
{
    std::wstring folded;
    for (const wchar_t* p = name; *p; ++p)
        folded += static_cast<wchar_t>(std::towlower(*p));
    return folded;
}

// A line is "<number> <name in UTF-8>"; anything else is dropped.
bool Parse(const std::string& line, UINT* number, std::string* name)
{
    const std::size_t space = line.find(' ');
    // Turns away a line with no space, nothing before it or nothing after it.
    if (space == std::string::npos || space == 0 || space + 1 >= line.size())
        return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(line.c_str(), &end, 10);
    // The number has to run right up to the space, so "49152x name" is dropped. Neither output is
    // touched on failure.
    if (end != line.c_str() + space || value < WM_REGISTERED_FIRST || value > WM_REGISTERED_LAST)
        return false;
    *number = static_cast<UINT>(value);
    *name = line.substr(space + 1);
    return true;
}

// The numbers this process already knows, by folded name. They hold only for the root they were
// read under.
struct Cache {
    std::mutex mutex;
    std::string root;
    std::map<std::wstring, UINT> numbers;
};

Cache& TheCache()
{
    static auto* cache = new Cache;
    return *cache;
}

} // namespace

// Answers from the cache if it can. Otherwise it edits the shared table, where the name either has
// a number already or is given a new one.
UINT RegisterWindowMessage(LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::wstring key = Folded(name);
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const std::string root = Win32::Root().string();
    // Another root has another table, so the numbers known so far no longer apply.
    if (cache.root != root) {
        cache.root = root;
        cache.numbers.clear();
    }
    auto it = cache.numbers.find(key);
    if (it != cache.numbers.end())
        return it->second;
    const std::string utf8 = Win32::ToUtf8(key);
    UINT result = 0;
    bool full = false;
    // The callback returns true when it has changed the lines, by dropping some or adding one.
    const bool ok = Ui::Detail::EditRunTable("registered-messages", [&](std::vector<std::string>& lines) {
        std::vector<std::string> kept;
        std::set<UINT> used;
        std::set<std::string> names;
        bool dropped = false;
        for (const std::string& line : lines) {
            UINT number;
            std::string text;
            // When two lines share a number or a name, the first one stands.
            if (!Parse(line, &number, &text) || used.count(number) || names.count(text)) {
                dropped = true;
                continue;
            }
            used.insert(number);
            names.insert(text);
            kept.push_back(line);
            if (text == utf8)
                result = number;
        }
        lines.swap(kept);
        if (result)
            return dropped;
        // One above the highest number in use: after 49152 and 49154 comes 49155. The gap at 49153
        // is filled only once the top of the range is taken.
        UINT next = used.empty() ? WM_REGISTERED_FIRST : *used.rbegin() + 1;
        if (next > WM_REGISTERED_LAST) {
            // Past the end: look for a gap.
            next = 0;
            for (UINT n = WM_REGISTERED_FIRST; n <= WM_REGISTERED_LAST; ++n)
                if (!used.count(n)) {
                    next = n;
                    break;
                }
        }
        if (!next) {
            full = true;
            return dropped;
        }
        result = next;
        lines.push_back(std::to_string(next) + " " + utf8);
        return true;
    });
    // Only a full table counts as a used up quota; any other failure is reported as access denied.
    if (!ok || !result) {
        SetLastError(full ? ERROR_NOT_ENOUGH_QUOTA : ERROR_ACCESS_DENIED);
        return 0;
    }
    cache.numbers[key] = result;
    return result;
}
