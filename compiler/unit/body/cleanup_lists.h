// The objects that are still to be destroyed. A cleanup list is a stack, so walking it from the head visits objects
// in the reverse order of their construction, and a mark is simply the head at some earlier moment. Each function has
// one list, and the unit has one for its static objects, beside the list of initializations that run at start-up.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/base/source_position.h"

#include <cstdint>
#include <vector>

namespace qz {

struct CleanupNode {
    CleanupNode* next;
    TypeRecord* class_type;
    SymbolRecord* object; // of that class, or an array of it; null once the cleanup has been withdrawn
    SymbolRecord* guard;  // if there is one, the object is destroyed only when it is not 0
};

// The list of temporaries and automatic objects, and that of static objects.
CleanupNode*& current_cleanup_list();
CleanupNode*& exit_cleanup_list();

// Checks that the object can be destroyed, and asks for its destructor's body.
void push_destructor_cleanup(CleanupNode*& list, SymbolRecord* object, SymbolRecord* guard = nullptr);

// Both do nothing while a default argument is parsed, and the first nothing for a type without a destructor.
void register_temporary_destructor(SymbolRecord* temporary);
void unregister_object_cleanup(const SymbolRecord* object);

// All that a new class temporary needs: its cleanup, and the marker that tells the unwinder of it once `construction`
// has run. Returns the tree to use in place of `construction`; a constructed temporary stays one.
ExprNode* track_temporary(SymbolRecord* temporary, ExprNode* construction);

// Destroys an object or array, given as an lvalue.
ExprNode* make_destruction(ExprNode* object);

// The destructions of the nodes from `first` up to `stop`, folded and marked but not lowered; null when there are none.
ExprNode* build_destructor_calls(CleanupNode* first, CleanupNode* stop);
void emit_destructor_calls(CleanupNode* first, CleanupNode* stop);

// Takes the nodes above `mark` off the current list.
void free_cleanup_nodes(CleanupNode* mark);

// `tree` (which may be null) followed by the destructions of all that was pushed since `mark`, which is then taken off
// the list. The value is that of `tree`.
ExprNode* append_cleanup_calls(CleanupNode* mark, ExprNode* tree);

// Sorts the temporaries pushed since `mark` into the order in which `tree` builds them, which for arguments is not
// the order in which they were parsed.
void order_argument_cleanups(CleanupNode* mark, const ExprNode* tree);

// Everything that follows the parsing of an automatic variable's initializer. `initialization` is an unfinished tree
// that stores into the variable, or null. It is emitted (or, in a body being expanded inline, collected), the
// temporaries pushed since `mark` are destroyed unless the variable refers to one, and the variable gets its cleanup.
void emit_local_initialization(SymbolRecord* variable, ExprNode* initialization, CleanupNode* mark,
                               SourcePosition position = {});

// The same as one unfinished tree, or null, for a variable that is declared in a condition.
ExprNode* build_local_initialization(SymbolRecord* variable, ExprNode* initialization, CleanupNode* mark);

// The same for one piece of a brace initializer, which builds the part of the variable that begins at `offset`.
// emit_local_initialization(variable, nullptr, ...) follows the last piece.
void emit_element_initialization(SymbolRecord* variable, uint32_t offset, ExprNode* initialization, CleanupNode* mark);

// Gives the by-value class parameters of the current function their cleanups; the second form only to those given,
// which are in the order of the parameter list.
void register_parameter_destructors();
void register_parameter_destructors(std::vector<SymbolRecord*> parameters);

// Queues an unfinished tree (or none) to run at start-up, and takes the temporaries pushed since `mark` off the list.
// The entries of one variable share `guard`, if it has one, and the last is followed by commit_static_init_entry.
void add_static_init_entry(SymbolRecord* guard, CleanupNode* mark, ExprNode* initialization);
void commit_static_init_entry();

// An object that code builds is destroyed through the run-time library's exit list, where it registers once it is
// built. The first returns that registration as an unfinished statement (null when the object cannot be destroyed);
// the second has the start-up code make it after the last entry queued. Where there is no entry, or the output is a
// library, whose objects must die before it is unloaded, both push the object onto the exit-cleanup list with `guard`.
ExprNode* make_exit_registration(SymbolRecord* object, SymbolRecord* guard);
void register_destruction_at_startup(SymbolRecord* object, SymbolRecord* guard);

} // namespace qz
