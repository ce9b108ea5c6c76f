// The program's units in the order in which they start and end, and its main block.
#pragma once

#include "ide/host/window_host.h"

#include <memory>
#include <string>
#include <vector>

namespace ksb {

// Starts the units up to the main block: the platform's, the heap monitor, the IDE packages, the splash and the
// main window's unit. `arguments` is the command line without the program's name.
void InitializeUnits(const std::string& program, const std::vector<std::string>& arguments,
                     std::unique_ptr<ide::host::WindowHost> host);
// The main block: makes the environment options, the editor action lists and the main window, then, with `run`,
// runs the message loop until the application ends.
void ProgramMain(bool run);
// Ends the units in reverse order.
void FinalizeUnits();

} // namespace ksb
