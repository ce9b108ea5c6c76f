// The declaration text of a type of the debug information, read from its records as a C++ declaration of the
// Pascal-family extensions reads: "AnsiString", "Set<...>", "void (__closure *)(int)", "int __property". The text
// is built from the inside out: each pointer, array and function wraps the declarator that it already holds.
#include "compiler/decl/names/type_text.h"
#include "compiler/ide/debuginfo/debug_names.h"
#include "compiler/ide/evaluator.h"
#include "platform/debug_format.h"

#include <algorithm>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;
using debug_format::Leaf;

namespace {

constexpr int deepest_type = 64; // a chain of records longer than this turns back on itself

std::string qualifier_words(uint32_t modifiers, bool leading)
{
    std::string words;
    if (modifiers & type_modifier::is_const)
        words += leading ? "const " : " const";
    if (modifiers & type_modifier::is_volatile)
        words += leading ? "volatile " : " volatile";
    return words;
}

// A pointer's mark with its own qualifiers in front of what it points from: "* const p".
std::string pointer_declarator(std::string_view mark, uint32_t modifiers, const std::string& declarator)
{
    std::string text = std::string(mark) + qualifier_words(modifiers, false);
    if (text.size() > mark.size() && !declarator.empty())
        text += " ";
    return text + declarator;
}

void copy_cut(const std::string& text, uint32_t size, char* buffer)
{
    if (!buffer || !size)
        return;
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

} // namespace

// The parameter types of an argument list, "(int,char *)"; an unknown one is "????".
std::string DbEval32::debug_parameter_text(TypeIndex arguments)
{
    std::string text = "(";
    bool first = true;
    for (TypeIndex argument : reader_.argument_types(arguments)) {
        if (!std::exchange(first, false))
            text += ",";
        text += reader_.debug_type_is_unavailable(argument) ? "????" : debug_type_declaration(argument, {}, 0);
    }
    return text + ")";
}

// The type with `declarator` (a name, or what an outer type made of it) in its place.
std::string DbEval32::debug_type_declaration(TypeIndex type, std::string declarator, uint32_t modifiers)
{
    // A declarator that begins with an array bound or a parameter list follows its type without a blank.
    bool is_suffix = false;
    std::string property_suffix;
    const auto enclosed = [&] {
        if (!declarator.empty() && !is_suffix)
            declarator = "(" + declarator + ")";
    };
    const auto with_base = [&](std::string_view base) {
        std::string text = qualifier_words(modifiers, true) + std::string(base);
        if (!declarator.empty())
            text += (is_suffix ? "" : " ") + declarator;
        return text + property_suffix;
    };
    for (int depth = 0; depth < deepest_type; ++depth) {
        if (type == 0)
            return with_base("????");
        if (!reader_.debug_type_is_record(type)) {
            if (type & primitive_pointer_bits) {
                declarator = pointer_declarator("*", modifiers, declarator);
                is_suffix = false;
                modifiers = 0;
                type &= ~primitive_pointer_bits;
                continue;
            }
            if (reader_.debug_type_is_currency(type))
                return with_base("Currency");
            return with_base(type_text(import_debug_type(type)));
        }
        const TypeView view = reader_.debug_type_record(type);
        switch (static_cast<Leaf>(view.leaf())) {
        case Leaf::property: {
            // A property writes as its value's type, with the types of its indices.
            std::string indices;
            if (view.u32(10) != 0)
                for (TypeIndex index : reader_.argument_types(reader_.qualify(view.u32(10))))
                    indices += "[" + debug_type_declaration(index, {}, 0) + "]";
            property_suffix = " __property" + indices + property_suffix;
            type = reader_.qualify(view.u32(4));
            continue;
        }
        case Leaf::subrange: type = reader_.qualify(view.u32(4)); continue;
        case Leaf::modifier:
            modifiers |= view.u16(4) & (type_modifier::is_const | type_modifier::is_volatile);
            type = reader_.qualify(view.u32(6));
            continue;
        case Leaf::pointer: {
            const uint32_t pointer_modifiers = reader_.debug_type_pointer_cv(type) | modifiers;
            const uint32_t mode = reader_.debug_type_pointer_mode(type);
            std::string mark = mode == 1 ? "&" : "*";
            if (mode >= 2) {
                const TypeIndex owner = reader_.debug_type_member_pointer_class(type);
                mark = display_qualified_name(reader_.debug_name(reader_.debug_type_name(owner))) + "::*";
            }
            declarator = pointer_declarator(mark, pointer_modifiers, declarator);
            is_suffix = false;
            modifiers = 0;
            type = reader_.debug_type_pointee(type);
            continue;
        }
        case Leaf::array:
        case Leaf::open_array:
        case Leaf::short_string: {
            const bool was_suffix = declarator.empty() || is_suffix;
            enclosed();
            declarator += "[" + std::to_string(reader_.debug_type_array_count(type)) + "]";
            is_suffix = was_suffix;
            type = reader_.debug_type_array_element(type);
            continue;
        }
        case Leaf::procedure:
        case Leaf::member_function: {
            const bool is_method = view.leaf() == uint16_t(Leaf::member_function);
            const bool was_suffix = declarator.empty() || is_suffix;
            enclosed();
            declarator += debug_parameter_text(reader_.qualify(view.u32(is_method ? 20 : 12)));
            is_suffix = was_suffix;
            type = reader_.qualify(view.u32(4));
            if (type == 0)
                return with_base("void");
            continue;
        }
        case Leaf::closure: {
            const TypeIndex arguments = view.u32(12);
            declarator = "(" + pointer_declarator("__closure *", modifiers, declarator) + ")";
            modifiers = 0;
            is_suffix = false;
            if (arguments == 0 && view.u32(4) == 0)
                return with_base("void");
            declarator += debug_parameter_text(reader_.qualify(arguments));
            type = reader_.qualify(view.u32(4));
            if (type == 0)
                return with_base("void");
            continue;
        }
        case Leaf::set: {
            const std::string name = display_qualified_name(reader_.debug_name(view.u32(8)));
            return with_base(name.empty() ? "Set<...>" : name);
        }
        case Leaf::long_string: return with_base("AnsiString");
        case Leaf::variant: return with_base("Variant");
        case Leaf::class_type:
        case Leaf::structure:
        case Leaf::union_type: {
            const std::string name = display_qualified_name(reader_.debug_name(reader_.debug_type_name(type)));
            const std::string_view keyword = view.leaf() == uint16_t(Leaf::union_type)   ? "union"
                                             : view.leaf() == uint16_t(Leaf::class_type) ? "class"
                                                                                         : "struct";
            return with_base(name.empty() ? std::string(keyword) : name);
        }
        case Leaf::enumeration: {
            const std::string name = display_qualified_name(reader_.debug_name(reader_.debug_type_enum_name(type)));
            return with_base(name.empty() ? "enum" : name);
        }
        default: return with_base("????");
        }
    }
    return with_base("????");
}

void DbEval32::debug_type_text(uint32_t size, const char* name, char* buffer, uint32_t flags, TypeIndex type)
{
    copy_cut(debug_type_declaration(type, name ? name : "", flags), size, buffer);
}

void DbEval32::debug_signature_text(uint32_t size, const char* name, char* buffer, TypeIndex type)
{
    std::string text = name ? name : "";
    const TypeIndex stripped = reader_.debug_type_strip(type);
    const TypeView view = reader_.debug_type_record(stripped);
    if (view.leaf() == uint16_t(Leaf::procedure))
        text += debug_parameter_text(reader_.qualify(view.u32(12)));
    else if (view.leaf() == uint16_t(Leaf::member_function))
        text += debug_parameter_text(reader_.qualify(view.u32(20)));
    copy_cut(text, size, buffer);
}

// The same texts as strings, for the callers that compose them further.
std::string DbEval32::debug_type_string(TypeIndex type, uint32_t size)
{
    std::string text(size, '\0');
    debug_type_text(size, nullptr, text.data(), 0, type);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string DbEval32::debug_signature_string(TypeIndex type, uint32_t size)
{
    std::string text(size, '\0');
    debug_signature_text(size, nullptr, text.data(), type);
    text.resize(std::strlen(text.c_str()));
    return text;
}

} // namespace qz::ide
