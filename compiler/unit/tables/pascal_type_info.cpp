// Pascal-family type information: a pointer to what follows it, a kind byte, the type's name, and data by the kind. The
// library's own value types are C++ classes here, and are recognised by their names.
#include "compiler/unit/tables/pascal_type_info.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/tables/class_records.h"
#include "compiler/unit/tables/type_descriptors.h"
#include "compiler/unit/tables/virtual_tables.h"
#include "compiler/unit/templates/template_state.h"

#include <algorithm>
#include <vector>

namespace qz {

namespace {

enum class InfoKind : uint8_t {
    none = 0,
    integer = 1,
    character = 2,
    enumeration = 3,
    floating = 4,
    set = 6,
    class_type = 7,
    method = 8,
    wide_character = 9,
    long_string = 10,
    wide_string = 11,
    variant = 12,
    array = 13,
    interface = 15,
    int64 = 16,
    dynamic_array = 17,
};

enum class OrdinalType : uint8_t { signed_byte, unsigned_byte, signed_word, unsigned_word, long_word, wide_char = 9 };
enum class FloatType : uint8_t { single, double_precision, extended, currency = 4 };

struct Ordinal {
    TypeKind kind;
    OrdinalType type;
    uint32_t minimum;
    uint32_t maximum;
};

constexpr Ordinal ordinals[] = {
    {TypeKind::char_type, OrdinalType::signed_byte, 0xFFFFFF80, 0x7F},
    {TypeKind::signed_char, OrdinalType::signed_byte, 0xFFFFFF80, 0x7F},
    {TypeKind::unsigned_char, OrdinalType::unsigned_byte, 0, 0xFF},
    {TypeKind::wchar_type, OrdinalType::wide_char, 0, 0xFFFF},
    {TypeKind::short_type, OrdinalType::signed_word, 0xFFFF8000, 0x7FFF},
    {TypeKind::unsigned_short, OrdinalType::unsigned_word, 0, 0xFFFF},
    {TypeKind::int_type, OrdinalType::long_word, 0x80000000, 0x7FFFFFFF},
    {TypeKind::unsigned_int, OrdinalType::long_word, 0, 0xFFFFFFFF},
    {TypeKind::long_type, OrdinalType::long_word, 0x80000000, 0x7FFFFFFF},
    {TypeKind::unsigned_long, OrdinalType::long_word, 0, 0xFFFFFFFF},
    {TypeKind::bool_type, OrdinalType::unsigned_byte, 0, 1},
};

struct LibraryType {
    std::string_view name;
    InfoKind kind;
};

constexpr LibraryType library_types[] = {
    {"OstrelInterface", InfoKind::interface},
    {"DynamicArray", InfoKind::dynamic_array},
    {"Set", InfoKind::set},
    {"AnsiString", InfoKind::long_string},
    {"WideString", InfoKind::wide_string},
    {"Variant", InfoKind::variant},
    {"OleVariant", InfoKind::variant},
    {"Currency", InfoKind::floating},
    {"TDateTime", InfoKind::floating},
};

constexpr uint32_t field_accessor_mark = 0xFF000000;
constexpr uint32_t virtual_accessor_mark = 0xFE000000;
constexpr uint32_t no_default_value = 0x80000000;

const Ordinal* find_ordinal(const TypeRecord* type)
{
    auto found = std::ranges::find(ordinals, type->kind, &Ordinal::kind);
    return found == std::end(ordinals) ? nullptr : found;
}

// Objects of the library's classes are always reached through pointers, which therefore stand for their classes.
TypeRecord* described_type(TypeRecord* type)
{
    return type->is_pointer() && type->base->is_class() ? type->base : type;
}

bool has_consecutive_values(const TypeRecord* type)
{
    for (const SymbolRecord* constant = type->enumerators; constant && constant->next_enumerator;
         constant = constant->next_enumerator) {
        if (int64_t{constant->value} + 1 != constant->next_enumerator->value)
            return false;
    }
    return true;
}

InfoKind class_kind(const TypeRecord* type)
{
    if (type->is_pascal_class())
        return InfoKind::class_type;
    auto found = std::ranges::find(library_types, library_class_name(type), &LibraryType::name);
    return type->has_model(ClassModel::pascal_return) && found != std::end(library_types) ? found->kind
                                                                                          : InfoKind::none;
}

InfoKind info_kind(TypeRecord* type)
{
    switch (type->kind) {
    case TypeKind::class_type: return class_kind(type);
    case TypeKind::wchar_type: return InfoKind::wide_character;
    case TypeKind::bool_type: return InfoKind::enumeration;
    case TypeKind::enumeration: return has_consecutive_values(type) ? InfoKind::enumeration : InfoKind::integer;
    case TypeKind::closure: return InfoKind::method;
    case TypeKind::array: return strip_arrays(type)->is_class() ? InfoKind::array : InfoKind::none;
    default:
        if (type->is_int64() || type->is_floating())
            return type->is_int64() ? InfoKind::int64 : InfoKind::floating;
        return type->is_character() ? InfoKind::character : find_ordinal(type) ? InfoKind::integer : InfoKind::none;
    }
}

bool has_type_info(TypeRecord* type)
{
    return type && info_kind(described_type(type)) != InfoKind::none;
}

std::string_view info_name(const TypeRecord* type)
{
    if (type->is_class())
        return library_class_name(type);
    if (type->is_enum())
        return type->tag ? type->tag->name->view() : "";
    return type->is_basic() ? type_kind_properties(type->kind).name : "";
}

template <class Code>
void emit_code(Code code)
{
    emit_data_byte(static_cast<uint8_t>(code));
}

void emit_range(const Ordinal& ordinal)
{
    emit_code(ordinal.type);
    emit_data_dword(ordinal.minimum);
    emit_data_dword(ordinal.maximum);
}

void emit_enumeration(TypeRecord* type)
{
    int32_t minimum = type->enumerators ? type->enumerators->value : 0;
    int32_t maximum = minimum;
    for (const SymbolRecord* constant = type->enumerators; constant; constant = constant->next_enumerator) {
        minimum = std::min(minimum, constant->value);
        maximum = std::max(maximum, constant->value);
    }
    const Ordinal* underlying = type->underlying() ? find_ordinal(type->underlying()) : nullptr;
    emit_range({type->kind, underlying ? underlying->type : OrdinalType::long_word, static_cast<uint32_t>(minimum),
                static_cast<uint32_t>(maximum)});
    if (!has_consecutive_values(type))
        return;
    emit_type_info_ref(type);
    for (const SymbolRecord* constant = type->enumerators; constant; constant = constant->next_enumerator)
        emit_short_string(constant->name->view());
}

void emit_basic_type(TypeRecord* type)
{
    if (type->is_floating()) {
        emit_data_byte(static_cast<uint8_t>(static_cast<int>(type->kind) - static_cast<int>(TypeKind::float_type)));
    } else if (type->is_int64()) {
        for (uint32_t half : {0u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu})
            emit_data_dword(half);
    } else {
        emit_range(*find_ordinal(type));
    }
    if (type->is_bool()) {
        emit_type_info_ref(type);
        emit_short_string("false");
        emit_short_string("true");
    }
}

void emit_method(const TypeRecord* closure)
{
    const TypeRecord* result = closure->base->base->return_type();
    emit_data_byte(!result->is_void());
    for (uint32_t index = 0; closure->closure_signature && index < closure->count; ++index)
        emit_data_byte(static_cast<uint8_t>(closure->closure_signature[index]));
    if (!result->is_void())
        emit_short_string(closure->tag ? std::string(closure->tag->name->view()) : type_text_without_namespace(result));
}

void emit_accessor(SymbolRecord* accessor, uint32_t absent, bool writes)
{
    while (accessor && accessor->is_property())
        accessor = writes ? accessor->property->write : accessor->property->read;
    if (!accessor) {
        emit_data_dword(absent);
    } else if (!accessor->is_function()) {
        emit_data_dword(field_accessor_mark | static_cast<uint32_t>(accessor->value));
    } else if (accessor->virtual_index > 0) {
        emit_data_dword(virtual_accessor_mark | static_cast<uint16_t>(virtual_slot_offset(accessor)));
    } else {
        require_function_address(accessor);
        emit_address_or_null(accessor);
    }
}

void emit_property(SymbolRecord* member)
{
    const PropertyRecord& property = *member->property;
    emit_type_info_ref(member->type);
    emit_accessor(property.read, 0, false);
    emit_accessor(property.write, 0, true);
    emit_accessor(property.stored, property.stored_constant, false);
    emit_data_dword(property.index);
    emit_data_dword(property.has_default ? property.default_value : no_default_value);
    emit_data_word(property.property_number);
    emit_short_string(member->name->view());
}

void emit_class(TypeRecord* type)
{
    std::vector<SymbolRecord*> properties;
    for (SymbolRecord* member = type->members(); member; member = member->next_member) {
        if (member->is_property() && member->has(MemberFlag::published) && has_type_info(member->type))
            properties.push_back(member);
    }
    SymbolRecord* record = make_vtable_symbol(type);
    record->flags.set(SymbolFlag::used);
    emit_symbol_address(record, pascal_table_pointer_offset);
    emit_type_info_ref(type->bases() ? type->bases()->base : nullptr);
    emit_data_word(type->class_info->property_count);
    emit_short_string(current_segments.base_name);
    emit_data_word(static_cast<uint16_t>(properties.size()));
    for (SymbolRecord* property : properties)
        emit_property(property);
}

void emit_library_type(TypeRecord* type, InfoKind kind)
{
    const ParameterNode* arguments = type->links().arguments;
    if (kind == InfoKind::set) {
        emit_code(type->size == target_int_size ? OrdinalType::long_word
                  : type->size == 2             ? OrdinalType::unsigned_word
                                                : OrdinalType::unsigned_byte);
    }
    if (kind == InfoKind::set || kind == InfoKind::dynamic_array)
        emit_type_info_ref(arguments ? arguments->type : nullptr);
    else if (kind == InfoKind::floating)
        emit_code(library_class_name(type) == "Currency" ? FloatType::currency : FloatType::double_precision);
}

} // namespace

bool pascal_type_info_is_external(TypeRecord* type)
{
    return type->is_class() && (type->size == 0 || type->has_model(ClassModel::pascal_implementation));
}

void emit_pascal_type_info(SymbolRecord* symbol)
{
    TypeRecord* type = described_type(symbol->type);
    InfoKind kind = info_kind(type);
    emit_symbol_address(symbol, target_pointer_size);
    emit_code(kind);
    emit_short_string(info_name(type));

    if (kind == InfoKind::class_type) {
        emit_class(type);
    } else if (type->is_class()) {
        emit_library_type(type, kind);
    } else if (type->is_enum()) {
        emit_enumeration(type);
    } else if (type->is_closure()) {
        emit_method(type);
    } else if (type->is_array()) {
        emit_data_dword(type_size(type));
        emit_data_dword(total_element_count(type));
        emit_type_info_ref(strip_arrays(type));
    } else {
        emit_basic_type(type);
    }
}

void emit_type_info_ref(TypeRecord* type, int32_t offset)
{
    if (!has_type_info(type))
        emit_data_dword(0);
    else
        emit_symbol_address(get_exception_type_descriptor(described_type(type), {}, DescriptorForm::pascal_type_info),
                            offset);
}

uint32_t short_string_size(std::string_view text)
{
    return 1 + static_cast<uint32_t>(std::min<size_t>(text.size(), UINT8_MAX));
}

void emit_short_string(std::string_view text)
{
    text = text.substr(0, UINT8_MAX);
    emit_data_byte(static_cast<uint8_t>(text.size()));
    for (char character : text)
        emit_data_byte(static_cast<uint8_t>(character));
}

std::string_view library_class_name(const TypeRecord* class_type)
{
    const NameRecord* name = class_template_name(class_type);
    return name ? name->view() : "";
}

} // namespace qz
