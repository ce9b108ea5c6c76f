// The evaluator computes a tree against the program under test: lvalues are located, their bytes read into constant
// nodes, and every operator is left to the compiler's constant folder, so that a value comes out as compiled code
// would compute it.
#include "compiler/core/base/state_contexts.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/class_type.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/ide/evaluator.h"
#include "compiler/unit/lowering/lowering.h"
#include "platform/debug_format.h"

#include <algorithm>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

namespace {

uint32_t rounded_size(uint32_t size)
{
    return (size + 3) & ~3u;
}

// A field of a 64-bit type lies in a unit of 8 bytes and may reach beyond its first 32 bits; every other field lies
// in a 32-bit unit.
bool is_wide_bitfield(const TypeRecord* type)
{
    const TypeKind kind = stored_kind(type);
    return kind == TypeKind::int64 || kind == TypeKind::unsigned_int64;
}

// Where a frame variable's slot stops being the variable: a range of no code marks where a register takes over a
// parameter that the function changes there. From then on the slot keeps the value that it was called with.
uint32_t frame_slot_end(const DebugSymbol& symbol, uint32_t procedure_start)
{
    for (uint16_t i = 0; i < symbol.live_range_count(); ++i) {
        const uint8_t* range = symbol.live_ranges.data() + i * 10;
        if (platform::load<uint32_t>(range + 4) == 0)
            return procedure_start + platform::load<uint32_t>(range);
    }
    return UINT32_MAX;
}

} // namespace

Location DbEval32::variable_location(const ImportedSymbol& local, const Frame* frame)
{
    if (!frame)
        frame = frame_of_procedure(local.procedure);
    if (!frame)
        return {};
    const Frame* first = frame_at(0);
    bool innermost = first && frame->base == first->base && frame->stack == first->stack && frame->code == first->code;
    const DebugSymbol& symbol = local.debug;
    uint32_t procedure_start = local.procedure ? local.procedure->start : 0;
    // Above the innermost frame the return address may already be the next line's: the call lies before it.
    uint32_t code = innermost ? frame->code : frame->code - 1;
    for (uint16_t i = 0; i < symbol.live_range_count(); ++i) {
        const uint8_t* range = symbol.live_ranges.data() + i * 10;
        uint32_t start = procedure_start + platform::load<uint32_t>(range);
        uint32_t length = platform::load<uint32_t>(range + 4);
        uint32_t number = platform::load<uint16_t>(range + 8);
        if (code < start || code - start >= length)
            continue;
        int offset = register_block_offset(number);
        if (offset < 0)
            return {LocationKind::unavailable, 0};
        if (innermost)
            return {LocationKind::register_block, uint32_t(offset)};
        int slot = offset == 4 ? 0 : offset == 20 ? 1 : offset == 16 ? 2 : offset == 24 ? 3 : -1;
        if (slot < 0 || number < 17)
            return {LocationKind::unavailable, 0};
        const SavedRegister& saved = frame->saved[size_t(slot)];
        switch (saved.place) {
        case SavedRegister::Place::unknown: return {LocationKind::unavailable, 0};
        case SavedRegister::Place::on_stack: return {LocationKind::target, saved.address};
        case SavedRegister::Place::in_register: break;
        }
        return {LocationKind::register_block, uint32_t(offset)};
    }
    if (symbol.register_flag) {
        // Outside every range that the compiler gave, the register holds another value by now: the variable is not
        // there. Only a register variable without ranges lives in its register all through its procedure.
        if (symbol.live_range_count() != 0)
            return {LocationKind::unavailable, 0};
        int offset = register_block_offset(symbol.value);
        return innermost && offset >= 0 ? Location{LocationKind::register_block, uint32_t(offset)}
                                        : Location{LocationKind::unavailable, 0};
    }
    // A parameter that a register takes over and changes is that register from then on: outside its ranges it is
    // not available.
    if (code >= frame_slot_end(symbol, procedure_start))
        return {LocationKind::unavailable, 0};
    // Offset 0 from a frame pointer is the saved frame pointer itself; from the stack pointer it is a variable's.
    if (symbol.value == 0 && frame->kind != FrameKind::no_frame_pointer)
        return {LocationKind::unavailable, 0};
    return {LocationKind::target, frame_variables_base(*frame, local.procedure) + symbol.value};
}

// Variables lie from the frame pointer, or, in a procedure that keeps none, from the stack pointer that its entry code
// leaves: below the return address by the registers that it pushed and the room that it made, which the offset of
// its save area tells.
uint32_t DbEval32::frame_variables_base(const Frame& frame, const ProcedureEntry* procedure)
{
    if (frame.kind != FrameKind::no_frame_pointer)
        return frame.base;
    const uint32_t return_slot = frame.base + 4;
    if (!procedure)
        return return_slot;
    auto registers = reader_.saved_registers(*procedure);
    return registers ? return_slot + uint32_t(registers->second) : return_slot;
}

