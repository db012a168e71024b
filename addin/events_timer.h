#pragma once
// Watches every 50 ms whether the keyboard focus lies inside a window and
// tells an optional listener when that changes. Timers are found again from
// the system's callback through one map from timer id to timer.

#include "platform/ui/ui_types.h"

namespace Addin {

class IFocusListener {
public:
    virtual void OnFocusChanged(bool focusInside) = 0;

protected:
    ~IFocusListener() = default;
};

class CEventsTimer {
public:
    CEventsTimer() = default;
    ~CEventsTimer();
    CEventsTimer(const CEventsTimer&) = delete;
    CEventsTimer& operator=(const CEventsTimer&) = delete;

    void Start(HWND window);
    // Kills the running timer, forgets its id and its map entry; a second
    // Stop does nothing.
    void Stop();
    void CheckFocus();
    static void TimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);

    void SetListener(IFocusListener* focusListener) { listener = focusListener; }
    int TimerId() const { return timerId; }
    bool FocusInside() const { return focusInside != 0; }

private:
    int timerId = -1;
    HWND watchedWindow = nullptr;
    IFocusListener* listener = nullptr;
    int focusInside = 1;
};

} // namespace Addin
