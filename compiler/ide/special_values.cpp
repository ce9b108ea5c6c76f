// The values that show more than their bytes: the Pascal-family library's strings, currencies, variants and sets,
// properties, pointers to members, closures and namespaces.
#include "compiler/core/base/state_contexts.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/scanner_services.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/ide/evaluator.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"
#include "platform/debug_format.h"
#include "platform/text.h"
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

namespace {

// The name by which the Pascal-family library's classes are known, without their namespace.
std::string_view library_class_name(const TypeRecord* type)
{
    std::string_view name = type->tag && type->tag->name ? type->tag->name->view() : std::string_view{};
    if (name.starts_with("System::"))
        name.remove_prefix(8);
    return name;
}

// The arguments of a class template's instance as its display name lists them: "Set<char, 0, 15>".
std::vector<std::string> template_arguments(std::string_view name)
{
    std::vector<std::string> arguments;
    if (name.find('<') == name.npos)
        return arguments;
    for (size_t at = name.find('<') + 1, depth = 0, start = at; at < name.size(); ++at) {
        const char c = name[at];
        if (c == '<')
            ++depth;
        else if ((c == ',' || c == '>') && depth == 0) {
            std::string argument(name.substr(start, at - start));
            argument.erase(0, argument.find_first_not_of(' '));
            arguments.push_back(argument);
            start = at + 1;
            if (c == '>')
                break;
        } else if (c == '>')
            --depth;
    }
    return arguments;
}

} // namespace

std::optional<std::pair<int64_t, int64_t>> set_bounds(std::string_view encoded_name)
{
    constexpr std::string_view marker = "$iuc$";
    int64_t bounds[2] = {};
    size_t at = 0;
    for (int64_t& bound : bounds) {
        at = encoded_name.find(marker, at);
        if (at == encoded_name.npos)
            return std::nullopt;
        at += marker.size();
        const char* first = encoded_name.data() + at;
        const auto [end, error] = std::from_chars(first, encoded_name.data() + encoded_name.size(), bound);
        if (error != std::errc{})
            return std::nullopt;
        at += end - first;
    }
    return std::pair{bounds[0], bounds[1]};
}

// The classes of the Pascal-family library that show as the value they hold; false for any other class.
bool DbEval32::library_class_text(TypeRecord* type, Location where)
{
    const std::string_view name = library_class_name(type);
    if (name == "AnsiString") {
        uint32_t data = 0;
        if (read_target_bytes(4, &data, where) != 4)
            value_text_put("????");
        else if (data == 0)
            value_text_put("NULL");
        else
            put_string({LocationKind::target, data}, 0, false);
        return true;
    }
    if (name == "Currency") {
        // Its eight bytes as they stand: the value times 10000.
        int64_t value = 0;
        if (read_target_bytes(8, &value, where) != 8)
            return value_text_put("????"), true;
        char text[64];
        std::snprintf(text, sizeof text, "%.18LG", static_cast<long double>(value));
        return value_text_put(text), true;
    }
    if (name == "Variant")
        return variant_text(where), true;
    if (name.starts_with("Set<"))
        return set_text(type, where), true;
    return false;
}

// A class of the Pascal-family library by its name, with or without the library's namespace; null when the program
// has none.
TypeRecord* DbEval32::library_class_type(std::string_view name)
{
    for (const std::string& key : {std::string(name), "System::" + std::string(name), "@System@" + std::string(name)})
        if (const DebugSymbol* tag = reader_.find_global_symbol(LookupKey::tag, key); tag && tag->type)
            return import_debug_type(tag->type);
    return nullptr;
}

// The type codes of a variant, in its first word.
enum class VariantCode : uint16_t {
    empty = 1,
    small_int = 2,
    integer = 3,
    single = 4,
    real = 5,
    currency = 6,
    date = 7,
    ole_string = 8,
    dispatch = 9,
    error = 10,
    boolean = 11,
    byte = 17,
    string = 256,
};
// The code's bits of the first word; the bits above them mark an array or a reference.
constexpr uint16_t variant_code_bits = 0xFFF;

