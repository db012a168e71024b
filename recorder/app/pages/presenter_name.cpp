/*
 * Keeps one name for the whole process behind a mutex. The setter cuts the text before it takes
 * the lock and then stores it; the getter returns a copy made under the same lock.
 */
#include "recorder/app/pages/presenter_name.h"

#include "platform/win32/text.h"

#include <mutex>

namespace {

std::mutex g_lock;
CString& Name()
{
    static CString name;
    return name;
}

// The longest prefix of at most limit UTF-16 units.
CString CutToUtf16Units(const CString& text, int limit)
{
    int units = 0;
    int length = 0;
    for (; length < text.GetLength(); ++length) {
        // A character above 0xFFFF counts two units, so after 49 units it is left out whole.
        const int size = static_cast<unsigned>(text[length]) > 0xFFFF ? 2 : 1;
        if (units + size > limit)
            break;
        units += size;
    }
    return text.Left(length);
}

} // namespace

CString GetPresenterName()
{
    std::lock_guard lock(g_lock);
    return Name();
}

void SetPresenterName(const CString& name)
{
    const CString cut = CutToUtf16Units(name, kPresenterNameLimit);
    std::lock_guard lock(g_lock);
    Name() = cut;
}
