/*
 * Gives each thread its own current message and framework thread object.
 */
#include "platform/mfc/afx_state.h"

namespace Afx {

MSG& CurrentMessage()
{
    thread_local MSG current{};
    return current;
}

CWinThread*& CurrentThread()
{
    thread_local CWinThread* thread = nullptr;
    return thread;
}

} // namespace Afx
