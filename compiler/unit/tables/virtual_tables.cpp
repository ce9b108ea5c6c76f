// The symbol of a virtual table, the stores that point an object at it, and its content. With run-time type
// information the table starts with the class's descriptor, and each part with the words that lead back to the complete
// object and to that descriptor.
#include "compiler/unit/tables/virtual_tables.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/eh/table_layouts.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/body/subobjects.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/tables/class_records.h"
#include "compiler/unit/tables/table_parts.h"
#include "compiler/unit/tables/type_descriptors.h"

namespace qz {

namespace {

SymbolKind table_storage_class(const TypeRecord* class_type)
{
    if (class_type->has_model(ClassModel::pascal_implementation) || CONFIG.virtual_tables == VirtualTables::external)
        return SymbolKind::external;
    return CONFIG.virtual_tables == VirtualTables::exported ? SymbolKind::global : SymbolKind::file_static;
}

void make_external(SymbolRecord* table)
{
    table->kind = SymbolKind::external;
    table->flags.clear(SymbolFlag::virtual_segment);
    table->flags.set(SymbolFlag::imported, table->owner->has_model(ClassModel::imported));
}

ExprNode* store_table_pointer(const Subobject& part, SymbolRecord* table, int32_t table_offset)
{
    TypeRecord* type = runtime_symbols.void_pointer;
    ExprNode* object = make_this_expression();
    auto offset = static_cast<int32_t>(part.offset) + table_pointer_offset(part.type);
    if (part.virtual_base) {
        object = virtual_base_pointer(object, part.virtual_base->base);
        offset -= static_cast<int32_t>(part.virtual_base->offset);
    }
    ExprNode* slots = make_expr_node(O_ADR, type, make_leaf_node(O_ID, {}, type, table, table_offset));
    return make_assignment_node(make_expr_node(O_IND, type, offset_pointer(object, offset, type)), slots);
}

// The library of the Pascal family has set every table pointer when it allocated the object, but the constructor of an
// interface that is not `novtable` has since pointed it at that interface's own table.
ExprNode* restore_interface_pointers(TypeRecord* class_type, SymbolRecord* record)
{
    int32_t record_offset = class_record_header_size;
    ExprNode* stores = nullptr;
    for (const Subobject& subobject : list_subobjects(class_type)) {
        if (!subobject.has_table_pointer)
            continue;
        if (!subobject.type->is_pascal_class() && !subobject.type->has_model(ClassModel::no_vtable))
            stores = make_sequence(stores, store_table_pointer(subobject, record, record_offset));
        record_offset += subobject.type->class_info->vtable_size;
    }
    return stores;
}

void emit_cxx_table(SymbolRecord* table)
{
    bool has_headers = table->owner->has_model(ClassModel::rtti);
    std::vector<Subobject> subobjects = list_subobjects(table->owner);
    std::vector<PartSlots> parts = fill_table_parts(table, subobjects);

    SegmentSelection restore{no_segment_id};
    begin_table(table);
    if (has_headers)
        emit_type_descriptor_ref(table->owner);
    uint32_t size_of_parts = 0;
    auto slots = parts.begin();
    for (const Subobject& subobject : subobjects) {
        if (!subobject.has_table_pointer)
            continue;
        if (has_headers) {
            emit_data_dword(subobject.offset);
            emit_data_dword(size_of_parts);
        }
        size_of_parts += layout::table_part_header_size + static_cast<uint32_t>(slots->size()) * target_pointer_size;
        for (SymbolRecord* function : *slots++)
            emit_address_or_null(function);
    }
}

void emit_virtual_table(SymbolRecord* table)
{
    bool mergeable = table->has(SymbolFlag::virtual_segment);
    bool is_pascal = table->owner->is_pascal_class();
    if (is_pascal && mergeable && !class_record_is_local(table->owner)) {
        make_external(table);
        return;
    }
    table->flags.set(SymbolFlag::defined);
    table->segment = static_cast<int16_t>(current_segments.data);
    if (mergeable)
        assign_named_virdef(table, current_segments.data, mangle_name(table));
    is_pascal ? emit_class_record(table) : emit_cxx_table(table);
}

} // namespace

// A Pascal-family base is queued first, since the record of a derived class is checked against those of its bases.
SymbolRecord* make_vtable_symbol(TypeRecord* class_type)
{
    SymbolRecord*& table = class_type->class_info->vtable_symbol;
    if (table)
        return table;
    if (class_type->bases() && class_type->bases()->base->is_pascal_class())
        make_vtable_symbol(class_type->bases()->base)->flags.set(SymbolFlag::used);

    SymbolKind kind = table_storage_class(class_type);
    table = new_symbol(
        predefined_names.empty, symbol_table.file_scope, kind, make_array_type(runtime_symbols.void_pointer, 1),
        SymbolFlag::compiler_made | SymbolFlag::class_member, static_cast<int16_t>(current_segments.data));
    table->owner = class_type;
    table->flags.set(SymbolFlag::virtual_segment, CONFIG.virtual_tables == VirtualTables::virdef);
    if (kind == SymbolKind::external)
        make_external(table);
    else
        pending_items.virtual_tables.push(table);
    return table;
}

ExprNode* make_class_reference(TypeRecord* class_type, TypeRecord* pointer_type)
{
    return make_leaf_node(O_ID, NodeFlag::not_lvalue, pointer_type, make_vtable_symbol(class_type));
}

ExprNode* vptr_init_expression(TypeRecord* class_type)
{
    if (inlining.precompiling || !class_type->is_polymorphic() || class_type->has_model(ClassModel::no_vtable))
        return nullptr;
    SymbolRecord* table = make_vtable_symbol(class_type);
    table->flags.set(SymbolFlag::used);
    if (class_type->is_pascal_class())
        return restore_interface_pointers(class_type, table);

    bool has_headers = class_type->has_model(ClassModel::rtti);
    int32_t table_offset = has_headers ? layout::table_descriptor_size : 0;
    ExprNode* stores = nullptr;
    for (const Subobject& subobject : list_subobjects(class_type)) {
        if (!subobject.has_table_pointer)
            continue;
        table_offset += has_headers ? layout::table_part_header_size : 0;
        stores = make_sequence(stores, store_table_pointer(subobject, table, table_offset));
        table_offset += subobject.type->class_info->vtable_size;
    }
    return stores;
}

int32_t table_pointer_offset(TypeRecord* class_type)
{
    const SymbolRecord* pointer = find_vptr_member(class_type);
    return pointer ? pointer->value : 0;
}

ExprNode* load_table_pointer(ExprNode* object, TypeRecord* class_type, TypeRecord* type)
{
    return make_expr_node(O_IND, type, offset_pointer(object, table_pointer_offset(class_type), type));
}

int32_t virtual_slot_offset(const SymbolRecord* method)
{
    return method->virtual_index - 1 - (method->owner->is_pascal_class() ? pascal_slots_before_pointer : 0);
}

bool emit_pending_virtual_tables()
{
    bool any = !pending_items.virtual_tables.empty();
    while (SymbolRecord* table = pending_items.virtual_tables.pop())
        emit_virtual_table(table);
    return any;
}

} // namespace qz
