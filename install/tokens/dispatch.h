// The handlers bound to their tokens: the one table that xcute runs them
// from. Start-up points the machine at it.
#pragma once

#include "core/machine.h"

namespace qv {

extern const HandlerTable kHandlers;

}  // namespace qv
