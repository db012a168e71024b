/*
 * Throws a heap-allocated exception, which the catcher frees with Delete.
 */
#include "platform/mfc/resource_exception.h"

void AfxThrowResourceException() { throw new CResourceException; }
