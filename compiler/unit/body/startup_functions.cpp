// Initializations that cannot be done by static data are saved as trees while the source is read, and compiled into
// one function at its end. An object that several modules define, such as a static member of a class template, has a
// guard that they share, so that only the first of them builds it.
//
// An object that code builds is destroyed in the reverse order of the completion of its construction, among all that
// the program registers with the run-time library's exit list: once built, it registers a routine of its own there.
// What static data alone builds is destroyed by the exit function, which runs after all of those.
#include "compiler/unit/body/startup_functions.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/base/header_roots.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pragmas/pragma_state.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/saved_tree.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/templates/declarations.h"

#include <string>
#include <vector>

namespace qz {

namespace {

struct StaticInitEntry {
    ExprNode* initialization; // a saved tree, or null
    SymbolRecord* guard;
    bool completes_object = false;
    std::vector<SymbolRecord*> exit_routines; // registered once the entry has run
};

// A function of the unit that destroys one object.
struct ExitRoutine {
    SymbolRecord* function;
    CleanupNode* cleanup;
};

struct StaticObjects {
    std::vector<StaticInitEntry> initializations;
    CleanupNode* exit_cleanups = nullptr;
    std::vector<ExitRoutine> exit_routines; // still to be generated
    int exit_routines_made = 0;

