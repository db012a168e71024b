/*
 * Gives the module its single shared position, which starts out unset.
 */
#include "plugin/dialog_position.h"

DialogPosition LastDialogPosition;
