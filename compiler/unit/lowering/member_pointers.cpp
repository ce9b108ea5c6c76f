// Pointers to members. One to a function is a code address, then, as its form demands, the adjustment of `this` and the
// position of a virtual-base pointer plus 1. One to data is the offset plus 1, and that position. The null pointer is
// all zeros, and no other has a first word of 0.
#include "compiler/unit/lowering/member_pointers.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/stmt/emit.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/body/subobjects.h"
#include "compiler/unit/lowering/calls.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

namespace {

constexpr int no_word = -1;

// Which word of a member pointer holds what.
struct WordLayout {
    int count;
    int delta;
    int virtual_base;
};

WordLayout layout_of(const TypeRecord* type)
{
    int count = static_cast<int>(member_pointer_size(type) / target_int_size);
    int delta = type->base->is_function() ? 1 : 0;
    return {count, delta < count ? delta : no_word, delta + 1 < count ? delta + 1 : no_word};
}

bool is_null_constant(const ExprNode* operand)
{
    if (operand->kind != O_MEMPTR_CON)
        return is_null_pointer_constant(operand);
    return !operand->symbol && operand->member_pointer.offset == 0;
}

ExprNode* constant_word(ExprNode* constant, int index)
{
    WordLayout words = layout_of(constant->type);
    if (index == words.delta)
        return make_unsigned_constant(constant->member_pointer.offset);
    if (index == words.virtual_base)
        return make_unsigned_constant(constant->member_pointer.vbase_offset);
    return make_expr_node(O_CAST, unsigned_type(), member_function_address_node(constant));
}

Materialized constant_or_variable(ExprNode* operand)
{
    return operand->kind == O_MEMPTR_CON ? Materialized{operand} : materialize_in_variable(operand);
}

ExprNode* operand_word(ExprNode* operand, int index)
{
    return operand->kind == O_MEMPTR_CON ? constant_word(operand, index) : word_of(operand, index);
}

ExprNode* is_not_zero(ExprNode* word)
{
    return make_expr_node(O_NE, int_type(), word, make_unsigned_constant(0));
}

// Maps the positions of the source class's virtual-base pointers to those of the target's.
SymbolRecord* emit_conversion_table(TypeRecord* source, TypeRecord* target_type)
{
    TypeRecord* target = target_type->member_class;
    if (!generates_code())
        return nullptr;
    SegmentSelection restore{no_segment_id};
    SymbolRecord* table = declare_static_table(make_temp_name());
    begin_table(table);
    for (const ClassBaseNode* node : all_virtual_bases(source)) {
        int32_t from = virtual_base_index(node->base, source);
        int32_t to = virtual_base_index(node->base, target);
        if (to == no_virtual_base && node->base != target) {
            report_warning(Message::virtual_base_member_conversion, type_text(target_type),
                           class_name_text(node->base));
        } else if (from != no_virtual_base) {
            emit_data_dword(from + 1);
            emit_data_dword(to + 1);
        }
    }
    emit_data_dword(0);
    return table;
}

// What a conversion does to a member pointer that is not null, once its words are in `variable`.
ExprNode* adjust_member_pointer(const ExprNode* variable, const ExprNode* cast)
{
    WordLayout words = layout_of(cast->type);
    TypeRecord* source = cast->left->type;
    auto [delta, vbase_offset] = cast->member_pointer_cast;

    bool may_name_virtual_base = layout_of(source).virtual_base != no_word && source->member_class->has_virtual_bases();
    if (words.virtual_base != no_word && may_name_virtual_base && source->member_class != cast->type->member_class) {
        ExprNode* place = make_expr_node(O_ADR, runtime_symbols.void_pointer, word_of(variable, words.delta));
        return make_helper_call(
            runtime_symbols.cast_memptr,
            make_argument_list({place, make_symbol_address(emit_conversion_table(source->member_class, cast->type)),
                                make_unsigned_constant(member_pointer_size(cast->type)), make_unsigned_constant(delta),
                                make_unsigned_constant(vbase_offset)}));
    }

    ExprNode* steps = nullptr;
    if (delta != 0 && words.delta != no_word)
        steps = make_expr_node(O_ADA, unsigned_type(), word_of(variable, words.delta), make_unsigned_constant(delta));
    if (vbase_offset != 0 && words.virtual_base != no_word) {
        steps = make_sequence(
            steps, make_assignment_node(word_of(variable, words.virtual_base), make_unsigned_constant(vbase_offset)));
    }
    return steps;
}

// A call may ignore the words that no member of the class can need, unless -Vmp insists.
WordLayout words_used_by_call(const TypeRecord* type)
{
    WordLayout words = layout_of(type);
    TypeRecord* class_type = type->member_class;
    if (CONFIG.honour_member_pointer_precision || class_type->size == 0)
        return words;
    if (!class_type->has_virtual_bases())
        words.virtual_base = no_word;
    if (!has_multiple_or_virtual_bases(class_type))
        words.delta = no_word;
    return words;
}

ExprNode* add_bytes(ExprNode* pointer, ExprNode* bytes)
{
    return make_expr_node(O_ADD, pointer->type, pointer, bytes);
}

// The object, or the virtual base of it that the word names.
ExprNode* select_virtual_base(const Materialized& object, const ExprNode* pointer, int word)
{
    TypeRecord* type = object.value->type;
    ExprNode* place = offset_pointer(add_bytes(object.use(), word_of(pointer, word, int_type())), -1, type);
    ExprNode* arms = make_expr_node(O_CO, type, make_expr_node(O_IND, type, place), object.use());
    return make_expr_node(O_QUES, type, is_not_zero(word_of(pointer, word)), arms);
}

} // namespace