// An import: the module that it names has it among its exports. The address found stays in the symbol.
bool DbEval32::resolve_import_address(ImportedSymbol& imported)
{
    int saved = reader_.current_slot();
    reader_.select_debug_module(imported.module);
    reader_.resolve_symbol_address(imported.debug);
    reader_.restore_selection(saved);
    return imported.debug.value < debug_format::image::unresolved_value;
}

Location DbEval32::location_of(ExprNode* node)
{
    switch (node->kind) {
    case O_ID:
    case O_AUTO:
    case O_PARAM: {
        auto found = imported_.find(node->symbol);
        if (found == imported_.end()) {
            if (!node->symbol || (node->kind == O_ID && !node->symbol->is_temporary()))
                return {};
            // A temporary of the evaluator gets room in the program's stack on first use.
            auto& place = temporaries_[node->symbol];
            if (!place) {
                place = reserve_stack(rounded_size(type_size(node->symbol->type)));
                if (!place)
                    report_error(Message::cannot_evaluate_call);
            }
            return {LocationKind::target, place + uint32_t(node->offset)};
        }
        ImportedSymbol& imported = found->second;
        if (imported.is_literal)
            return {LocationKind::evaluator, imported.debug.value + uint32_t(node->offset)};
        if (imported.is_local) {
            Location where = variable_location(imported, nullptr);
            if (where.kind == LocationKind::none)
                report_error(Message::inactive_scope);
            if (where.kind == LocationKind::unavailable)
                report_error_name(Message::variable_optimized_away, node->symbol->name);
            // A register has no memory beside it. The front end folds `(&total)[1]` into total at an offset, and
            // `(&total)[0x40000000]` into total itself, so the address taken in the request tells those apart.
            if (where.kind == LocationKind::register_block &&
                (node->offset != 0 || node->symbol->has(SymbolFlag::address_taken)))
                report_error(Message::address_of_non_lvalue);
            if (where.kind == LocationKind::target)
                where.value += uint32_t(node->offset);
            return where;
        }
        if (imported.debug.has(symbol_flag::type_name))
            return {};
        if (imported.debug.value >= debug_format::image::unresolved_value && !resolve_import_address(imported))
            report_error_name(Message::undefined_symbol, node->symbol->name);
        if (imported.debug.has(symbol_flag::thread_local_variable)) {
            const uint32_t block = thread_block(imported.module);
            return block ? Location{LocationKind::target, block + imported.debug.value + uint32_t(node->offset)}
                         : Location{};
        }
        return {LocationKind::target, imported.debug.value + uint32_t(node->offset)};
    }
    case O_ICON: return {LocationKind::target, uint32_t(node->value)};
    case O_REG: return {LocationKind::register_block, uint32_t(node->symbol ? node->symbol->value : node->offset)};
    case O_IND: {
        node->left = interpret_tree(node->left);
        return node->left->kind == O_ICON ? Location{LocationKind::target, uint32_t(node->left->value)} : Location{};
    }
    case O_ADR: return location_of(node->left);
    case O_SEQ: node->left = interpret_tree(node->left); return location_of(node->right);
    case O_LSEQ: {
        Location where = location_of(node->left);
        node->right = interpret_tree(node->right);
        return where;
    }
    case O_FLD: return location_of(node->left);
    case O_MEM_FUNC: return {LocationKind::target, function_address_of(node)};
    case O_CALL: {
        ExprNode* value = interpret_tree(node);
        return value->kind == O_ICON ? Location{LocationKind::target, uint32_t(value->value)} : Location{};
    }
    default: report_fatal(Message::irreducible_expression); return {};
    }
}

