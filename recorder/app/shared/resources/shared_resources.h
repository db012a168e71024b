#pragma once
// The pictures of the shared controls, embedded by each module that shows
// them (shared_resources.cmake).

#include "platform/win32/types.h"

enum : UINT {
    IDB_VOLUME_DOWN = 20044,   // the small speaker, 24 x 24
    IDB_VOLUME_UP = 20045,     // the large speaker, 24 x 24
};