// The value that a variant holds, by the type that its code names.
void DbEval32::variant_text(Location where)
{
    struct Held {
        VariantCode code;
        const char* member;
        TypeKind kind; // undefined: another form, below
    };
    static constexpr Held held[] = {
        {VariantCode::small_int, "VSmallInt", TypeKind::short_type},
        {VariantCode::integer, "VInteger", TypeKind::int_type},
        {VariantCode::single, "VSingle", TypeKind::float_type},
        {VariantCode::real, "VDouble", TypeKind::double_type},
        {VariantCode::currency, "VCurrency", TypeKind::undefined},
        {VariantCode::date, "VDate", TypeKind::double_type},
        {VariantCode::ole_string, "VOleStr", TypeKind::undefined},
        {VariantCode::dispatch, "VDispatch", TypeKind::undefined},
        {VariantCode::error, "VError", TypeKind::int_type},
        {VariantCode::boolean, "VBoolean", TypeKind::short_type},
        {VariantCode::byte, "VByte", TypeKind::unsigned_char},
        {VariantCode::string, "VString", TypeKind::undefined},
    };
    uint16_t first_word = 0;
    if (read_target_bytes(2, &first_word, where) != 2)
        return value_text_put("????");
    const auto code = static_cast<VariantCode>(first_word & variant_code_bits);
    // An empty variant holds no value, so there is nothing to write.
    if (code == VariantCode::empty)
        return;
    const Held* found = nullptr;
    for (const Held& entry : held)
        if (entry.code == code)
            found = &entry;
    if (!found)
        return value_text_put("????");
    if (format_flags_ & format_flag::record) {
        value_text_put(found->member);
        value_text_put(":");
    }
    const Location value{where.kind, where.value + 8};
    uint32_t word = 0;
    switch (code) {
    case VariantCode::currency: {
        int64_t units = 0;
        if (read_target_bytes(8, &units, value) != 8)
            return value_text_put("????");
        char text[64];
        std::snprintf(text, sizeof text, "%.18LG", static_cast<long double>(units));
        return value_text_put(text);
    }
    case VariantCode::ole_string:
        if (read_target_bytes(4, &word, value) != 4)
            return value_text_put("????");
        return word ? put_string({LocationKind::target, word}, 0, true) : value_text_put("NULL");
    case VariantCode::string:
        if (read_target_bytes(4, &word, value) != 4)
            return value_text_put("????");
        return word ? put_string({LocationKind::target, word}, 0, false) : value_text_put("NULL");
    case VariantCode::date:
        // A date is the library's date class; a program without it still shows the real number that it keeps.
        if (TypeRecord* date = library_class_type("TDateTimeBase")) {
            value_text_typed(date, value);
            return;
        }
        value_text_typed(basic_type(TypeKind::double_type), value);
        return;
    case VariantCode::dispatch:
        // The library's dispatch interface, where the program has it; else the pointer that the variant keeps.
        if (TypeRecord* dispatch = library_class_type("IDispatch")) {
            value_text_typed(dispatch, value);
            return;
        }
        if (read_target_bytes(4, &word, value) != 4)
            return value_text_put("????");
        if (!word)
            return value_text_put("NULL");
        char text[16];
        std::snprintf(text, sizeof text, ":%08X", word);
        return value_text_put(text);
    default: value_text_typed(basic_type(found->kind), value); return;
    }
}

