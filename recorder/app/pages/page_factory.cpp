/*
 * Keeps one creation function for each of pages 0 to 2 in atomic slots and makes a page by loading
 * its slot once, so the null test and the call see the same function.
 */
#include "recorder/app/pages/page_factory.h"

#include <array>
#include <atomic>

namespace {

std::array<std::atomic<RecorderPageCreator>, 3>& Creators()
{
    static std::array<std::atomic<RecorderPageCreator>, 3> creators{};
    return creators;
}

} // namespace

void SetRecorderPageCreator(int page, RecorderPageCreator creator)
{
    if (page >= 0 && page < 3)
        Creators()[static_cast<std::size_t>(page)].store(creator);
}

RecorderPageCreator GetRecorderPageCreator(int page)
{
    return page >= 0 && page < 3 ? Creators()[static_cast<std::size_t>(page)].load() : nullptr;
}

RecorderPageViewBase* CreateRecorderPage(int page)
{
    const RecorderPageCreator creator = GetRecorderPageCreator(page);
    return creator ? creator() : nullptr;
}
