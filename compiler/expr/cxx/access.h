// Access control: whether the code being compiled may use a member, and the friendships that widen what it may use.
#pragma once

#include "compiler/core/base/header_roots.h"
#include "compiler/decl/symbols/symbol.h"

#include <vector>

namespace qz {

// A function and the classes that name it as a friend.
struct FriendFunction {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::friend_list;

    FriendFunction* next = nullptr;
    SymbolRecord* function = nullptr;
    FriendEntry* grantors = nullptr;

    void visit_pointers(PointerVisitor& visit) { visit(next, function, grantors); }
};

struct AccessState {
    FriendFunction* friend_functions = nullptr; // newest first

    // If set, the function whose friendships count in place of those of the function being compiled.
    SymbolRecord* friend_context = nullptr;

    // While a declaration's own scope is not yet known, failures are collected here to be checked again.
    bool defer_failures = false;
    std::vector<SymbolRecord*> deferred;

    void visit_roots(RootVisitor& visit) { visit(friend_functions); }
};

extern AccessState access_state;

// The qualifier if there is one, else the innermost class around the code being compiled that has the member.
TypeRecord* naming_class_of(const SymbolRecord* member, TypeRecord* qualifier);

// `naming_class` is the class in which the member was looked up, or null.
bool is_member_accessible(TypeRecord* naming_class, SymbolRecord* member);

// The same, but a failure is reported or deferred; a deferred one counts as success. The evaluator may use anything.
bool check_member_access(TypeRecord* naming_class, SymbolRecord* member);

// Whether the function or class being compiled is a friend of the class.
bool current_scope_is_friend(TypeRecord* class_type);

void add_friend_function(SymbolRecord* function, TypeRecord* grantor);
void add_friend_class(TypeRecord* friend_class, TypeRecord* grantor);

} // namespace qz
