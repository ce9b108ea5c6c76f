// Thunks that only move `this` or pick a slot are a few instructions from the back end. Those that convert a result,
// follow a pointer to a virtual base or supply default arguments are compiled like any member function.
#include "compiler/unit/tables/thunks.h"

#include "compiler/backend/backend.h"
#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/base/header_roots.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/body/subobjects.h"
#include "compiler/unit/lowering/calls.h"
#include "compiler/unit/tables/table_parts.h"
#include "compiler/unit/tables/virtual_tables.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace qz {

namespace {

struct VcallThunk {
    VcallThunkKey key;
    SymbolRecord* symbol;
};

struct ConstructorThunk {
    SymbolRecord* constructor;
    ThunkedConstructor kind;
    SymbolRecord* symbol;
};

struct ThunkState {
    std::vector<VcallThunk> vcall_thunks;
    std::vector<ConstructorThunk> constructor_thunks;
    size_t vcall_thunks_generated = 0;
    size_t constructor_thunks_generated = 0;

    void visit_roots(RootVisitor& visit)
    {
        visit.list(vcall_thunks, [&](VcallThunk& thunk) {
            visit(thunk.symbol);
            visit.values(thunk.key);
        });
        visit.list(constructor_thunks, [&](ConstructorThunk& thunk) {
            visit(thunk.constructor, thunk.symbol);
            visit.values(thunk.kind);
        });
    }
};

ThunkState thunks;
const StateRegion thunks_region{thunks};

bool is_fastcall(CallingConvention convention)
{
    return convention == CallingConvention::fastcall;
}

SymbolRecord* declare_code_thunk(NameRecord* name, int32_t segment)
{
    using enum SymbolFlag;
    return new_symbol(name, symbol_table.file_scope, SymbolKind::file_static, runtime_symbols.void_function,
                      compiler_made | address_taken | used | assigned | defined, static_cast<int16_t>(segment));
}

// A function with the `this` of `target` that is private to the module.
SymbolRecord* make_thunk_function_symbol(const SymbolRecord* target, TypeRecord* type, int32_t segment)
{
    SymbolRecord* thunk = declare_code_thunk(make_temp_name(), segment);
    thunk->type = type;
    thunk->owner = target->owner;
    thunk->flags.set(SymbolFlag::plain_name | (target->flags & symbol_qualifier_flags));
    thunk->member_flags.set(MemberFlag::thunk);
    return thunk;
}

ExprNode* adjusted_this(const VtableEntry& entry, TypeRecord* table_class)
{
    TypeRecord* class_type = entry.function->owner;
    ExprNode* object = this_plus_offset(entry.adjustment, entry.virtual_base ? table_class : class_type);
    if (entry.displacement != 0) {
        ExprNode* word = make_expr_node(O_IND, int_type(), this_plus_offset(-entry.displacement, int_type()));
        object = make_expr_node(O_ADD, object->type, object, word);
    }
    if (!entry.virtual_base)
        return object;
    return offset_pointer(virtual_base_pointer(object, entry.virtual_base), entry.offset_in_base, class_type);
}

ExprNode* convert_thunk_result(const VtableEntry& entry, ExprNode* call)
{
    if (SymbolRecord* result_pointer = function_body.result_pointer_param)
        return make_sequence(call, make_symbol_leaf(result_pointer, O_PARAM));
    if (!entry.converted_result)
        return call;
    call->type = make_pointer_type(call->type->base);
    ConversionFlags any_base = ConversionFlag::is_explicit | ConversionFlag::allow_inaccessible_base;
    return convert_expression(any_base, make_pointer_type(entry.converted_result->base), call);
}

// The thunk calls the target in a frame of its own, so an argument that a copy constructor builds is built anew
// there: an object may know its own address. The thunk destroys its own parameter, as any callee does. The other
// arguments are passed on bit for bit and are the target's to destroy.
bool is_copied_for_target(const SymbolRecord* parameter)
{
    return parameter->type->is_class() && !is_argument_copied_bytewise(parameter->type);
}

// The caller had to be allowed to copy the argument; that the thunk copies it again is none of the program's doing.
ExprNode* thunk_argument(SymbolRecord* parameter)
{
    ExprNode* value = make_symbol_leaf(parameter, O_PARAM);
    if (!is_copied_for_target(parameter))
        return value;
    size_t checks = access_state.deferred.size();
    ScopedValue unchecked(access_state.defer_failures, true);
    ExprNode* copy = initialize_object({.type = parameter->type, .mode = InitializationMode::argument}, value).tree;
    access_state.deferred.resize(checks);
    return copy;
}

void compile_thunk(SymbolRecord* thunk, const VtableEntry& entry, TypeRecord* table_class)
{
    begin_generated_function(thunk);
    std::vector<SymbolRecord*> parameters = parameter_symbols();
    std::vector<SymbolRecord*> copied;
    std::ranges::copy_if(parameters, std::back_inserter(copied), is_copied_for_target);
    CleanupNode* mark = current_cleanup_list();
    register_parameter_destructors(copied);

    ExprNode* arguments = nullptr;
    for (SymbolRecord* parameter : parameters) {
        bool is_this = parameter == function_body.this_symbol;
        ExprNode* argument = is_this ? adjusted_this(entry, table_class) : thunk_argument(parameter);
        arguments = append_call_argument(argument, arguments);
    }
    ExprNode* call =
        make_expr_node(O_CALL, thunk->type->return_type(), make_symbol_leaf(entry.function, O_ID), arguments);
    call->flags.set(NodeFlag::not_expanded);
    end_generated_function(append_cleanup_calls(mark, convert_thunk_result(entry, call)));
}

void generate_vcall_thunk(const VcallThunk& thunk)
{
    const VcallThunkKey& key = thunk.key;
    if (CONFIG.virtual_tables == VirtualTables::virdef)
        assign_named_virdef(thunk.symbol, current_segments.code, mangle_name(thunk.symbol));
    SegmentSelection selection{thunk.symbol->segment};
    ThunkRequest request{thunk.symbol, is_fastcall(static_cast<CallingConvention>(key.convention)), key.this_offset};
    if (key.is_dynamic) {
        runtime_symbols.find_dynamic_method->flags.set(SymbolFlag::used);
        gen_dynamic_thunk(request, key.vtable_pointer_offset, key.table_index, runtime_symbols.find_dynamic_method);
    } else {
        gen_vcall_thunk(request, key.vtable_pointer_offset, key.table_index - 1);
    }
}

// The hidden parameters, and for a copy constructor the source.
ParameterNode* copy_leading_parameters(const ParameterNode* parameter, ThunkedConstructor kind)
{
    if (!parameter || (!parameter->is_hidden() && kind == ThunkedConstructor::default_constructor))
        return nullptr;
    ParameterNode* copy = new_parameter(parameter->type, parameter->name, parameter->qualifiers,
                                        parameter->flags & ParameterFlag::hidden);
    copy->next = parameter->is_hidden() ? copy_leading_parameters(parameter->next, kind) : nullptr;
    return copy;
}

void generate_constructor_thunk(const ConstructorThunk& thunk)
{
    SavedMemberScope outer = enter_member_scope(thunk.constructor);
    begin_generated_function(thunk.symbol);
    ExprNode* source = nullptr;
    if (thunk.kind == ThunkedConstructor::copy_constructor)
        source = dereference_if_reference(make_symbol_leaf(parameter_symbols().back(), O_PARAM));
    ExprNode* call =
        make_constructor_call(thunk.constructor->owner, make_this_expression(), source, {}, thunk.constructor);
    end_generated_function(append_cleanup_calls(nullptr, call));
    leave_member_scope(outer);
}

uint32_t stack_size(TypeRecord* type)
{
    return (type_size(type) + target_int_size - 1) / target_int_size * target_int_size;
}

} // namespace

