// The debug record of each kind of type.
#include "compiler/backend/debug/debug_names.h"
#include "compiler/backend/debug/type_table.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/queries/symbol_queries.h"

namespace qz::backend {

using namespace debug_format;

namespace {

constexpr uint16_t first_member_pointer_form = 31;
constexpr uint8_t near_slot = 5; // each half of a byte in a table's shape

// A class's record with the positions of the fields that are filled in later.
struct ClassRecord {
    TypeRecord* type;
    StoredRecord stored = {};
    size_t member_count = 0, fields = 0, properties = 0, container = 0, shape = 0, size = 0;
};

struct IncompleteClasses {
    std::vector<ClassRecord> records;
};

IncompleteClasses incomplete_classes;
const StateRegion incomplete_classes_region{incomplete_classes};

std::string tag_name(const TypeRecord* type)
{
    bool is_named = type->tag && type->tag->name && !is_unnamed_tag_name(type->tag->name);
    return is_named ? debug_display_name(type->tag, NameQualification::qualified) : "";
}

uint32_t containing_class_index(const TypeRecord* type)
{
    return cplusplus_mode && type->tag ? debug_type_index(type->tag->owner) : 0;
}

uint32_t write_pointer_type(TypeRecord* type, Qualifiers qualifiers)
{
    TypeRecordBuffer record(Leaf::pointer);
    record.u16((type->kind == TypeKind::near_pointer ? pointer_attribute::near32 : 0) |
               (type->is_reference() ? pointer_attribute::reference : 0) |
               (qualifiers.has(Qualifier::is_const) ? pointer_attribute::is_const : 0) |
               (qualifiers.has(Qualifier::is_volatile) ? pointer_attribute::is_volatile : 0));
    size_t pointee = record.placeholder();
    StoredRecord stored = end_type_record(record, qualifiers.empty() ? type : nullptr);
    stored.fill(pointee, debug_type_index(type->base, type->target_qualifiers));
    return stored.index;
}

void write_member_pointer_type(TypeRecord* type)
{
    TypeRecordBuffer record(Leaf::pointer);
    record.u16(type->base->is_function() ? pointer_attribute::to_member_function : pointer_attribute::to_data_member);
    size_t member = record.placeholder();
    record.u16(static_cast<uint16_t>(type->member_pointer_form) + first_member_pointer_form);
    size_t owner = record.placeholder();
    StoredRecord stored = end_type_record(record, type);
    stored.fill(member, debug_type_index(type->base, type->target_qualifiers));
    stored.fill(owner, debug_type_index(type->member_class));
}

void write_array_type(TypeRecord* type)
{
    TypeRecordBuffer record(Leaf::array);
    size_t element = record.placeholder();
    record.u32(basic_type(TypeKind::short_type)->debug_index); // of the index
    record.name("");
    record.numeric(known_size(type));
    record.numeric(type->count);
    StoredRecord stored = end_type_record(record, type);
    stored.fill(element, debug_type_index(type->element()));
}

enum class Ellipsis : uint8_t { absent, present };

uint32_t write_argument_list(const ParameterNode* parameters, Ellipsis ellipsis)
{
    TypeRecordBuffer record(Leaf::argument_list);
    record.u16(static_cast<uint16_t>(count_parameters(parameters) + (ellipsis == Ellipsis::present)));
    for (const ParameterNode* parameter = parameters; parameter; parameter = parameter->next)
        record.u32(debug_type_index(parameter->type, parameter->qualifiers));
    if (ellipsis == Ellipsis::present)
        record.u32(0);
    return end_type_record(record).index;
}

uint8_t convention_code(const TypeRecord* function, const TypeRecord* owner)
{
    uint8_t code = function->convention == CallingConvention::cdecl_call    ? calling_convention::c
                   : function->convention == CallingConvention::pascal_call ? calling_convention::pascal
                   : function->convention == CallingConvention::fastcall    ? calling_convention::fastcall
                                                                            : calling_convention::stdcall;
    return code | (function->is_variadic() ? calling_convention::variadic : 0) |
           (owner && owner->has_model(ClassModel::fast_this) ? calling_convention::fast_this : 0);
}

// `type` is the function type itself or a closure over it.
void write_signature(TypeRecord* type, const TypeRecord* function, TypeRecord* owner)
{
    const ParameterNode* self =
        function->parameters && function->parameters->is_hidden() ? function->parameters : nullptr;
    if (self && !owner)
        owner = self->type->is_pointer_or_reference() ? self->type->base : self->type;
    bool is_member = owner && !type->is_closure();
    const ParameterNode* parameters = skip_hidden_parameters(function->parameters);

    TypeRecordBuffer record(type->is_closure() ? Leaf::closure : is_member ? Leaf::member_function : Leaf::procedure);
    size_t result = record.placeholder();
    size_t class_type = is_member ? record.placeholder() : 0;
    size_t this_type = is_member ? record.placeholder() : 0;
    record.u8(convention_code(function, owner));
    record.u8(0);
    record.u16(static_cast<uint16_t>(count_parameters(parameters)));
    size_t arguments = record.placeholder();
    if (is_member)
        record.u32(0); // no adjustment of `this`

    StoredRecord stored = end_type_record(record, type);
    stored.fill(result, debug_type_index(function->return_type(), function->return_qualifiers()));
    if (is_member) {
        stored.fill(class_type, debug_type_index(owner));
        stored.fill(this_type, self ? debug_type_index(self->type, self->qualifiers) : 0);
    }
    stored.fill(arguments,
                write_argument_list(parameters, function->is_variadic() ? Ellipsis::present : Ellipsis::absent));
}

void write_enum_type(TypeRecord* type)
{
    std::vector<TypeRecordBuffer> entries;
    for (SymbolRecord* enumerator = type->enumerators; enumerator; enumerator = enumerator->next_enumerator) {
        TypeRecordBuffer& entry = entries.emplace_back(Leaf::enumerator);
        entry.u16(0); // no attributes
        entry.name(symbol_name_or_default(enumerator));
        entry.browse_offset(enumerator);
        entry.numeric(static_cast<uint32_t>(enumerator->value));
    }

    TypeRecordBuffer record(Leaf::enumeration);
    record.u16(static_cast<uint16_t>(entries.size()));
    record.u32(debug_type_index(type->underlying() ? type->underlying() : int_type()));
    size_t fields = record.placeholder();
    size_t container = record.placeholder();
    record.name(tag_name(type));
    StoredRecord stored = end_type_record(record, type);
    stored.fill(fields, write_field_list(entries));
    stored.fill(container, containing_class_index(type));
}

// Gathers the entries of a class's field list, writing the records that they refer to on the way.
class FieldCollector {
public:
    explicit FieldCollector(TypeRecord* type) : type_(type) {}

