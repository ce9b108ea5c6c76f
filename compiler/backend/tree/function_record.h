// What the passes of the back end share about the function that is being compiled.
#pragma once

#include "compiler/backend/tree/statement.h"

#include <vector>

namespace qz::backend {

// The constructors and destructors of Pascal-family classes call into the run-time library on entry and on exit.
enum class ReturnKind : uint8_t { ordinary, class_constructor, class_destructor };

enum class FrameFlag : uint8_t {
    frame_pointer = 0x01,
    restore_from_frame = 0x04, // ESP may be anywhere at the exit, so saved registers cannot be popped
    persistent_labels = 0x08,
};
QZ_FLAGS(FrameFlag);
using FrameFlags = Flags<FrameFlag>;

struct ParameterRecord {
    Leaf* leaf = nullptr;
    Register arrives_in = Register::none;
    int32_t stack_offset = 0; // from EBP, when it arrives in no register
    int32_t stack_size = 4;
    bool arrives_as_double = false; // a float of a function without a prototype
};

// A frame variable that may get a register.
struct RegisterCandidate {
    Leaf* leaf = nullptr;
    int32_t weight = 0; // its uses, each counted by how often it is likely to run
    int32_t uses = 0;   // the weight before the ranking, which takes it from those that stay in memory
    CandidateSet interference = 0;
    RegisterNeed need; // of all the code during which it is live
};

// A store that nothing reads, which the optimizer took out: from where it stood, the variable's frame slot may miss
// its value. Inside a loop that is from where the outermost loop stands. One that a jump back may reach code in front
// of leaves the slot in doubt everywhere.
struct DroppedStore {
    const Leaf* variable = nullptr;
    SourcePosition position; // of the store, or of the loop around it
    bool may_come_round = false;
};

struct FunctionRecord {
    Leaf* leaf = nullptr; // its type tells the calling protocol
    Leaf* this_leaf = nullptr;
    ReturnKind return_kind = ReturnKind::ordinary;
    bool no_parameter_list = false;
    bool has_inline_assembler = false;
    bool has_volatile_access = false;
    SourcePosition start_position;
    SourcePosition end_position;

    std::vector<Leaf*> locals; // parameters, variables and temporaries, as they were declared
    std::vector<Leaf*> argument_temporaries;
    std::vector<RegisterCandidate> candidates; // every local, once the tree is optimized
    CandidateSet written_candidates = 0;       // those that a statement of the body may write
    CandidateSet read_candidates = 0;          // those that a statement of the body reads
    std::vector<DroppedStore> dropped_stores;  // in the order of a backward walk: the last first
    std::vector<ScopeMark*> scope_marks;
    std::vector<LabelRecord*> persistent_labels;

    // The frame, as the code generator lays it out.
    std::vector<ParameterRecord> parameters;
    bool parameters_laid_out = false;
    bool esp_frame = false;
    FrameFlags frame_flags;
    RegisterMask parameter_registers;
    RegisterMask saved_registers;
    int32_t frame_counter = 0; // the lowest offset taken so far
    int32_t parameter_area_end = 8;
    int32_t frame_size = 0; // negative
    int32_t saved_register_area = 0;
};

extern FunctionRecord current_function;

} // namespace qz::backend
