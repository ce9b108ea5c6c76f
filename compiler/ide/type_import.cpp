// The types of the debug information made into compiler types as they are first needed: structures with their
// bases and members, functions with their parameters, and where a data member lies in an object.
#include "compiler/ide/evaluator.h"

#include "compiler/core/lex/lexer.h"
#include "compiler/core/target/pseudo_registers.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/allocation.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

TypeRecord* DbEval32::import_debug_type(TypeIndex index)
{
    if (auto found = imported_types_.find(index); found != imported_types_.end())
        return found->second;
    imported_types_[index] = int_type(); // a type that refers to itself ends here
    TypeRecord* type = import_type_uncached(index);
    imported_types_[index] = type;
    return type;
}

TypeRecord* DbEval32::import_type_uncached(TypeIndex index)
{
    if (index == 0)
        return int_type();
    if (!reader_.debug_type_is_record(index)) {
        uint32_t pointer_bits = index & primitive_pointer_bits;
        uint32_t basic = index & ~primitive_pointer_bits & 0xFFF;
        TypeRecord* found = nullptr;
        for (size_t kind = 1; kind < type_kind_count && !found; ++kind) {
            TypeRecord* candidate = basic_type(static_cast<TypeKind>(kind));
            if (candidate && candidate->debug_index == basic && candidate->kind != TypeKind::undefined)
                found = candidate;
        }
        // A C unit's plain `char`, which our C types know as `signed char` alone.
        if (!found && basic == type_state.distinct_char_type->debug_index)
            found = type_state.distinct_char_type;
        if (!found && reader_.debug_type_is_currency(basic))
            found = library_type("Currency", 0);
        if (!found)
            found = basic == 3 ? void_type() : int_type();
        return pointer_bits ? make_pointer_type(found) : found;
    }
    // The types made afresh for a record keep its index, which exporting them gives back; a shared pointer type or
    // the type that a modifier names stays as it was found.
    auto made_for_record = [index](TypeRecord* type) {
        type->debug_index = index;
        return type;
    };
    switch (static_cast<debug_format::Leaf>(reader_.debug_type_leaf(index))) {
    case debug_format::Leaf::modifier: return import_debug_type(reader_.debug_type_modified(index));
    case debug_format::Leaf::pointer: {
        // The mode is the attribute's bits from 5 up: 1 a reference, 2 a pointer to a data member, 3 to a function.
        const uint32_t mode = reader_.debug_type_pointer_mode(index);
        TypeRecord* target = import_debug_type(reader_.debug_type_pointee(index));
        if (mode >= 2) {
            const TypeView view = reader_.debug_type_record(index);
            TypeRecord* owner = import_debug_type(reader_.qualify(view.u32(12)));
            const int form = int(view.u16(10)) - 31;
            if (!owner->is_class())
                return int_type();
            return make_member_pointer_type(target, {}, owner,
                                            form >= 1 && form <= 3 ? static_cast<MemberPointerForm>(form)
                                                                   : MemberPointerForm::single);
        }
        return mode == 1 ? make_reference_type(target) : make_pointer_type(target);
    }
    case debug_format::Leaf::short_string:
        // A short string that names the library's string class is that class, where the program has it.
        if (reader_.debug_name_display(reader_.debug_type_record(index).u32(12)) == "ShortString")
            if (TypeRecord* library = library_class_from_program("ShortString", index))
                return library;
        [[fallthrough]];
    case debug_format::Leaf::open_array:
    case debug_format::Leaf::array: {
        TypeRecord* element = import_debug_type(reader_.debug_type_array_element(index));
        return made_for_record(make_array_type(element, reader_.debug_type_array_count(index)));
    }
    case debug_format::Leaf::class_type:
    case debug_format::Leaf::structure:
    case debug_format::Leaf::union_type: {
        // A unit that only declares the tag takes the members where another unit defines it.
        const TypeIndex definition = reader_.debug_type_definition(index);
        return definition != index ? import_debug_type(definition) : import_struct_type(index);
    }
    case debug_format::Leaf::long_string: return library_type("AnsiString", index);
    case debug_format::Leaf::set: return import_set(index);
    case debug_format::Leaf::variant: return library_type("Variant", index);
    case debug_format::Leaf::enumeration: {
        TypeRecord* type = make_enum_type();
        type->base = int_type();
        type->debug_index = index;
        std::string name = reader_.debug_name_display(reader_.debug_type_enum_name(index));
        type->tag = new_symbol(intern_name(name.empty() ? "enum" : name), nullptr, SymbolKind::tag, type);
        return type;
    }
    case debug_format::Leaf::procedure: {
        const TypeView view = reader_.debug_type_record(index);
        return made_for_record(import_function_type(view.u32(4), view.u32(12), view.u8(8), 0));
    }
    case debug_format::Leaf::closure: {
        const TypeView view = reader_.debug_type_record(index);
        return made_for_record(
            make_closure_type(make_pointer_type(import_function_type(view.u32(4), view.u32(12), view.u8(8), 0))));
    }
    case debug_format::Leaf::member_function: {
        const TypeView view = reader_.debug_type_record(index);
        return made_for_record(import_function_type(view.u32(4), view.u32(20), view.u8(16), view.u32(12)));
    }
    default: return int_type();
    }
}