// The thunks are kept or dropped by the linker together with their table.
int32_t AdjustorThunks::segment()
{
    if (segment_ == no_segment_id) {
        segment_ = table_->has_virtual_segment()
                       ? make_virtual_segment(current_segments.code, mangle_name_with_suffix(table_, "$vsn"))
                       : current_segments.code;
    }
    return segment_;
}

SymbolRecord* AdjustorThunks::generate(const VtableEntry& entry)
{
    SymbolRecord* target = entry.function;
    if (entry.converted_result || entry.virtual_base) {
        SymbolRecord* thunk = make_thunk_function_symbol(target, target->type, segment());
        compile_thunk(thunk, entry, table_->owner);
        return thunk;
    }

    SymbolRecord* thunk = declare_code_thunk(make_temp_name(), segment());
    thunk->flags.set(SymbolFlag::plain_name);
    SegmentSelection selection{segment()};
    ThunkRequest request{thunk, is_fastcall(target->type->convention), this_argument_offset(target)};
    if (entry.displacement != 0)
        gen_vbase_adjustor_thunk(request, entry.displacement, entry.adjustment, target);
    else
        gen_adjustor_thunk(request, entry.adjustment, target);
    return thunk;
}

SymbolRecord* make_vcall_thunk(SymbolRecord* member)
{
    bool is_dynamic = member->has(MemberFlag::dynamic);
    VcallThunkKey key{table_pointer_offset(member->owner),
                      is_dynamic ? member->virtual_index : virtual_slot_offset(member) + 1,
                      this_argument_offset(member),
                      static_cast<uint8_t>(member->type->convention),
                      member->owner->has_model(ClassModel::fast_this),
                      is_dynamic};
    auto known = std::ranges::find(thunks.vcall_thunks, key, &VcallThunk::key);
    if (known != thunks.vcall_thunks.end())
        return known->symbol;
    thunks.vcall_thunks.push_back({key, declare_code_thunk(predefined_names.vcall_thunk, current_segments.code)});
    return thunks.vcall_thunks.back().symbol;
}

