#pragma once
// The message-box responder hook (internal).

#include "platform/ui/test_api.h"

#include <functional>

namespace Ui::Detail {

// Set by Ui::Test::MessageBoxResponder; empty when none. Returns the answer,
// or 0 to leave the box open.
using MessageBoxHandler = std::function<int(const Ui::Test::MessageBoxCall&)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
MessageBoxHandler CurrentMessageBoxHandler();
// Records the final answer of a box for the responder.
void MessageBoxAnswered(const Ui::Test::MessageBoxCall& call);

} // namespace Ui::Detail