// A class, structure or union with its tag and its bases.
TypeRecord* DbEval32::import_struct_type(TypeIndex index)
{
    // A record synthesised for a class that an expression made names it by its place among the exported ones.
    if (index_in_module(index) >= first_synthesised_index) {
        const uint32_t number = reader_.debug_type_record(index).u32(6);
        return number >= 1 && number <= exported_classes_.size() ? exported_classes_[number - 1] : int_type();
    }
    bool is_union = reader_.debug_type_is_union(index);
    TypeRecord* type = make_struct_type(is_union ? ClassTraits{ClassTrait::is_union} : ClassTraits{});
    type->size = reader_.debug_type_aggregate_size(index);
    type->debug_index = index;
    std::string name = reader_.debug_name_display(reader_.debug_type_name(index));
    type->tag = new_symbol(intern_name(name.empty() ? "struct" : name), nullptr, SymbolKind::tag, type);
    imported_types_[index] = type; // a base that names this class again finds it
    import_bases(type);
    give_library_layout(type);
    return type;
}

// A function type as the front end makes it: a member function's `this` comes first, as a hidden parameter.
TypeRecord* DbEval32::import_function_type(TypeIndex return_type, TypeIndex arguments, uint8_t code,
                                           TypeIndex this_type)
{
    using namespace debug_format::calling_convention;
    const uint8_t convention_code = code & ~(variadic | fast_this);
    CallingConvention convention = convention_code == pascal     ? CallingConvention::pascal_call
                                   : convention_code == fastcall ? CallingConvention::fastcall
                                   : convention_code == stdcall  ? CallingConvention::stdcall
                                                                 : CallingConvention::cdecl_call;
    ParameterNode* parameters = nullptr;
    ParameterNode** tail = &parameters;
    if (this_type) {
        TypeRecord* pointer = import_debug_type(reader_.qualify(this_type));
        Qualifiers qualifiers = make_qualifiers(true, false);
        *tail = new_parameter(pointer, this_name(), qualifiers, ParameterFlag::hidden | ParameterFlag::is_register);
        tail = &(*tail)->next;
    }
    *tail = import_parameter_list(arguments);
    FunctionFlags flags = code & variadic ? FunctionFlags{FunctionFlag::variadic} : FunctionFlags{};
    return make_function_type(import_debug_type(reader_.qualify(return_type)), parameters, convention, flags);
}

// The parameters that an argument list of the debug information names, in their order.
ParameterNode* DbEval32::import_parameter_list(TypeIndex arguments)
{
    ParameterNode* parameters = nullptr;
    ParameterNode** tail = &parameters;
    for (TypeIndex argument : reader_.argument_types(reader_.qualify(arguments))) {
        *tail = new_parameter(import_debug_type(argument));
        tail = &(*tail)->next;
    }
    return parameters;
}