VcallThunkKey vcall_thunk_key(const SymbolRecord* thunk)
{
    auto known = std::ranges::find(thunks.vcall_thunks, thunk, &VcallThunk::symbol);
    return known == thunks.vcall_thunks.end() ? VcallThunkKey{} : known->key;
}

SymbolRecord* make_default_ctor_thunk(SymbolRecord* constructor, ThunkedConstructor kind)
{
    for (const ConstructorThunk& known : thunks.constructor_thunks) {
        if (known.constructor == constructor && known.kind == kind)
            return known.symbol;
    }
    TypeRecord* type = copy_type(constructor->type);
    type->parameters = copy_leading_parameters(type->parameters, kind);
    type->exception_spec = nullptr;
    thunks.constructor_thunks.push_back(
        {constructor, kind, make_thunk_function_symbol(constructor, type, current_segments.code)});
    return thunks.constructor_thunks.back().symbol;
}

bool generate_pending_thunks()
{
    bool any = thunks.constructor_thunks_generated < thunks.constructor_thunks.size() ||
               thunks.vcall_thunks_generated < thunks.vcall_thunks.size();
    while (thunks.constructor_thunks_generated < thunks.constructor_thunks.size())
        generate_constructor_thunk(ConstructorThunk{thunks.constructor_thunks[thunks.constructor_thunks_generated++]});
    while (thunks.vcall_thunks_generated < thunks.vcall_thunks.size())
        generate_vcall_thunk(thunks.vcall_thunks[thunks.vcall_thunks_generated++]);
    return any;
}

// Where the arguments go right to left only a result pointer precedes `this`. The other way round it is pushed last,
// unless the class has it pushed first.
int32_t this_argument_offset(const SymbolRecord* member)
{
    TypeRecord* function = member->type;
    if (!pushes_arguments_left_to_right(function))
        return has_result_argument(function) ? target_pointer_size : 0;
    if (!member->owner->has_model(ClassModel::this_pushed_first))
        return 0;
    uint32_t offset = 0;
    for (const ParameterNode* parameter = function->parameters; parameter; parameter = parameter->next)
        offset += parameter->name == this_name() ? 0 : stack_size(parameter->type);
    return static_cast<int32_t>(offset);
}

} // namespace qz
