// The module's own translation unit; its entry points come from the core.
#include "platform/outside/qvxrec3/qvxrec3.h"