ExprNode* DbEval32::read_typed_value(TypeRecord* type, Location where)
{
    if (where.kind == LocationKind::none || where.kind == LocationKind::unavailable)
        return make_error_node();
    TypeKind kind = stored_kind(type);
    if (type->is_class() || type->is_array() || type->is_function() || type->is_closure() ||
        (type->is_member_pointer() && member_pointer_size(type) > 4))
        return where.kind == LocationKind::target ? make_int_constant(where.value, type) : make_error_node();
    uint8_t bytes[16] = {};
    uint32_t size = type->is_pointer_or_reference() || type->is_member_pointer() ? 4 : kind_size(kind);
    if (read_target_bytes(size, bytes, where) != size)
        return make_error_node();
    switch (kind) {
    case TypeKind::char_type:
    case TypeKind::signed_char: return make_int_constant(int8_t(bytes[0]), type);
    case TypeKind::unsigned_char:
    case TypeKind::bool_type: return make_int_constant(bytes[0], type);
    case TypeKind::short_type: return make_int_constant(platform::load<int16_t>(bytes), type);
    case TypeKind::wchar_type:
    case TypeKind::unsigned_short: return make_int_constant(platform::load<uint16_t>(bytes), type);
    case TypeKind::int64:
    case TypeKind::unsigned_int64: return make_int_constant(platform::load<int64_t>(bytes), type);
    case TypeKind::float_type: return make_ldouble_constant(platform::load<float>(bytes), type);
    case TypeKind::double_type: return make_ldouble_constant(platform::load<double>(bytes), type);
    case TypeKind::long_double: {
        long double real = 0;
        std::memcpy(&real, bytes, 10);
        return make_ldouble_constant(real, type);
    }
    default:
        if (kind == TypeKind::int_type || kind == TypeKind::long_type)
            return make_int_constant(platform::load<int32_t>(bytes), type);
        return make_int_constant(platform::load<uint32_t>(bytes), type);
    }
}

std::optional<int64_t> DbEval32::read_bitfield32(Location where, uint8_t width, uint8_t offset, bool is_signed)
{
    uint32_t unit = 0;
    if (read_target_bytes(4, &unit, where) != 4 || offset >= 32)
        return std::nullopt;
    int64_t field = width >= 32 ? unit >> offset : (unit >> offset) & ((1u << width) - 1);
    if (is_signed && width < 32 && (field >> (width - 1)) & 1)
        field -= int64_t(1) << width;
    return field;
}

std::optional<int64_t> DbEval32::read_bitfield64(Location where, uint8_t width, uint8_t offset, bool is_signed)
{
    uint64_t unit = 0;
    if (read_target_bytes(8, &unit, where) != 8 || offset >= 64)
        return std::nullopt;
    uint64_t field = unit >> offset;
    if (width < 64)
        field &= (uint64_t(1) << width) - 1;
    if (is_signed && width < 64 && (field >> (width - 1)) & 1)
        field -= uint64_t(1) << width;
    return int64_t(field);
}

std::optional<int64_t> DbEval32::read_bitfield(Location where, uint8_t width, uint8_t offset, const TypeRecord* type)
{
    return is_wide_bitfield(type) ? read_bitfield64(where, width, offset, !type->is_unsigned())
                                  : read_bitfield32(where, width, offset, !type->is_unsigned());
}

void DbEval32::store_bitfield(Location where, uint8_t width, uint8_t offset, int64_t value, const TypeRecord* type)
{
    const uint32_t size = is_wide_bitfield(type) ? 8 : 4;
    uint64_t unit = 0;
    read_target_bytes(size, &unit, where);
    const uint64_t mask = width >= 8 * size ? ~uint64_t(0) >> (64 - 8 * size) : (uint64_t(1) << width) - 1;
    unit = (unit & ~(mask << offset)) | ((uint64_t(value) & mask) << offset);
    write_target_bytes(size, &unit, where);
}

void DbEval32::store_value(ExprNode* value, TypeRecord* type, Location where)
{
    uint8_t bytes[16] = {};
    uint32_t size = 0;
    TypeKind kind = stored_kind(type);
    if (type->is_class()) {
        uint32_t length = type_size(type);
        std::vector<uint8_t> copy(length);
        if (read_target_bytes(length, copy.data(), {LocationKind::target, uint32_t(value->value)}) == length)
            write_target_bytes(length, copy.data(), where);
        return;
    }
    if (kind == TypeKind::float_type) {
        platform::store<float>(bytes, float(value->kind == O_FCON ? value->real() : value->value));
        size = 4;
    } else if (kind == TypeKind::double_type) {
        platform::store<double>(bytes, double(value->kind == O_FCON ? value->real() : value->value));
        size = 8;
    } else if (kind == TypeKind::long_double) {
        long double real = value->kind == O_FCON ? value->real() : value->value;
        std::memcpy(bytes, &real, 10);
        size = 10;
    } else if (type->is_pointer_or_reference() || type->is_integral() || type->is_bool()) {
        size = type->is_pointer_or_reference() ? 4 : kind_size(kind);
        platform::store<int64_t>(bytes, value->value);
    }
    if (size)
        write_target_bytes(size, bytes, where);
}