// The base list that the front end's member lookup and base conversions walk: a base's offset, or for a virtual base
// the offset of the pointer to it, as the debug information gives them. An indirect virtual base's number is the
// pointer of the class's own only when the class keeps one, else the base's place in a complete object: it is reached
// through the direct base that leads to it instead.
void DbEval32::import_bases(TypeRecord* class_type)
{
    ClassBaseNode** link = &class_type->class_info->bases;
    // The bases come first in the class's entries; importing one reads its own entries meanwhile.
    FieldListIteration fields(reader_, class_type->debug_index);
    while (const DebugSymbol* next = fields.next()) {
        const DebugSymbol& entry = *next;
        if (entry.member_flags & member_flag::table_pointer)
            continue;
        if (!(entry.member_flags & member_flag::base_class))
            break;
        if (entry.member_flags & member_flag::indirect_virtual_base)
            continue;
        TypeRecord* base = import_debug_type(entry.type);
        if (!base->is_class() || base == class_type)
            continue;
        ClassBaseNode* node = new_lasting<ClassBaseNode>();
        node->base = base;
        node->offset = entry.value;
        node->access = Access::public_access;
        if (entry.member_flags & member_flag::is_virtual) {
            node->flags.set(BaseFlag::is_virtual);
            class_type->class_info->traits.set(ClassTrait::has_virtual_bases);
        }
        *link = node;
        link = &node->next;
    }
    // Every virtual base, direct or inherited, once: dominance between lookups through two paths asks for it.
    ClassBaseNode** virtual_link = &class_type->class_info->virtual_bases;
    auto add_virtual = [&](TypeRecord* base, bool indirect) {
        for (ClassBaseNode* node = class_type->class_info->virtual_bases; node; node = node->next)
            if (node->base == base)
                return;
        ClassBaseNode* node = new_lasting<ClassBaseNode>();
        node->base = base;
        node->flags.set(BaseFlag::is_virtual);
        if (indirect)
            node->flags.set(BaseFlag::indirect);
        node->access = Access::public_access;
        *virtual_link = node;
        virtual_link = &node->next;
    };
    for (ClassBaseNode* node = class_type->bases(); node; node = node->next) {
        if (node->is_virtual())
            add_virtual(node->base, false);
        for (ClassBaseNode* inherited = node->base->virtual_bases(); inherited; inherited = inherited->next)
            add_virtual(inherited->base, true);
    }
}

std::vector<ClassMember> DbEval32::class_data_members(TypeIndex class_type)
{
    constexpr int deepest_bases = 64;
    std::vector<ClassMember> members;
    std::vector<TypeIndex> virtual_bases_seen;
    std::vector<BaseStep> path;
    const std::function<void(TypeIndex, int)> add = [&](TypeIndex type, int depth) {
        if (depth > deepest_bases)
            return;
        std::vector<DebugSymbol> bases;
        for (const DebugSymbol& entry : reader_.field_entries(type, 0, {})) {
            if (entry.member_flags & member_flag::indirect_virtual_base)
                continue; // a direct base leads there
            if (entry.member_flags & member_flag::base_class)
                bases.push_back(entry);
            else if (entry.name && !entry.has(symbol_flag::type_name) &&
                     !(entry.member_flags & (member_flag::method_set | member_flag::table_pointer |
                                             member_flag::is_static | member_flag::property_member)))
                members.push_back({entry, path});
        }
        for (const DebugSymbol& base : bases) {
            const bool is_virtual = base.member_flags & member_flag::is_virtual;
            if (is_virtual) {
                if (std::ranges::find(virtual_bases_seen, base.type) != virtual_bases_seen.end())
                    continue;
                virtual_bases_seen.push_back(base.type);
            }
            path.push_back({base.value, is_virtual});
            add(base.type, depth + 1);
            path.pop_back();
        }
    };
    add(class_type, 0);
    return members;
}

Location DbEval32::member_location(const ClassMember& member, Location object)
{
    for (const BaseStep& step : member.path) {
        object.value += step.offset;
        if (!step.is_virtual)
            continue;
        uint32_t base = 0;
        if (read_target_bytes(4, &base, object) != 4)
            return {};
        object = {LocationKind::target, base};
    }
    object.value += member.entry.value;
    return object;
}

} // namespace qz::ide
