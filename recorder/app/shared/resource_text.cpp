/*
 * Wraps the string class's own resource lookup in one call.
 */
#include "recorder/app/shared/resource_text.h"

CString LoadResourceText(UINT id)
{
    CString text;
    text.LoadString(id);
    return text;
}