    uint32_t add_table_pointer(); // returns the table's shape
    void add_bases();
    void add_members();

    std::span<const TypeRecordBuffer> entries() const { return entries_; }
    uint16_t count() const { return static_cast<uint16_t>(entries_.size()); }

private:
    bool is_described(const SymbolRecord* member) const;
    void add_virtual_base(Leaf leaf, const ClassBaseNode& base, uint32_t offset);
    void add_data_member(SymbolRecord* member);
    void add_method(SymbolRecord* first);
    void add_nested_type(SymbolRecord* member);

    TypeRecord* type_;
    std::vector<TypeRecordBuffer> entries_;
};

uint32_t FieldCollector::add_table_pointer()
{
    auto slot_count = static_cast<uint16_t>(type_->class_info->vtable_size / target_pointer_size);
    if (!cplusplus_mode || slot_count == 0)
        return 0;

    TypeRecordBuffer shape(Leaf::table_shape);
    shape.u16(slot_count);
    for (int slot = 0; slot < slot_count; slot += 2)
        shape.u8(slot + 1 < slot_count ? near_slot << 4 | near_slot : near_slot);
    uint32_t shape_index = end_type_record(shape).index;

    TypeRecordBuffer pointer(Leaf::pointer);
    pointer.u16(pointer_attribute::near32);
    pointer.u32(shape_index);
    uint32_t pointer_index = end_type_record(pointer).index;

    for (const SymbolRecord* member = type_->members(); member; member = member->next_member) {
        if (member->name != hidden_virtual_name())
            continue;
        TypeRecordBuffer& entry = entries_.emplace_back(Leaf::table_pointer);
        entry.u32(pointer_index);
        entry.numeric(member->value);
    }
    return shape_index;
}

// Bases code their access in their own way.
uint16_t base_attributes(Leaf leaf, Access access)
{
    constexpr uint16_t direct = 2;
    uint16_t code = access == Access::public_access ? 3 : access == Access::protected_access ? 1 : 2;
    return leaf == Leaf::indirect_virtual_base ? code : code | direct;
}

void FieldCollector::add_virtual_base(Leaf leaf, const ClassBaseNode& base, uint32_t offset)
{
    TypeRecordBuffer entry(leaf);
    entry.u32(debug_type_index(base.base));
    entry.u32(debug_type_index(runtime_symbols.void_pointer));
    entry.u16(base_attributes(leaf, base.access));
    entry.numeric(offset);
    entry.u16(static_cast<uint16_t>(Leaf::signed16));
    entry.u16(UINT16_MAX); // -1: the pointer leads to the base itself, not to a table
    entries_.push_back(std::move(entry));
}

const ClassBaseNode* find_virtual_base_pointer(const TypeRecord* type, const TypeRecord* base)
{
    for (const ClassBaseNode* node = type->bases(); node; node = node->next)
        if (node->is_virtual() && node->base == base)
            return node;
    return nullptr;
}

void FieldCollector::add_bases()
{
    for (const ClassBaseNode* base = type_->bases(); base; base = base->next) {
        if (base->is_virtual() || !base->base->is_class())
            continue;
        TypeRecordBuffer entry(Leaf::base_class);
        entry.u32(debug_type_index(base->base));
        entry.u16(base_attributes(Leaf::base_class, base->access));
        entry.numeric(base->offset);
        entries_.push_back(std::move(entry));
    }
    for (const ClassBaseNode* base = type_->virtual_bases(); base; base = base->next) {
        const ClassBaseNode* pointer = find_virtual_base_pointer(type_, base->base);
        bool is_direct = pointer && !pointer->is_added_by_layout();
        add_virtual_base(is_direct ? Leaf::virtual_base : Leaf::indirect_virtual_base, is_direct ? *pointer : *base,
                         pointer ? pointer->offset : base->offset);
    }
}

uint16_t access_code(const SymbolRecord* member)
{
    return cplusplus_mode ? static_cast<uint16_t>(member->access) : 0;
}

uint32_t write_bit_field_type(SymbolRecord* member)
{
    TypeRecordBuffer record(Leaf::bit_field);
    record.u8(member->bit_width);
    record.u8(member->bit_offset);
    record.u32(debug_type_of(member));
    return end_type_record(record).index;
}

void put_accessor(TypeRecordBuffer& record, const SymbolRecord* accessor)
{
    if (accessor && accessor->is_function())
        record.name(symbol_name_or_default(accessor));
    else
        record.u32(accessor ? accessor->value : 0);
}

uint32_t write_property_type(SymbolRecord* member)
{
    const PropertyRecord& property = *member->property;
    TypeRecordBuffer record(Leaf::property);
    record.u32(debug_type_of(member));
    record.u16((property.read && property.read->is_function() ? property_accessor::reads_by_method : 0) |
               (property.write && property.write->is_function() ? property_accessor::writes_by_method : 0));
    record.u32(property.index_parameters ? write_argument_list(property.index_parameters, Ellipsis::absent) : 0);
    record.u32(property.index);
    put_accessor(record, property.read);
    put_accessor(record, property.write);
    // An automated property is reached by its dispatch identifier; a debugger shows it by its accessors.
    record.u32(uint32_t(property.dispid));
    return end_type_record(record).index;
}

void FieldCollector::add_data_member(SymbolRecord* member)
{
    bool is_static = member->kind != SymbolKind::member || member->is_static_member();
    TypeRecordBuffer entry(is_static ? Leaf::static_member : Leaf::member);
    entry.u32(member->is_bit_field()                      ? write_bit_field_type(member)
              : member->is_property() && member->property ? write_property_type(member)
                                                          : debug_type_of(member));
    entry.u16(access_code(member) | (member->is_bit_field() ? member_attribute::bit_field : 0));
    entry.name(symbol_name_or_default(member));
    entry.browse_offset(member);
    if (!is_static)
        entry.numeric(member->value);
    entries_.push_back(std::move(entry));
}

uint16_t method_attributes(const SymbolRecord* method)
{
    using namespace member_attribute;
    constexpr uint16_t by_special_kind[] = {0, operator_function, conversion, constructor, destructor};
    return access_code(method) | by_special_kind[static_cast<size_t>(method->special_kind)] |
           (method->is_static_member() ? is_static : 0) |
           (method->is_virtual() ? (method->is_pure() ? pure_virtual : is_virtual) : 0) |
           (method->has(MemberFlag::compiler_generated) ? compiler_generated : 0);
}

// Conversion functions share a name in the compiler but not in the debugger, so each stands alone.
void FieldCollector::add_method(SymbolRecord* first)
{
    TypeRecordBuffer list(Leaf::method_list);
    uint16_t count = 0;
    for (SymbolRecord* method = first; method; method = first->is_conversion() ? nullptr : method->next_overload) {
        if (!method->is_function() || method->type->is_dependent())
            continue;
        list.u16(method_attributes(method));
        list.u32(debug_type_of(method));
        list.browse_offset(method);
        if (method->is_virtual())
            list.u32(method->virtual_index > 0 ? method->virtual_index - 1 : method->virtual_index);
        ++count;
    }
    if (count == 0)
        return;

    TypeRecordBuffer& entry = entries_.emplace_back(Leaf::method);
    entry.u16(count);
    entry.u32(end_type_record(list).index);
    entry.name(debug_display_name(first, NameQualification::plain));
}

void FieldCollector::add_nested_type(SymbolRecord* member)
{
    TypeRecordBuffer entry(Leaf::nested_type);
    entry.u32(debug_type_of(member));
    entry.name(symbol_name_or_default(member));
    entry.browse_offset(member);
    entries_.push_back(std::move(entry));
}

bool FieldCollector::is_described(const SymbolRecord* member) const
{
    if (!member->type || member->has(SymbolFlag::using_member) || member->kind == SymbolKind::enumerator)
        return false;
    if (!member->is_function())
        return !member->type->is_dependent() && !member->has(MemberFlag::compiler_generated);
    if (member->name == keyword_name(TokenCode::assign) && !type_->has_trait(ClassTrait::has_assignment))
        return false;
    return member->is_conversion() || !member->has(MemberFlag::later_overload);
}

void FieldCollector::add_members()
{
    for (SymbolRecord* member = type_->members(); member; member = member->next_member) {
        if (!is_described(member))
            continue;
        if (member->is_typedef() || member->is_tag())
            add_nested_type(member);
        else if (member->is_function())
            add_method(member);
        else if (member->kind == SymbolKind::member || member->kind == SymbolKind::named_constant)
            add_data_member(member);
    }
}

uint16_t class_properties(const TypeRecord* type)
{
    if (!cplusplus_mode)
        return 0;
    return (type->has_destructor() ? class_property::has_destructor : 0) |
           (type->has_constructors() ? class_property::has_constructors : 0) |
           (type->tag && type->tag->owner ? class_property::nested : 0) |
           (type->has_trait(ClassTrait::has_assignment) ? class_property::has_assignment : 0);
}

void fill_class_record(const ClassRecord& record)
{
    TypeRecord* type = record.type;
    record.stored.fill_word(record.properties, class_properties(type));
    record.stored.fill(record.container, containing_class_index(type));
    FieldCollector collector(type);
    if (!type->is_union())
        record.stored.fill(record.shape, collector.add_table_pointer());
    collector.add_bases();
    collector.add_members();
    record.stored.fill_word(record.member_count, collector.count());
    record.stored.fill(record.fields, write_field_list(collector.entries()));
}

// A class that is only declared so far may be defined further down, so its record waits for the end of the unit.
void write_class_type(TypeRecord* type)
{
    TypeRecordBuffer buffer(type->is_union()                         ? Leaf::union_type
                            : type->has_trait(ClassTrait::class_key) ? Leaf::class_type
                                                                     : Leaf::structure);
    ClassRecord record{type};
    record.member_count = buffer.word_placeholder();
    record.fields = buffer.placeholder();
    record.properties = buffer.word_placeholder();
    record.container = buffer.placeholder();
    if (!type->is_union()) {
        buffer.u32(0); // no list of derived classes
        record.shape = buffer.placeholder();
    }
    buffer.name(tag_name(type));

    bool waits = type->size == 0 && !is_exporting_types();
    if (waits) {
        buffer.u16(static_cast<uint16_t>(Leaf::unsigned32));
        record.size = buffer.placeholder();
    } else {
        buffer.numeric(type->size);
    }
    record.stored = end_type_record(buffer, type);
    if (waits)
        incomplete_classes.records.push_back(record);
    else
        fill_class_record(record);
}

} // namespace

void finish_incomplete_classes()
{
    while (!incomplete_classes.records.empty()) {
        for (const ClassRecord& record : std::exchange(incomplete_classes.records, {})) {
            record.stored.fill(record.size, record.type->size);
            fill_class_record(record);
        }
    }
}

void write_procedure_type(TypeRecord* type, TypeRecord* owner)
{
    write_signature(type, type, owner);
}

uint32_t write_qualified_type(TypeRecord* type, Qualifiers qualifiers)
{
    if (type->is_pointer_or_reference())
        return write_pointer_type(type, qualifiers);
    TypeRecordBuffer record(Leaf::modifier);
    record.u16(qualifiers.bits());
    record.u32(described_index(type));
    return end_type_record(record).index;
}

void emit_debug_type(TypeRecord* type)
{
    if (type->is_dependent())
        return;
    bool is_plain_pointer =
        type->kind == TypeKind::near_pointer && !type->is_reference() && type->target_qualifiers.empty();
    if (is_plain_pointer && type->base->is_basic()) {
        type->debug_index = described_index(type->base) + primitive_pointer;
        return;
    }
    switch (type->kind) {
    case TypeKind::near_pointer: write_pointer_type(type, {}); return;
    case TypeKind::array: return write_array_type(type);
    case TypeKind::function: return write_procedure_type(type, nullptr);
    case TypeKind::class_type: return write_class_type(type);
    case TypeKind::enumeration: return write_enum_type(type);
    case TypeKind::member_pointer: return write_member_pointer_type(type);
    case TypeKind::closure: return write_signature(type, type->base->base, nullptr);
    default: return;
    }
}

} // namespace qz::backend
