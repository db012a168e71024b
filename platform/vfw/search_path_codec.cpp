// A module of the screen codec's name for the tests' search path: a program
// that loads the codec from its own folder must never pick it up.

#include "platform/vfw/codec_manager.h"

extern "C" __attribute__((visibility("default"))) LRESULT DriverProc(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM)
{
    return 0;
}
