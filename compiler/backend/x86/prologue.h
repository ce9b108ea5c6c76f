// The code at the two ends of a function.
#pragma once

#include "compiler/backend/registers/registers.h"

namespace qz::backend {

// Brings each parameter from where it arrives to where it lives. `live` are the candidates that the body reads first.
void move_parameters_home(CandidateSet live);

// Settles the size of the frame and the registers to save; the body has been generated.
void complete_frame();

void gen_epilogue();
void gen_prologue();

// The calls with which the constructor or destructor of a Pascal-family class begins and ends.
void gen_class_entry_hook();
void gen_class_exit_hook();

} // namespace qz::backend
