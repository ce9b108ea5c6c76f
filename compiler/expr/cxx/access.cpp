// The code being compiled has the rights of a few classes: the one that it is a member of, and those that name it or
// that class as a friend. A member is accessible when it is public as seen from the class that names it, or when the
// rights of one of those classes reach it.
#include "compiler/expr/cxx/access.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/templates/template_state.h"

#include <algorithm>

namespace qz {

AccessState access_state;

namespace {

const StateRegion access_state_region{access_state};

TypeRecord* enclosing_class(const TypeRecord* class_type)
{
    return class_type->tag && class_type->tag->is_class_member() ? class_type->tag->owner : nullptr;
}

SymbolRecord* current_function()
{
    return access_state.friend_context ? access_state.friend_context : function_body.function;
}

// Whether `test` holds for a class that names the current function as a friend.
template <class Test>
bool any_grantor_of_function(Test test)
{
    const SymbolRecord* function = current_function();
    for (const FriendFunction* record = function ? access_state.friend_functions : nullptr; record;
         record = record->next)
        if (record->function->name == function->name && same_template_entity(record->function, function))
            for (const FriendEntry* entry = record->grantors; entry; entry = entry->next)
                if (test(entry->type))
                    return true;
    return false;
}

bool is_friend_class(const TypeRecord* candidate, const TypeRecord* grantor)
{
    for (const FriendEntry* entry = grantor->class_info ? grantor->class_info->friends : nullptr; entry;
         entry = entry->next)
        if (class_is_instance_of(candidate, entry->type))
            return true;
    return false;
}

// The access that `member` has as a member of `class_type`.
Access effective_access(const SymbolRecord* member, TypeRecord* class_type)
{
    if (class_type == member->owner)
        return member->access;
    for (const AccessEntry* entry = class_type->class_info->using_members; entry; entry = entry->next)
        if (entry->member && entry->member->name == member->name &&
            is_base_or_same_class(member->owner, entry->member->owner))
            return entry->access;

    Access best = Access::none;
    for (const ClassBaseNode* node = class_type->bases(); node && best != Access::public_access; node = node->next) {
        if (node->is_added_by_layout() || !node->base->is_class() || !is_base_or_same_class(member->owner, node->base))
            continue;
        Access inherited = effective_access(member, node->base);
        if (inherited < Access::protected_access)
            continue;
        // A friend sees through the access of the derivation itself.
        bool sees_through = node->is_public() || current_scope_is_friend(class_type);
        best = std::max(best, sees_through ? inherited : std::min(inherited, node->access));
    }
    return best;
}

// The question whether one member, named in one class, may be used.
class AccessQuestion {
public:
    AccessQuestion(TypeRecord* naming_class, SymbolRecord* member)
        : member_{member}, owner_{member->owner}, naming_{naming_class && naming_class->is_class() &&
                                                                  is_base_or_same_class(owner_, naming_class)
                                                              ? naming_class
                                                              : nullptr},
          access_{naming_ ? effective_access(member, naming_) : member->access}
    {
    }

    bool is_allowed() const
    {
        if (access_ == Access::public_access)
            return true;
        for (TypeRecord* inside : {symbol_table.current_class, class_being_defined()})
            if (inside && (has_rights(inside) || has_rights_as_friend(inside) || is_type_of_enclosing_class(inside)))
                return true;
        return current_scope_is_friend(owner_) ||
               (naming_ && access_ != Access::none && current_scope_is_friend(naming_)) ||
               any_grantor_of_function([this](TypeRecord* grantor) { return has_rights(grantor); });
    }

private:
    bool has_rights(TypeRecord* class_type) const
    {
        if (class_type == owner_)
            return true;
        if (!class_type->is_class() || !is_base_or_same_class(owner_, class_type) ||
            effective_access(member_, class_type) == Access::none)
            return false;
        // A derived class reaches a protected member of an object only through its own type.
        bool belongs_to_object = member_->kind == SymbolKind::member && !member_->is_static_member() &&
                                 !member_->is_constructor() && !member_->is_destructor();
        return !naming_ || is_base_or_same_class(class_type, naming_) ||
               (!belongs_to_object && is_base_or_same_class(naming_, class_type));
    }

    bool has_rights_as_friend(const TypeRecord* class_type) const
    {
        for (const FriendEntry* entry = class_type->class_info ? class_type->class_info->grantors : nullptr; entry;
             entry = entry->next)
            if (has_rights(entry->type))
                return true;
        return false;
    }

    // A nested class may name the types of the classes around it, and itself.
    bool is_type_of_enclosing_class(TypeRecord* class_type) const
    {
        if (!member_->is_tag() && !member_->is_typedef())
            return false;
        for (; class_type; class_type = enclosing_class(class_type))
            if (class_type == member_->type || has_rights(class_type))
                return true;
        return false;
    }

    SymbolRecord* member_;
    TypeRecord* owner_;
    TypeRecord* naming_;
    Access access_;
};

void add_friend_entry(FriendEntry*& list, TypeRecord* type)
{
    list = new_saved<FriendEntry>(list, type, lexer.current_line, static_cast<uint16_t>(lexer.current_file_id));
}

} // namespace

TypeRecord* naming_class_of(const SymbolRecord* member, TypeRecord* qualifier)
{
    if (qualifier || !member->owner)
        return qualifier;
    TypeRecord* around = symbol_table.current_class;
    while (around && !is_base_or_same_class(member->owner, around))
        around = enclosing_class(around);
    return around;
}

bool is_member_accessible(TypeRecord* naming_class, SymbolRecord* member)
{
    if (!member->owner || member->access == Access::none || member->has(MemberFlag::compiler_generated))
        return true;
    if (member->access == Access::public_access && (!naming_class || naming_class == member->owner))
        return true;
    return AccessQuestion{naming_class, member}.is_allowed();
}

bool check_member_access(TypeRecord* naming_class, SymbolRecord* member)
{
    if (in_evaluator() || is_member_accessible(naming_class, member))
        return true;
    if (member->is_destructor()) {
        report_error(Message::destructor_not_accessible, class_name_text(member->owner));
        return false;
    }
    if (!access_state.defer_failures) {
        report_error_symbol(Message::not_accessible, member);
        return false;
    }
    std::vector<SymbolRecord*>& deferred = access_state.deferred;
    if (std::find(deferred.begin(), deferred.end(), member) == deferred.end())
        deferred.push_back(member);
    return true;
}

bool current_scope_is_friend(TypeRecord* class_type)
{
    if (symbol_table.current_class && is_friend_class(symbol_table.current_class, class_type))
        return true;
    for (const TypeRecord* open = class_being_defined(); open; open = enclosing_class(open))
        if (is_friend_class(open, class_type))
            return true;
    return any_grantor_of_function(
        [&](const TypeRecord* grantor) { return class_is_instance_of(class_type, grantor); });
}

void add_friend_function(SymbolRecord* function, TypeRecord* grantor)
{
    FriendFunction* record = access_state.friend_functions;
    while (record && record->function != function)
        record = record->next;
    if (!record)
        record = access_state.friend_functions = new_saved<FriendFunction>(access_state.friend_functions, function);
    add_friend_entry(record->grantors, grantor);
}

void add_friend_class(TypeRecord* friend_class, TypeRecord* grantor)
{
    add_friend_entry(grantor->class_info->friends, friend_class);
    if (friend_class->class_info)
        add_friend_entry(friend_class->class_info->grantors, grantor);
}

} // namespace qz
