// The bytes of objects with static storage. Everything here does nothing while no code is generated.
#include "compiler/decl/init/static_storage.h"

#include "compiler/backend/object/string_pool.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/eh/table_layouts.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/stmt/emit.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/tables/thunks.h"
#include "compiler/unit/tables/virtual_tables.h"

#include <algorithm>

namespace qz {

namespace {

SegmentId segment_for(SymbolRecord* variable)
{
    if (variable->segment == no_segment || variable->segment == no_segment_id) {
        SegmentId segment = variable->has(SymbolFlag::thread_storage) ? tls_segment() : current_segments.data;
        variable->segment = static_cast<int16_t>(segment);
    }
    return variable->segment;
}

void emit_lowered_value(ExprNode* value)
{
    value = lowering_hooks.lower_tree(value);
    if (!value->is_error())
        codegen_entry_table.emit_initializer_value(value, InitializerTarget::current_segment);
}

void emit_word(int32_t value)
{
    emit_lowered_value(make_int_constant(value, unsigned_type()));
}

void reserve(uint32_t count)
{
    if (count != 0)
        reserve_data_bytes(count);
}

} // namespace

StaticStorage::StaticStorage(SymbolRecord* variable) : selection_(segment_for(variable))
{
    note_data_in_header();
    align_segment(static_cast<int>(std::max<uint32_t>(type_alignment(variable->type), 1)));
    codegen_entry_table.define_symbol_label(variable);
}

SymbolRecord* make_static_object(TypeRecord* type, SegmentId segment)
{
    SymbolFlags flags = SymbolFlag::compiler_made | SymbolFlag::is_near | SymbolFlag::defined | SymbolFlag::assigned |
                        SymbolFlag::used | SymbolFlag::plain_name;
    return new_symbol(make_temp_name(), nullptr, SymbolKind::local_static, type, flags, static_cast<int16_t>(segment));
}

void emit_uninitialized_storage(SymbolRecord* variable)
{
    if (variable->kind == SymbolKind::named_constant || variable->type->is_error())
        return;
    uint32_t size = variable->has(SymbolFlag::imported) ? target_pointer_size : type_size(variable->type);
    if (size == 0)
        return report_error_name(Message::size_of_name_unknown, variable->name);
    if (!generates_code())
        return;
    StaticStorage storage(variable);
    reserve_data_bytes(size);
}

void emit_constant_storage(SymbolRecord* object, int32_t value)
{
    object->flags.set(SymbolFlag::defined | SymbolFlag::assigned | SymbolFlag::used);
    if (!generates_code())
        return;
    if (!object->has_virtual_segment())
        object->segment = static_cast<int16_t>(current_segments.data);
    if (object->is_class_member() && CONFIG.virtual_tables == VirtualTables::virdef)
        assign_virdef(object, current_segments.data);
    StaticStorage storage(object);
    emit_lowered_value(make_int_constant(value, object->type));
}

void emit_static_object_with_vptr(SymbolRecord* variable)
{
    if (!generates_code())
        return;
    TypeRecord* type = variable->type;
    const SymbolRecord* pointer = find_vptr_member(type);
    SymbolRecord* table = make_vtable_symbol(type);
    table->flags.set(SymbolFlag::used);
    int32_t header_size =
        type->has_model(ClassModel::rtti) ? layout::table_descriptor_size + layout::table_part_header_size : 0;

    StaticStorage storage(variable);
    reserve(pointer->value);
    emit_symbol_address(table, header_size);
    reserve(type->size - pointer->value - target_pointer_size);
}

ExprNode* member_function_address_node(ExprNode* constant)
{
    SymbolRecord* function = constant->symbol;
    if (!function)
        return make_int_constant(0);
    if (constant->member_pointer.virtual_index != 0)
        function = make_vcall_thunk(function);
    else
        require_function_address(function);
    function->flags.set(SymbolFlag::used | SymbolFlag::address_taken);
    return make_address_node(make_symbol_leaf(function, O_ID), function->type);
}

void emit_member_pointer_initializer(ExprNode* constant)
{
    const TypeRecord* type = constant->type;
    const MemberPointerConstant& words = constant->member_pointer;
    if (type->is_member_function_pointer())
        codegen_entry_table.emit_initializer_value(member_function_address_node(constant),
                                                   InitializerTarget::current_segment);
    if (!type->is_member_function_pointer() || type->member_pointer_form != MemberPointerForm::single)
        emit_word(words.offset);
    if (type->member_pointer_form == MemberPointerForm::general)
        emit_word(words.vbase_offset);
}

void InitialData::add_value(uint32_t offset, ExprNode* value, uint32_t size)
{
    if (value->is_integer_constant())
        return add_integer(offset, value, size);
    pieces_.push_back({offset, size, value});
    holds_nodes_ = true;
}

// Tables of numbers can be very long, so they are kept as their bytes.
void InitialData::add_integer(uint32_t offset, const ExprNode* value, uint32_t size)
{
    const Piece* last = pieces_.empty() ? nullptr : &pieces_.back();
    if (!last || last->element != value->type || last->offset + last->size != offset)
        pieces_.push_back({offset, 0, nullptr, static_cast<uint32_t>(bytes_.size()), value->type});
    pieces_.back().size += size;
    for (uint32_t index = 0; index < size; ++index)
        bytes_.push_back(static_cast<uint8_t>(value->value >> 8 * index));
}

void InitialData::emit_integers(const Piece& row) const
{
    uint32_t size = type_size(row.element);
    ExprNode* constant = make_int_constant(0, row.element);
    for (uint32_t start = row.position; start < row.position + row.size; start += size) {
        uint64_t bits = 0;
        for (uint32_t index = size; index-- > 0;)
            bits = bits << 8 | bytes_[start + index];
        constant->value = wrap_to_type(static_cast<int64_t>(bits), row.element);
        codegen_entry_table.emit_initializer_value(constant, InitializerTarget::current_segment);
    }
}

void InitialData::add_text(uint32_t offset, std::string_view bytes)
{
    pieces_.push_back({offset, static_cast<uint32_t>(bytes.size()), nullptr, static_cast<uint32_t>(bytes_.size())});
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

// The fields of one run have the same offset, and make one piece that ends with its last byte that is not zero.
void InitialData::add_bit_field(uint32_t offset, const SymbolRecord* member, int64_t value)
{
    if (pieces_.empty() || pieces_.back().offset != offset || pieces_.back().value || pieces_.back().element)
        add_text(offset, {});
    Piece& run = pieces_.back();
    uint64_t bits = (static_cast<uint64_t>(value) & (~uint64_t{0} >> (64 - member->bit_width))) << member->bit_offset;
    for (uint32_t index = 0; bits != 0; ++index, bits >>= 8) {
        if (index == run.size) {
            bytes_.push_back(0);
            ++run.size;
        }
        bytes_[run.position + index] |= static_cast<uint8_t>(bits);
    }
}

void InitialData::emit(SymbolRecord* variable) const
{
    if (!generates_code())
        return;
    StaticStorage storage(variable);
    uint32_t position = 0;
    for (const Piece& piece : pieces_) {
        if (piece.offset < position)
            continue;
        reserve(piece.offset - position);
        if (piece.element)
            emit_integers(piece);
        else if (!piece.value)
            emit_data_bytes({bytes_.data() + piece.position, piece.size});
        else if (piece.value->kind == O_MEMPTR_CON)
            emit_member_pointer_initializer(piece.value);
        else
            codegen_entry_table.emit_initializer_value(piece.value, InitializerTarget::current_segment);
        position = piece.offset + piece.size;
    }
    reserve(std::max(object_size(variable->type), position) - position);
}

void InitialData::emit_to_string_pool(SymbolRecord* variable) const
{
    if (!generates_code())
        return;
    std::vector<uint8_t> text(type_size(variable->type));
    for (const Piece& piece : pieces_) {
        if (!piece.value && piece.offset + piece.size <= text.size())
            std::copy_n(bytes_.begin() + piece.position, piece.size, text.begin() + piece.offset);
    }
    note_data_in_header();
    uint32_t start = string_pool_size();
    append_string_pool_bytes(text);
    variable->segment = no_segment_id;
    variable->value = static_cast<int32_t>(merge_pooled_string(start));
    append_global_symbol(variable);
}

} // namespace qz
