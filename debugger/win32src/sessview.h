// The debugging session as the processes, threads, handlers and evaluators below it use it: the session implements
// this view, and they reach nothing else of it.
#pragma once

#include "debugger/win32src/dbkintf.h"

#include <cstdint>

namespace qz::dbk {

class SessionView {
public:
    // ---- processes and threads

    // ---- handlers, breakpoints and evaluation

protected:
    ~SessionView() = default;
};

} // namespace qz::dbk
