#pragma once
// The state of the dialog the calling thread is creating (internal): made
// before CreateWindowEx, taken by the dialog's first message.

#include "platform/ui/dialogs/dialog_state.h"

namespace Ui::Dialogs {

void SetPending(std::shared_ptr<DialogState> state);
std::shared_ptr<DialogState> TakePending();
bool HasPending();

} // namespace Ui::Dialogs
