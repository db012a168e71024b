// Start-up and shut-down, counted by token.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include <mutex>
#include <set>

namespace Gdiplus {
namespace {

// Hands out start-up tokens and keeps the live ones in a set behind one mutex; the library counts
// as started while that set is not empty. Each successful start-up takes the next number from 1
// up, so two start-ups need both tokens shut down.
struct Tokens {
    std::mutex mutex;
    std::set<ULONG_PTR> live;
    ULONG_PTR next = 1;
};

Tokens& TheTokens()
{
    // Never freed, so calls made while static objects are destroyed still find the mutex.
    static auto* tokens = new Tokens;
    return *tokens;
}

} // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output)
{
    if (!token || !input)
        return InvalidParameter;
    if (input->GdiplusVersion != 1 && input->GdiplusVersion != 2)
        return UnsupportedGdiplusVersion;
    if (input->SuppressBackgroundThread && !output)
        return InvalidParameter;
    if (output)
        *output = GdiplusStartupOutput{};
    Tokens& tokens = TheTokens();
    std::lock_guard<std::mutex> lock(tokens.mutex);
    *token = tokens.next++;
    tokens.live.insert(*token);
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token)
{
    Tokens& tokens = TheTokens();
    std::lock_guard<std::mutex> lock(tokens.mutex);
    tokens.live.erase(token);
}

namespace Detail {

bool Started()
{
    Tokens& tokens = TheTokens();
    std::lock_guard<std::mutex> lock(tokens.mutex);
    return !tokens.live.empty();
}

} // namespace Detail
} // namespace Gdiplus