    void visit_roots(RootVisitor& visit)
    {
        visit.require(initializations.empty() && !exit_cleanups && exit_routines.empty());
    }
};

StaticObjects static_objects;
const StateRegion static_objects_region{static_objects};

uint8_t startup_priority()
{
    constexpr uint8_t compiler_priority = 30, library_priority = 31, user_priority = 32;
    switch (pragmas.initialization_group) {
    case InitializationGroup::compiler: return compiler_priority;
    case InitializationGroup::library: return library_priority;
    default: return user_priority;
    }
}

SymbolRecord* new_unit_function(const char* prefix, int number)
{
    using enum SymbolFlag;
    SymbolRecord* function =
        new_symbol(intern_name(prefix + std::to_string(number) + "_"), symbol_table.file_scope, SymbolKind::file_static,
                   runtime_symbols.void_function, compiler_made | address_taken | used | assigned,
                   static_cast<int16_t>(current_segments.code));
    function->language = Language::cxx;
    return function;
}

SymbolRecord* begin_unit_function(const char* prefix, int number)
{
    SymbolRecord* function = new_unit_function(prefix, number);
    begin_generated_function(function);
    return function;
}

// Null when the object cannot be destroyed, which has been reported.
SymbolRecord* new_exit_routine(SymbolRecord* object)
{
    CleanupNode* cleanup = nullptr;
    push_destructor_cleanup(cleanup, object);
    if (!cleanup)
        return nullptr;
    SymbolRecord* function = new_unit_function("_STEXIT", static_objects.exit_routines_made++);
    static_objects.exit_routines.push_back({function, cleanup});
    return function;
}

ExprNode* make_registration_call(SymbolRecord* routine)
{
    return make_helper_call(runtime_symbols.register_exit_routine, make_symbol_address(routine));
}

void generate_exit_routines()
{
    for (const ExitRoutine& routine : std::exchange(static_objects.exit_routines, {})) {
        routine.function->segment = static_cast<int16_t>(current_segments.code);
        begin_generated_function(routine.function);
        emit_destructor_calls(routine.cleanup, nullptr);
        end_generated_function();
    }
}

LabelHandle begin_guarded_block(SymbolRecord* guard)
{
    LabelHandle end = new_label();
    ExprNode* is_set =
        make_expr_node(O_NE, int_type(), make_symbol_leaf(guard, O_ID), make_int_constant(0, guard->type));
    emit_conditional_goto(end, lowering_hooks.lower_tree(is_set), JumpSense::if_true);
    return end;
}

void end_guarded_block(SymbolRecord* guard, LabelHandle end)
{
    {
        SegmentSelection selection{guard->segment};
        codegen_entry_table.define_symbol_label(guard);
        codegen_entry_table.emit_initializer_value(lowering_hooks.lower_tree(make_int_constant(0, guard->type)),
                                                   InitializerTarget::current_segment);
    }
    emit_generated_statement(make_assignment_node(make_symbol_leaf(guard, O_ID), make_int_constant(1, guard->type)));
    emit_label(end);
}

void emit_saved_initialization(const ExprNode* saved)
{
    ExprNode* tree = make_void_expr(discard_expr_value(instantiate_saved_expr(saved)));
    emit_generated_statement(append_cleanup_calls(nullptr, tree));
}

void generate_startup_function(int number)
{
    SymbolRecord* function = begin_unit_function("_STCON", number);
    SymbolRecord* guard = nullptr;
    LabelHandle guarded_end = nullptr;
    for (const StaticInitEntry& entry : std::exchange(static_objects.initializations, {})) {
        if (entry.guard && !guard)
            guarded_end = begin_guarded_block(guard = entry.guard);
        if (entry.initialization)
            emit_saved_initialization(entry.initialization);
        for (SymbolRecord* routine : entry.exit_routines)
            emit_generated_statement(make_void_expr(make_registration_call(routine)));
        if (guard && entry.completes_object)
            end_guarded_block(std::exchange(guard, nullptr), guarded_end);
    }
    if (guard)
        end_guarded_block(guard, guarded_end);
    end_generated_function();
    add_startup_table_entry(startup_priority(), function);
}

void generate_exit_function(int number)
{
    SymbolRecord* function = begin_unit_function("_STDES", number);
    while (CleanupNode* cleanups = std::exchange(static_objects.exit_cleanups, nullptr))
        emit_destructor_calls(cleanups, nullptr);
    end_generated_function();
    add_exit_table_entry(startup_priority(), function);
}

} // namespace

CleanupNode*& exit_cleanup_list()
{
    return static_objects.exit_cleanups;
}

void add_static_init_entry(SymbolRecord* guard, CleanupNode* mark, ExprNode* initialization)
{
    if (initialization && !inlining.precompiling)
        initialization = save_expr_tree(mark, initialization);
    if (!inlining.precompiling)
        static_objects.initializations.push_back({initialization, guard, false, {}});
    free_cleanup_nodes(mark);
}

void commit_static_init_entry()
{
    if (!static_objects.initializations.empty())
        static_objects.initializations.back().completes_object = true;
}

ExprNode* make_exit_registration(SymbolRecord* object, SymbolRecord* guard)
{
    // A library's objects must be gone before it is unloaded, and the process's exit list would outlive it.
    if (CONFIG.is_dll()) {
        push_destructor_cleanup(exit_cleanup_list(), object, guard);
        return nullptr;
    }
    SymbolRecord* routine = new_exit_routine(object);
    return routine ? make_void_expr(make_registration_call(routine)) : nullptr;
}

void register_destruction_at_startup(SymbolRecord* object, SymbolRecord* guard)
{
    if (static_objects.initializations.empty() || CONFIG.is_dll())
        return push_destructor_cleanup(exit_cleanup_list(), object, guard);
    if (SymbolRecord* routine = new_exit_routine(object))
        static_objects.initializations.back().exit_routines.push_back(routine);
}

void generate_startup_and_exit_functions(int number)
{
    if (!static_objects.initializations.empty())
        generate_startup_function(number);
    leave_template_scopes(PendingInstances::generate);
    if (static_objects.exit_cleanups)
        generate_exit_function(number);
    leave_template_scopes(PendingInstances::generate);
    generate_exit_routines();
    leave_template_scopes(PendingInstances::generate);
}

bool static_objects_pending()
{
    return !static_objects.initializations.empty() || static_objects.exit_cleanups ||
           !static_objects.exit_routines.empty();
}

} // namespace qz