ExprNode* word_of(const ExprNode* variable, int index, TypeRecord* type)
{
    ExprNode* word = copy_expr_node(variable);
    word->type = type ? type : unsigned_type();
    word->offset += index * static_cast<int32_t>(target_int_size);
    return word;
}

ExprNode* compare_next_words(const ExprNode* comparison, ExprNode* earlier, ExprNode* left, ExprNode* right)
{
    ExprNode* test = make_expr_node(comparison->kind, comparison->type, left, right);
    return earlier ? make_expr_node(comparison->kind == O_EQ ? O_LAND : O_LOR, comparison->type, earlier, test) : test;
}

TypeRecord* lowered_member_pointer_type(const TypeRecord* type)
{
    switch (layout_of(type).count) {
    case 1: return type->base->is_function() ? make_pointer_type(type->base) : unsigned_type();
    case 2: return runtime_symbols.two_word_record;
    default: return runtime_symbols.three_word_record;
    }
}

ExprNode* lower_memptr_constant(ExprNode* constant)
{
    if (layout_of(constant->type).count == 1)
        return cast_expression(lowered_member_pointer_type(constant->type), constant_word(constant, 0));
    if (!generates_code())
        return make_error_node();

    SegmentSelection restore{no_segment_id};
    SymbolRecord* object = declare_static_table(make_temp_name(), constant->type);
    begin_table(object);
    emit_member_pointer_initializer(constant);
    return make_symbol_leaf(object, O_ID);
}

ExprNode* lower_memptr_cast(ExprNode* cast)
{
    auto [delta, vbase_offset] = cast->member_pointer_cast;
    if (cast->left->kind == O_MEMPTR_CON)
        return convert_member_pointer(cast->type, vbase_offset, delta, cast->left);
    Materialized result = materialize_in_variable(cast);
    return result.prefix(result.value);
}

ExprNode* convert_memptr_into(const ExprNode* variable, ExprNode* cast)
{
    Materialized source = constant_or_variable(cast->left);
    int available = layout_of(cast->left->type).count;
    ExprNode* steps = source.initializer;
    for (int index = 0; index < layout_of(cast->type).count; ++index) {
        ExprNode* word = index < available ? operand_word(source.value, index) : make_unsigned_constant(0);
        steps = make_sequence(steps, make_assignment_node(word_of(variable, index), word));
    }
    return make_sequence(steps, make_guarded_void_expr(Guard::when_true, adjust_member_pointer(variable, cast),
                                                       is_not_zero(word_of(variable, 0))));
}

ExprNode* compare_member_pointers(ExprNode* comparison)
{
    if (is_null_constant(comparison->left))
        std::swap(comparison->left, comparison->right);
    if (comparison->right->is_error())
        return comparison->right;
    Materialized left = constant_or_variable(comparison->left);
    int count = layout_of(comparison->left->type).count;

    if (is_null_constant(comparison->right)) {
        ExprNode* any_bit = operand_word(left.value, 0);
        for (int index = 1; index < count; ++index)
            any_bit = make_expr_node(O_OR, unsigned_type(), any_bit, operand_word(left.value, index));
        return left.prefix(compare_next_words(comparison, nullptr, any_bit, make_unsigned_constant(0)));
    }

    Materialized right = constant_or_variable(comparison->right);
    ExprNode* test = nullptr;
    for (int index = 0; index < count; ++index)
        test = compare_next_words(comparison, test, operand_word(left.value, index), operand_word(right.value, index));
    return left.prefix(right.prefix(test));
}

ExprNode* lower_memptr_call(ExprNode* call)
{
    TypeRecord* type = call->left->right->type;
    WordLayout words = words_used_by_call(type);
    Materialized object = materialize_class_temporary(call->left->left);
    Materialized pointer = materialize_in_variable(call->left->right);

    ExprNode* target = object.use();
    if (words.virtual_base != no_word)
        target = select_virtual_base(object, pointer.value, words.virtual_base);
    if (words.delta != no_word)
        target = add_bytes(target, word_of(pointer.value, words.delta, int_type()));

    ExprNode* code = word_of(pointer.value, 0, make_pointer_type(type->base));
    return object.prefix(
        pointer.prefix(make_dispatch_call(call, code, type->base, type->member_class, target, call->right)));
}

} // namespace qz
