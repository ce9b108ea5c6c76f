// Ctrl-C removes the files that are being written and ends the program with exit code 255.
#pragma once

#include "platform/files.h"

namespace qz {

void install_interrupt_handler();

platform::FileHandle create_interruptible_file(std::string_view name);
void note_file_complete(platform::FileHandle file);

} // namespace qz
