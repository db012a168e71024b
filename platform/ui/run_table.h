#pragma once
// The run tables of the window layer live in platform/win32.

#include "platform/win32/run_table.h"

namespace Ui::Detail {

using Win32::EditRunTable;
using Win32::OpenOwnRunFile;

} // namespace Ui::Detail
