// The variables that say in what situation the compiler runs. Each client of the library has its own: a compile that
// an evaluation interrupts finds them as it left them.
#include "compiler/core/base/compilation.h"

#include "compiler/core/base/evaluator.h"
#include "compiler/core/base/host.h"
#include "compiler/core/base/kibitz.h"
#include "compiler/core/base/unit_services.h"
#include "platform/fault_guard.h"

namespace qz {

CompilerState compiler_state = CompilerState::idle;
CompileMode compile_mode = CompileMode::compile;
CompilePhase compile_phase = CompilePhase::no_source;
bool cplusplus_mode = false;
const char* FILENAME = nullptr;

// The compile driver sets the state itself after a reset, so it outlives the unit.
const StateRegion compiler_state_region{compiler_state, StateRegion::Lifetime::context};
const StateRegion compile_phase_region{compile_phase};
const StateRegion cplusplus_mode_region{cplusplus_mode};

bool jump_in_progress = false;
const char* stack_limit = nullptr;

Host* host = nullptr;
EvaluatorServices* evaluator = nullptr;
KibitzRecord kibitz;
CompileTime compile_time;

void leave_compilation(RecoveryCode code)
{
    jump_in_progress = true;
    platform::forget_frames_from(__builtin_frame_address(0));
    throw Recovery{code};
}

} // namespace qz