// A set of the Pascal-family library: its bytes, then the elements that it holds. The bounds and the element type
// are the arguments of its class template.
void DbEval32::set_text(TypeRecord* type, Location where)
{
    const std::vector<std::string> arguments = template_arguments(library_class_name(type));
    // The bounds are those of the encoded name where the debug information keeps one, else the instance's own
    // arguments as its display name shows them.
    std::optional<std::pair<int64_t, int64_t>> bounds =
        set_bounds(reader_.debug_name(reader_.debug_type_name(type->debug_index)));
    if (!bounds && arguments.size() == 3) {
        char* end = nullptr;
        bounds = {std::strtol(arguments[1].c_str(), &end, 0), std::strtol(arguments[2].c_str(), &end, 0)};
    }
    const int64_t low = bounds ? bounds->first : 0, high = bounds ? bounds->second : -1;
    const uint32_t size = type_size(type);
    if (high < low || high - low > 255 || uint32_t(high / 8 - low / 8 + 1) > size)
        return;
    const std::string element_name = arguments.empty() ? std::string() : arguments[0];
    TypeRecord* element = element_name == "char"            ? plain_char_type()
                          : element_name == "unsigned char" ? basic_type(TypeKind::unsigned_char)
                          : element_name == "signed char"   ? basic_type(TypeKind::signed_char)
                                                            : int_type();
    if (element == int_type() && !element_name.empty())
        if (const DebugSymbol* tag = reader_.find_global_symbol(LookupKey::tag, element_name))
            if (TypeRecord* named = import_debug_type(tag->type); named->is_enum() || named->is_integral())
                element = named;
    put_string(where, size, false);
    uint8_t byte = 0;
    bool readable_byte = false, first = true;
    for (int64_t e = low, index = 0; e <= high; ++e) {
        if (e == low || e % 8 == 0) {
            readable_byte = read_target_bytes(1, &byte, {where.kind, where.value + uint32_t(index++)}) == 1;
        }
        if (readable_byte && !(byte >> (e % 8) & 1))
            continue;
        value_text_put(std::exchange(first, false) ? " : " : ", ");
        if (!readable_byte) {
            value_text_put("????");
            continue;
        }
        int64_t value = e;
        value_text_typed(element, keep_bytes(&value, sizeof value));
    }
}

// A property of the object at `where`, read as an expression would read it, with messages kept out of the text.
void DbEval32::property_text(TypeRecord* class_type, Location where, NameRecord* name)
{
    SymbolRecord* property = import_debug_member(NameSpace::ordinary, name, class_type);
    if (!property || !property->is_property() || !property->property)
        return value_text_put("????");
    // A property reached by its dispatch identifier is shown by its accessors, not read.
    if (property->property->dispid) {
        const PropertyRecord& accessors = *property->property;
        value_text_put("{");
        if (accessors.read)
            value_text_put("Getter:"), value_text_put(identifier_text(accessors.read->name));
        if (accessors.write) {
            if (accessors.read)
                value_text_put(" ,");
            value_text_put("Setter:"), value_text_put(identifier_text(accessors.write->name));
        }
        return value_text_put("}");
    }
    if (!property->property->read || where.kind != LocationKind::target)
        return value_text_put("????");
    ExprNode* value = nullptr;
    std::optional<RecoveryCode> ended;
    {
        ScopedValue quiet{muted_, true};
        ended = catch_recovery([&] {
            ExprNode* object = make_int_constant(where.value, make_pointer_type(class_type));
            value = interpret_tree(make_property_node(object, nullptr, property));
        });
    }
    if (ended && *ended != RecoveryCode::evaluation_abandoned)
        leave_compilation(*ended);
    // The message ended this property's read only: the next member is read as if it had not been given.
    if (ended)
        diagnostics.errors_reported = false;
    if (ended || !value || !has_value(value))
        return value_text_put("????");
    int64_t bytes = value->value;
    if (value->kind == O_FCON)
        return put_real(value->real(), property->type->is_floating() ? property->type->kind : TypeKind::long_double);
    value_text_typed(property->type, keep_bytes(&bytes, sizeof bytes));
}

// The procedure that starts at the address, by its name; empty when none does.
std::string DbEval32::procedure_name_at(uint32_t address)
{
    int saved = reader_.current_slot();
    std::string name;
    if (address && reader_.module_for_address(address))
        if (const ProcedureEntry* procedure = reader_.procedure_for_address(address);
            procedure && procedure->start == address)
            name = reader_.debug_name_display(procedure->name);
    reader_.restore_selection(saved);
    return name;
}

