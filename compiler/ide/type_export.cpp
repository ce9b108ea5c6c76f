// Compiler types as debug type indices. An expression can build types that the program's debug information never
// named: a pointer to a member's type, a cast to `const T *`, an array of a struct. Such a type is given a record of
// its own, synthesised in the current module above the file's records, so that every service that speaks in debug
// types can be handed it; importing that record gives the type back. A type that came from the debug information
// keeps the index that it came from.
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/ide/evaluator.h"
#include "platform/debug_format.h"

#include <algorithm>

namespace qz::ide {

using namespace debuginfo;
using debug_format::Leaf;

namespace {

// A record starts with its length, which counts the bytes after it, and its leaf.
platform::ByteWriter begin_record(Leaf leaf)
{
    platform::ByteWriter out;
    out.u16(0);
    out.u16(static_cast<uint16_t>(leaf));
    return out;
}

std::vector<uint8_t> end_record(platform::ByteWriter& out)
{
    out.patch_u16(0, uint16_t(out.size() - 2));
    return out.data();
}

uint8_t calling_code(const TypeRecord* function)
{
    namespace code = debug_format::calling_convention;
    uint8_t convention = function->convention == CallingConvention::pascal_call ? code::pascal
                         : function->convention == CallingConvention::fastcall  ? code::fastcall
                         : function->convention == CallingConvention::stdcall   ? code::stdcall
                                                                                : code::c;
    return uint8_t(convention | (function->is_variadic() ? code::variadic : 0));
}

uint32_t modifiers_of(Qualifiers qualifiers)
{
    return (qualifiers.has(Qualifier::is_const) ? type_modifier::is_const : 0) |
           (qualifiers.has(Qualifier::is_volatile) ? type_modifier::is_volatile : 0);
}

} // namespace

TypeIndex DbEval32::export_compiler_type(uint32_t modifiers, TypeRecord* type)
{
    modifiers &= type_modifier::is_const | type_modifier::is_volatile;
    // A name without a declaration has the type of an undeclared function: it has no debug form.
    if (!type || type == runtime_symbols.default_function)
        return 0;
    if (type->debug_index && modifiers == 0)
        return type->debug_index;
    if (type->is_pointer_or_reference() && !type->is_member_pointer())
        return export_pointer_type(modifiers, type);
    if (modifiers) {
        const TypeIndex underlying = export_compiler_type(0, type);
        if (underlying == 0)
            return 0;
        platform::ByteWriter out = begin_record(Leaf::modifier);
        out.u16(uint16_t(modifiers));
        out.u32(underlying);
        return reader_.synthesise_type(end_record(out));
    }
    if (type->is_array())
        return export_array_type(type);
    if (type->is_function())
        return export_function_type(type);
    if (type->is_closure() && type->base && type->base->is_pointer() && type->base->base->is_function()) {
        const TypeIndex function = export_function_type(type->base->base);
        if (function == 0)
            return 0;
        // The closure's record is its function's, under its own leaf.
        std::array<uint8_t, 34> bytes{};
        const platform::Bytes record = reader_.debug_type_read(bytes.size(), function);
        std::ranges::copy(record, bytes.begin());
        platform::store<uint16_t>(&bytes[2], static_cast<uint16_t>(Leaf::closure));
        return reader_.synthesise_type(std::span(bytes).first(record.size()));
    }
    if (type->is_class()) {
        // The record names the class by its place in the table, which import reads back.
        auto found = std::ranges::find(exported_classes_, type);
        if (found == exported_classes_.end())
            found = exported_classes_.insert(found, type);
        platform::ByteWriter out = begin_record(Leaf::union_type);
        out.u16(0);
        out.u32(uint32_t(found - exported_classes_.begin()) + 1);
        out.zeros(16);
        return reader_.synthesise_type(end_record(out));
    }
    return 0;
}

// A pointer to a basic type has an index of its own, the basic type's with the near pointer's bits.
TypeIndex DbEval32::export_pointer_type(uint32_t modifiers, TypeRecord* type)
{
    constexpr TypeIndex near_pointer_bits = 0x400;
    const TypeIndex pointee = export_compiler_type(modifiers_of(type->target_qualifiers), type->base);
    if (pointee == 0)
        return 0;
    if (pointee < first_record_index && !(pointee & primitive_pointer_bits) && modifiers == 0 && !type->is_reference())
        return pointee | near_pointer_bits;
    namespace attribute = debug_format::pointer_attribute;
    uint16_t attributes = (modifiers & type_modifier::is_const ? attribute::is_const : 0) |
                          (modifiers & type_modifier::is_volatile ? attribute::is_volatile : 0) |
                          (type->is_reference() ? attribute::reference : 0);
    platform::ByteWriter out = begin_record(Leaf::pointer);
    out.u16(attributes);
    out.u32(pointee);
    out.zeros(6);
    return reader_.synthesise_type(end_record(out));
}

// The byte size and the element count are numeric leaves: a count of 32768 or more takes the long form, where a
// plain 16-bit word would read back as a leaf code.
TypeIndex DbEval32::export_array_type(TypeRecord* type)
{
    const TypeIndex element = export_compiler_type(modifiers_of(type->target_qualifiers), type->element());
    if (element == 0)
        return 0;
    platform::ByteWriter out = begin_record(Leaf::array);
    out.u32(element);
    out.zeros(8);
    debug_format::put_numeric(out, type_size(type->element()) * type->count);
    debug_format::put_numeric(out, type->count);
    return reader_.synthesise_type(end_record(out));
}

// A function's parameters are known only from a debug record of its own; without one the record lists none.
TypeIndex DbEval32::export_function_type(TypeRecord* type)
{
    const TypeIndex result = export_compiler_type(modifiers_of(type->return_qualifiers()), type->return_type());
    if (result == 0)
        return 0;
    uint16_t parameter_count = 0;
    TypeIndex parameter_list = 0;
    if (type->debug_index && reader_.debug_type_leaf(type->debug_index) == static_cast<uint16_t>(Leaf::procedure)) {
        const TypeView view = reader_.debug_type_record(type->debug_index);
        parameter_count = view.u16(10);
        parameter_list = view.u32(12);
    }
    platform::ByteWriter out = begin_record(Leaf::procedure);
    out.u32(result);
    out.u8(calling_code(type));
    out.u8(0);
    out.u16(parameter_count);
    out.u32(parameter_list);
    return reader_.synthesise_type(end_record(out));
}

} // namespace qz::ide
