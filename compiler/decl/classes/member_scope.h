// Looks at the program as a member, a friend or a namespace member sees it, away from the place of its declaration.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstddef>

namespace qz {

struct SavedMemberScope {
    ScopeRecord* scope;
    ScopeRecord* member_context_scope;
    TypeRecord* current_class;
    ScopeRecord* namespace_scope;
    size_t binding_mark;
    bool options_pushed;
};

// Makes the symbol's namespace, class, template parameters and options current, and the file scope the current scope.
SavedMemberScope enter_member_scope(SymbolRecord* symbol);
void leave_member_scope(const SavedMemberScope& saved);

// While this object lives, names are also looked up in the class and the namespace. Either may be null.
class QualifierContext {
public:
    QualifierContext(TypeRecord* class_type, ScopeRecord* namespace_scope);
    explicit QualifierContext(const SymbolRecord* symbol); // those that it is a member of
    QualifierContext(const QualifierContext&) = delete;
    ~QualifierContext();

private:
    ScopeRecord* member_context_scope_;
    TypeRecord* current_class_;
    ScopeRecord* namespace_scope_;
};

} // namespace qz
