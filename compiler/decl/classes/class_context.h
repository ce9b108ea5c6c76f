// The state of the class whose members are being declared, by its body or by the instantiation of a template.
#pragma once

#include "compiler/core/base/header_roots.h"
#include "compiler/decl/classes/record_layout.h"
#include "compiler/decl/parse/declaration_state.h"

#include <vector>

namespace qz {

enum class ClassSection : uint8_t { ordinary, published, automated };

// A new member function, and the base functions of that name that it may turn out to hide.
struct HidingCandidate {
    SymbolRecord* function;
    SymbolRecord* base_overloads;
};

struct ClassContext {
    TypeRecord* class_type = nullptr; // its `class_info` has the members, bases, traits and model so far
    // The innermost class whose base list has been read; while that list is read, the enclosing class.
    TypeRecord* lookup_class = nullptr;
    NameRecord* class_name = nullptr; // as its body spells it: for an instance the template's name
    Access current_access = Access::none;
    ClassSection section = ClassSection::ordinary;

    SymbolRecord* last_member = nullptr;
    uint32_t unnamed_count = 0; // of unnamed member types

    RecordLayout layout;
    uint32_t base_size = 0; // where the class's own members begin

    bool ctor_declared = false;
    bool copy_ctor_declared = false;
    bool copy_assign_declared = false;
    bool dtor_declared = false;
    bool has_const_or_ref_member = false;
    bool abstract_use_pending = false; // was a parameter or result by value, so it must not become abstract
    bool inherits_pure = false;
    bool has_properties = false;

    std::vector<SymbolRecord*> friend_bodies; // friends defined in the body
    std::vector<SymbolRecord*> friends_with_defaults;
    std::vector<HidingCandidate> hiding_candidates;
    std::vector<SymbolRecord*> used_names; // -A: found by lookup in the body, so no member may take the name

    ClassInfo& info() const { return *class_type->class_info; }
};

struct ClassState {
    ClassContext context;
    int depth = 0; // how many class bodies are open
    uint32_t local_class_count = 0;

    void visit_roots(RootVisitor& visit)
    {
        visit.require(depth == 0);
        visit.values(local_class_count);
    }
};

extern ClassState class_state;

inline ClassContext& class_context()
{
    return class_state.context;
}
inline bool in_class_body()
{
    return class_state.depth != 0;
}

// Null outside class bodies.
inline TypeRecord* class_being_defined()
{
    return class_state.context.class_type;
}

inline bool in_own_class_body(const SymbolRecord* member)
{
    return member->owner && member->owner == class_being_defined();
}

// Makes a class the one being defined for as long as this object lives. `scope`, which the caller has opened, becomes
// the class's scope.
class ClassDefinition {
public:
    ClassDefinition(TypeRecord* class_type, ScopeRecord* scope);

private:
    ScopedValue<ClassContext> outer_context_;
    ScopedValue<int> outer_depth_;
};

// Sets the open class bodies aside, for a function body or an instance that is compiled in the middle of one.
class OutsideClassBodies {
    ScopedValue<ClassContext> context_{class_state.context, {}};
    ScopedValue<int> depth_{class_state.depth, 0};
};

// The class of the member being compiled, or the class being defined, if it is `base` or derives from it; else null.
TypeRecord* context_class_derived_from(TypeRecord* base);

// Called for what a lookup finds in a class body.
void note_name_used_in_class(SymbolRecord* symbol);

// A parameter or result of this type is declared. An abstract class is reported; the class being defined is noted.
void check_value_type_not_abstract(TypeRecord* type);

} // namespace qz