// A pointer to a member, by what it names where that can be told, else by its words.
void DbEval32::member_pointer_text(TypeRecord* type, Location where)
{
    const uint32_t size = member_pointer_size(type);
    uint32_t words[3] = {};
    if (read_target_bytes(size, words, where) != size)
        return value_text_put("????");
    const uint32_t count = size / 4;
    if (std::all_of(words, words + count, [](uint32_t word) { return word == 0; }))
        return value_text_put("NULL");
    char text[24];
    if (!type->base->is_function()) {
        if (count == 1 || words[1] == 0) {
            for (const ClassMember& member : class_data_members(type->member_class->debug_index)) {
                uint32_t offset = member.entry.value;
                bool is_virtual = false;
                for (const BaseStep& step : member.path)
                    offset += step.offset, is_virtual |= step.is_virtual;
                if (!is_virtual && offset == words[0] - 1 && !member.entry.bit_length) {
                    value_text_put("&");
                    value_text_put(type->member_class->tag ? std::string(type->member_class->tag->name->view()) : "");
                    value_text_put("::");
                    return value_text_put(reader_.debug_name_display(member.entry.name));
                }
            }
        }
        std::snprintf(text, sizeof text, "{%u", words[0]);
        value_text_put(text);
        if (count >= 2)
            std::snprintf(text, sizeof text, ",%u", words[1]), value_text_put(text);
        return value_text_put("}");
    }
    if (std::string name = procedure_name_at(words[0]); !name.empty())
        return value_text_put(name);
    int saved = reader_.current_slot();
    uint32_t adjustments[2] = {};
    bool is_thunk = false;
    const DebugSymbol* thunk =
        reader_.module_for_address(words[0]) ? reader_.symbol_for_address(words[0], adjustments, &is_thunk) : nullptr;
    std::string thunk_name = thunk && is_thunk ? reader_.debug_name_display(thunk->name) : std::string();
    reader_.restore_selection(saved);
    if (is_thunk) {
        value_text_put(thunk_name.empty() ? "??" : thunk_name);
        std::snprintf(text, sizeof text, "{%u,%u}", adjustments[0], adjustments[1]);
        return value_text_put(text);
    }
    std::snprintf(text, sizeof text, "{:%08X", words[0]);
    value_text_put(text);
    for (uint32_t i = 1; i < count; ++i)
        std::snprintf(text, sizeof text, ",%u", words[i]), value_text_put(text);
    value_text_put("}");
}

// The code and the object of a closure.
void DbEval32::closure_text(Location where)
{
    uint32_t words[2] = {};
    if (read_target_bytes(8, words, where) != 8)
        return value_text_put("????");
    char text[16];
    value_text_put("{");
    for (int part = 0; part < 2; ++part) {
        if (part)
            value_text_put(",");
        const std::string name = part == 0 ? procedure_name_at(words[0]) : std::string();
        std::snprintf(text, sizeof text, ":%08X", words[part]);
        value_text_put(words[part] == 0 ? "NULL" : !name.empty() ? name : std::string(text));
    }
    value_text_put("}");
}

// The data that a namespace declares itself, as a structure's members are written.
void DbEval32::namespace_text(SymbolRecord* space)
{
    auto found = namespaces_.find(space->inner_scope);
    if (found == namespaces_.end())
        return value_text_put("????");
    const std::string prefix = found->second.prefix;
    int saved = reader_.current_slot();
    reader_.select_debug_module(found->second.module);
    std::vector<DebugSymbol> members;
    for (const DebugSymbol* symbol : reader_.global_list()) {
        std::string_view name = reader_.debug_name(symbol->name);
        if (name.size() > prefix.size() && name.starts_with(prefix) && name.find('@', prefix.size()) == name.npos &&
            !symbol->has(symbol_flag::procedure | symbol_flag::type_name | symbol_flag::name_space))
            members.push_back(*symbol);
    }
    value_text_put("{ ");
    int shown = 0;
    for (const DebugSymbol& member : members) {
        if (!begin_member(shown, reader_.debug_name(member.name).substr(prefix.size())))
            break;
        value_text_typed(member.type ? import_debug_type(member.type) : int_type(),
                         {LocationKind::target, member.value});
    }
    value_text_put(" }");
    reader_.restore_selection(saved);
}

} // namespace qz::ide