ExprNode* DbEval32::interpret_tree(ExprNode* node)
{
    check_stack_depth();
    switch (node->kind) {
    case O_UNDEF:
    case O_ICON:
    case O_LCON:
    case O_FCON:
    case O_MEMPTR_CON:
    case O_OVL_SYM:
    case O_OVL_FLD: return node;
    case O_ID:
    case O_REG:
    case O_AUTO:
    case O_PARAM:
    case O_IND: return read_typed_value(node->type, location_of(node));
    case O_CAST_CPTR: {
        // A pointer moved to a base class part: null stays null, any other value takes the placeholder's place.
        ExprNode* pointer = interpret_tree(node->left);
        if (pointer->kind != O_ICON)
            return has_value(pointer) ? make_error_node() : pointer;
        if (pointer->value == 0)
            return make_int_constant(0, node->type);
        ExprNode* converted = copy_expr_tree(node->right);
        ExprNode** place = &converted;
        while (*place && (*place)->kind != O_ELLIPSIS)
            place = &(*place)->left;
        if (!*place)
            report_fatal(Message::irreducible_expression);
        *place = pointer;
        return interpret_tree(converted);
    }
    case O_COPY:
    case O_ASG: {
        ExprNode* value = interpret_tree(node->right);
        if (!has_value(value))
            return value;
        value = cast_constant(node->left->type, value);
        if (node->left->kind == O_FLD) {
            store_bitfield(location_of(node->left->left), node->left->bit_width, node->left->bit_offset, value->value,
                           node->left->type);
            return interpret_tree(node->left);
        }
        store_value(value, node->left->type, location_of(node->left));
        return value;
    }
    case O_ADA:
    case O_SBA:
    case O_MUA:
    case O_DVA:
    case O_MOA:
    case O_LSA:
    case O_RSA:
    case O_ANA:
    case O_ORA:
    case O_XRA: {
        ExprNode* operation = make_expr_node(plain_operator_of(node->kind), node->type, node->left, node->right);
        return interpret_tree(make_expr_node(O_ASG, node->type, node->left, operation));
    }
    case O_INA:
    case O_DEA: {
        ExprNode* old = interpret_tree(node->left);
        if (!has_value(old))
            return old;
        // The folder writes its result into its left operand, so the sum is made of a copy: the old value is the
        // answer.
        ExprNode* step =
            make_expr_node(node->kind == O_INA ? O_ADD : O_SUB, node->type, copy_expr_tree(old), node->right);
        interpret_tree(make_expr_node(O_ASG, node->type, node->left, step));
        return old;
    }
    case O_QUES: {
        ExprNode* condition = interpret_tree(node->left);
        if (!has_value(condition))
            return condition;
        bool is_true = condition->kind == O_FCON ? condition->real() != 0 : condition->value != 0;
        return interpret_tree(is_true ? node->right->left : node->right->right);
    }
    case O_LAND:
    case O_LOR: {
        ExprNode* left = interpret_tree(node->left);
        if (!has_value(left))
            return left;
        bool left_true = left->kind == O_FCON ? left->real() != 0 : left->value != 0;
        if (left_true == (node->kind == O_LOR))
            return make_int_constant(left_true ? 1 : 0, node->type);
        ExprNode* right = interpret_tree(node->right);
        if (!has_value(right))
            return right;
        bool right_true = right->kind == O_FCON ? right->real() != 0 : right->value != 0;
        return make_int_constant(right_true ? 1 : 0, node->type);
    }
    case O_LSEQ: {
        ExprNode* left = interpret_tree(node->left);
        interpret_tree(node->right);
        return left;
    }
    case O_SEQ: interpret_tree(node->left); return interpret_tree(node->right);
    case O_ADR: {
        Location where = location_of(node->left);
        if (where.kind != LocationKind::target)
            report_error(Message::address_of_non_lvalue);
        return make_int_constant(where.value, node->type);
    }
    case O_CAST: {
        if (node->left->type->is_member_pointer())
            report_error(Message::expression_syntax);
        ExprNode* operand = interpret_tree(node->left);
        return has_value(operand) ? cast_constant(node->type, operand) : operand;
    }
    case O_FLD: {
        auto field = read_bitfield(location_of(node->left), node->bit_width, node->bit_offset, node->type);
        return field ? make_int_constant(*field, node->type) : make_error_node();
    }
    case O_CALL: return call_target_function(node);
    case O_CALL_MFUN: return call_virtual_function(node);
    case O_PROPERTY: {
        // Read through its accessor, as compiled code reads it.
        ExprNode* access = lower_property_reference(node);
        return access->is_error() ? make_error_node() : interpret_tree(prepare_value_tree(access));
    }
    case O_CALL_MPTR: report_error(Message::cannot_evaluate_call); return make_error_node();
    default: {
        if (node->right) {
            node->right = interpret_tree(node->right);
            if (!has_value(node->right))
                return node->right;
        }
        if (node->left) {
            node->left = interpret_tree(node->left);
            if (!has_value(node->left))
                return node->left;
        }
        ExprNode* folded = fold_constant_operands(node);
        return has_value(folded) ? folded : make_error_node();
    }
    }
}

} // namespace qz::ide
