#pragma once
// The run tables of the window layer live in platform/win32.

#include "platform/win32/run_table.h"

namespace Ui::Detail {

using Win32::EditRunTable;

} // namespace Ui::Detail
