// The inspector windows of the debugger: one value with its elements or members, each of which can be shown, changed
// or inspected in a window of its own. A record holds the value's place and texts; item texts live until the next
// query on the same inspector.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/parse/scanner_services.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/ide/evaluator.h"
#include "platform/debug_format.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

namespace inspector_flag {
constexpr uint32_t no_values = 0x1, indexable = 0x2, failed = 0x4, changeable = 0x8, ranged = 0x10, stale = 0x20,
                   of_function = 0x80, locals = 0x400, name_list = 0x10000, function_list = 0x20000;
}

// What `getMember`, `getProperty` and `getMethod` say of an item.
namespace out_flag {
constexpr uint32_t changeable = 0x1, shown = 0x2, read_by_method = 0x800;
}

// The listed items of a class, a namespace or a locals view.
namespace item_flag {
constexpr uint16_t inherited = 0x02, in_virtual_base = 0x04, is_static = 0x10, method = 0x20, virtual_method = 0x40,
                   frame_local = 0x80, conversion = 0x100, constructor = 0x400, destructor = 0x800,
                   below_virtual_base = 0x1000, property = 0x2000, overloaded = 0x4000, first = 0x8000;
}

namespace display_flag {
constexpr uint32_t inherited = 0x01, methods = 0x02, property_methods = 0x10, sorted = 0x40, qualified = 0x80;
}

// Decimal and hexadecimal integers, inherited members, methods and qualified names: what every inspection starts with.
constexpr uint32_t prepared_display_flags = 0x8F;
constexpr uint32_t changeable_display_flags = 0x01 | 0x10 | 0x40 | 0x80;

enum class InspectorKind : uint32_t { members = 0, plain = 1, function = 2 };

// A data member, property or method of a class and its bases, a name of a namespace, a local of a locals view or one
// function of an overload set.
struct InspectorItem {
    DebugSymbol entry;
    TypeIndex owner = 0; // the class that declares a member
    uint16_t flags = 0;
    std::vector<BaseStep> path; // from the object to the part that the owner makes up
    uint32_t address = 0;       // of a namespace's name, an overload, or a method once found
};

struct InspectorRecord {
    InspectorKind kind = InspectorKind::plain;
    uint32_t flags = 0;
    uint32_t member_count = 0, method_count = 0, property_count = 0;
    std::string title, type_name, address_text, value, expression;
    int32_t range_start = 0;
    int32_t file = 0, line = 0, module = 255;
    uint32_t display_flags = 0;
    DbEvalSourcePos source_position{0, 0, 0};

    // The value
    TypeRecord* type = nullptr;
    Location where;
    bool is_lvalue = false;
    std::vector<ClassMember> members; // data members of a class value and of its bases

    // The listed items, in the order of their making, and the order in which they are shown: data members,
    // properties, methods, then the inherited ones that are left out.
    std::vector<InspectorItem> items;
    std::vector<size_t> listed;
    TypeIndex class_type = 0;
    // A locals view: the frame, from 1 for the innermost, and its procedure.
    int32_t frame = 1;
    const ProcedureEntry* procedure = nullptr;
    // A function: its debug symbol.
    DebugSymbol function;

    // The texts of the last item asked for, and the message of the last operation, which `lastErrorText` shows
    std::string item_name, item_type, item_value;
    std::array<char, 512> message{};
};

namespace {

InspectorRecord* record_of(void* block)
{
    return static_cast<InspectorRecord*>(block);
}

// Whether an expression must be put in parentheses before something is appended to it.
bool needs_parentheses(std::string_view text)
{
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            if (--depth == 0 && c == ')' && i + 1 < text.size())
                return true;
        } else if (depth == 0 && !std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != ':' &&
                   !(c == '-' && i + 1 < text.size() && text[i + 1] == '>') && !(c == '>' && i && text[i - 1] == '-')) {
            return true;
        }
    }
    return false;
}

std::string hex_address(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, ":%08X", address);
    return text;
}

// The name of a register by its number in the debug information; null for a number that names none.
const char* register_name(uint32_t number)
{
    static constexpr const char* names[] = {nullptr, "AL",  "CL",  "DL",  "BL",  "AH",    "CH",  "DH", "BH",
                                            "AX",    "CX",  "DX",  "BX",  "SP",  "BP",    "SI",  "DI", "EAX",
                                            "ECX",   "EDX", "EBX", "ESP", "EBP", "ESI",   "EDI", "ES", "CS",
                                            "SS",    "DS",  "FS",  "GS",  "IP",  "FLAGS", "EIP"};
    static char stack_register[16];
    if (number >= 128) {
        std::snprintf(stack_register, sizeof stack_register, "ST(%u)", number - 128);
        return stack_register;
    }
    return number < std::size(names) ? names[number] : nullptr;
}

// The part of a display name after its last ":" outside template brackets.
std::string last_name_part(std::string_view name)
{
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<')
            ++depth;
        else if (name[i] == '>')
            --depth;
        else if (name[i] == ':' && depth == 0)
            start = i + 1;
    }
    return std::string(name.substr(start));
}

bool is_class_record(const InspectorRecord& record)
{
    return record.flags & (inspector_flag::locals | inspector_flag::name_list) || !record.items.empty() ||
           record.class_type;
}

bool is_data_item(const InspectorItem& item)
{
    return !(item.flags & (item_flag::method | item_flag::property));
}

// The item list in display order, with the counts: data members and properties, and the methods when they are shown.
void sort_items(InspectorRecord& record, DebugReader& reader)
{
    const uint32_t display = record.display_flags;
    const auto name_of = [&](const InspectorItem& item) {
        std::string name = last_name_part(reader.debug_name_display(item.entry.name));
        if (display & display_flag::qualified && item.flags & item_flag::inherited)
            name = reader.debug_name_display(reader.debug_type_name(item.owner)) + "::" + name;
        return name;
    };
    std::vector<size_t> data, properties, methods, aside;
    for (size_t i = 0; i < record.items.size(); ++i) {
        const InspectorItem& item = record.items[i];
        if (item.flags & item_flag::inherited && !(display & display_flag::inherited))
            aside.push_back(i);
        else if (item.flags & item_flag::method)
            methods.push_back(i);
        else if (item.flags & item_flag::property)
            properties.push_back(i);
        else
            data.push_back(i);
    }
    if (display & display_flag::sorted) {
        for (std::vector<size_t>* group : {&data, &properties, &methods}) {
            std::stable_sort(group->begin(), group->end(), [&](size_t a, size_t b) {
                return name_of(record.items[a]) < name_of(record.items[b]); // std::string compares bytes unsigned
            });
        }
    }
    record.listed.clear();
    for (const std::vector<size_t>* group : {&data, &properties, &methods, &aside})
        record.listed.insert(record.listed.end(), group->begin(), group->end());
    if (!(record.flags & inspector_flag::ranged))
        record.member_count = uint32_t(data.size());
    record.property_count = uint32_t(properties.size());
    record.method_count = display & display_flag::methods ? uint32_t(methods.size()) : 0;
}

} // namespace

std::string DbEval32::inspector_value_text(TypeRecord* type, Location where, uint32_t flags)
{
    char text[4096] = {};
    char* saved_start = message_start_;
    char* saved_cursor = cursor_;
    char* saved_last = last_;
    set_message_buffer(text, sizeof text);
    uint32_t saved_flags = std::exchange(format_flags_, flags);
    bool complete = true;
    try {
        complete = value_text(type, where);
    } catch (const Recovery&) {
        jump_in_progress = false;
    }
    format_flags_ = saved_flags;
    message_start_ = saved_start, cursor_ = saved_cursor, last_ = saved_last;
    return complete || text[0] ? std::string(text) : "????";
}

// The type text of a debug type; for a method its return type and parameters, or with `parameters_only` the
// parameters alone (constructors and destructors).
std::string DbEval32::item_type_text(TypeIndex type, bool parameters_only)
{
    TypeRecord* function = function_type_of(type);
    if (!function)
        return type ? type_text(import_type(type)) : "????";
    return parameters_only ? parameter_list_text(function) : type_text(function);
}

// The function type of a procedure or member function type (the object parameter left out); null for another.
TypeRecord* DbEval32::function_type_of(TypeIndex type)
{
    if (!type)
        return nullptr;
    if (!reader_.debug_type_is_member_function(type)) {
        TypeRecord* imported = import_type(type);
        return imported->is_function() ? imported : nullptr;
    }
    ParameterNode* parameters = nullptr;
    ParameterNode** tail = &parameters;
    for (TypeIndex argument : reader_.argument_types(reader_.debug_type_method_arguments(type))) {
        *tail = new_parameter(import_type(argument));
        tail = &(*tail)->next;
    }
    return make_function_type(import_type(reader_.debug_type_method_return(type)), parameters,
                              CallingConvention::cdecl_call, FunctionFlags{});
}

// "int f(int,char)", or the name alone when the debug information gives no type.
std::string DbEval32::function_declaration_text(const ProcedureEntry& procedure)
{
    std::string name = reader_.debug_name_display(procedure.name);
    TypeRecord* type = function_type_of(procedure.type);
    if (!type)
        return name;
    name = name.substr(0, name.find('('));
    return type_text(type->base) + " " + name + parameter_list_text(type);
}

// The data members, properties and methods of a class, its own first and then those of each base, depth first; a
// virtual base met again lists nothing.
void DbEval32::build_class_items(InspectorRecord& record, TypeIndex class_type)
{
    constexpr int deepest_bases = 64;
    record.items.clear();
    record.class_type = class_type;
    std::vector<TypeIndex> virtual_bases_seen;
    std::vector<BaseStep> path;
    const std::function<void(TypeIndex, uint16_t, int)> add = [&](TypeIndex type, uint16_t base_flags, int depth) {
        if (depth > deepest_bases || reader_.debug_type_is_currency(type))
            return;
        std::vector<DebugSymbol> bases;
        const auto push = [&](const DebugSymbol& entry, uint16_t flags) {
            if (record.items.empty())
                flags |= item_flag::first;
            record.items.push_back({entry, type, uint16_t(flags | base_flags), path, 0});
        };
        for (const DebugSymbol& entry : reader_.field_entries(type, 0, {})) {
            if (entry.member_flags & member_flag::indirect_virtual_base)
                continue; // a direct base leads there
            if (entry.member_flags & member_flag::base_class) {
                bases.push_back(entry);
                continue;
            }
            if (!entry.name || entry.has(symbol_flag::type_name) || entry.member_flags & member_flag::table_pointer)
                continue;
            if (entry.member_flags & member_flag::method_set) {
                const std::vector<DebugSymbol> methods = reader_.expand_method_list(false, entry);
                for (const DebugSymbol& method : methods) {
                    uint16_t flags = item_flag::method;
                    if (method.member_flags & member_flag::is_virtual)
                        flags |= item_flag::virtual_method;
                    if (method.member_flags & member_flag::is_static)
                        flags |= item_flag::is_static;
                    if (method.member_flags & member_flag::conversion)
                        flags |= item_flag::conversion;
                    if (method.member_flags & member_flag::constructor)
                        flags |= item_flag::constructor;
                    if (method.member_flags & member_flag::destructor)
                        flags |= item_flag::destructor;
                    if (methods.size() > 1)
                        flags |= item_flag::overloaded;
                    push(method, flags);
                }
            } else if (entry.member_flags & member_flag::property_member) {
                push(entry, item_flag::property);
            } else {
                push(entry, entry.member_flags & member_flag::is_static ? item_flag::is_static : 0);
            }
        }
        for (const DebugSymbol& base : bases) {
            const bool is_virtual = base.member_flags & member_flag::is_virtual;
            if (is_virtual) {
                if (std::ranges::find(virtual_bases_seen, base.type) != virtual_bases_seen.end())
                    continue;
                virtual_bases_seen.push_back(base.type);
            }
            const bool below_virtual = std::ranges::any_of(path, &BaseStep::is_virtual);
            path.push_back({base.value, is_virtual});
            add(base.type,
                uint16_t(item_flag::inherited | (is_virtual ? item_flag::in_virtual_base : 0) |
                         (is_virtual || below_virtual ? item_flag::below_virtual_base : 0)),
                depth + 1);
            path.pop_back();
        }
    };
    add(class_type, 0, 0);
    sort_items(record, reader_);
}

// The procedure at the record's frame and the locals of its blocks, from the innermost outward; a name met in an
// inner block hides the outer one, and what the compiler made up is left out.
void DbEval32::fill_locals(InspectorRecord& record)
{
    record.kind = InspectorKind::members;
    record.flags |= inspector_flag::locals | inspector_flag::ranged;
    record.range_start = 0;
    record.items.clear();
    record.listed.clear();
    record.member_count = record.method_count = record.property_count = 0;
    record.procedure = nullptr;
    record.address_text = "function:  ";
    const Frame* frame = frame_at(size_t(std::max(record.frame, 1) - 1));
    if (!frame)
        return;
    const uint32_t code = record.frame <= 1 ? frame->code : frame->code - 1;
    ProcedureEntry* procedure = reader_.module_for_address(code) ? reader_.procedure_for_address(code) : nullptr;
    if (!procedure)
        return;
    record.procedure = procedure;
    record.module = reader_.current_slot();
    record.address_text += function_declaration_text(*procedure);
    std::vector<std::string> names;
    for (BlockNode* block = reader_.innermost_block(code, *procedure); block; block = block->parent) {
        for (const DebugSymbol& local : reader_.block_locals(*block, false)) {
            std::string name = reader_.debug_name_display(local.name);
            if (name.empty() || name.starts_with('@') || local.has(symbol_flag::type_name) ||
                std::ranges::find(names, name) != names.end())
                continue;
            names.push_back(name);
            // A static local lies at its address; one of a thread's own block is not found here.
            const bool is_static = local.has(symbol_flag::table);
            const uint16_t flags = !is_static                                      ? item_flag::frame_local
                                   : local.has(symbol_flag::thread_local_variable) ? 0
                                                                                   : item_flag::is_static;
            record.items.push_back({local, 0, flags, {}, local.value});
            record.listed.push_back(record.items.size() - 1);
        }
    }
    record.member_count = uint32_t(record.items.size());
}

// The names that a namespace holds: its functions are listed as methods, everything else as members.
bool DbEval32::fill_namespace(InspectorRecord& record)
{
    const DebugSymbol* space = reader_.find_global_symbol(LookupKey::name_space, record.expression);
    DebugModule* module = reader_.current_module();
    if (!space || !module)
        return false;
    std::string prefix = "@" + record.expression + "@";
    for (size_t at; (at = prefix.find("::")) != prefix.npos;)
        prefix.replace(at, 2, "@");
    record.kind = InspectorKind::members;
    record.flags |= inspector_flag::name_list;
    record.items.clear();
    for (const DebugSymbol* symbol : module->ordinary) {
        const std::string_view name = reader_.debug_name(symbol->name);
        if (!name.starts_with(prefix) || symbol->has(symbol_flag::type_name) || name.substr(prefix.size()).empty() ||
            name[prefix.size()] == '$')
            continue;
        const bool is_function = symbol->has(symbol_flag::procedure);
        record.items.push_back(
            {*symbol, 0, uint16_t(item_flag::is_static | (is_function ? item_flag::method : 0)), {}, symbol->value});
    }
    sort_items(record, reader_);
    return true;
}

// A function's record: its parameters are its members; of an overloaded one the overloads.
void DbEval32::fill_function(InspectorRecord& record, const DebugSymbol& function)
{
    record.function = function;
    record.source_position = DbEvalSourcePos{0, 0, 0};
    record.items.clear();
    record.listed.clear();
    std::vector<const DebugSymbol*> overloads;
    if (!(record.flags & inspector_flag::of_function))
        if (const DebugSymbol* first =
                reader_.find_global_symbol(LookupKey::ordinary, reader_.debug_name(function.name)))
            if (first->overload_link)
                for (const DebugSymbol* overload = first; overload; overload = overload->overload_link)
                    overloads.push_back(overload);
    record.flags |= inspector_flag::function_list;
    if (overloads.size() > 1) {
        record.kind = InspectorKind::members;
        for (const DebugSymbol* overload : overloads) {
            record.items.push_back({*overload, 0, item_flag::overloaded, {}, overload->value});
            record.listed.push_back(record.items.size() - 1);
        }
        record.member_count = uint32_t(overloads.size());
        return;
    }
    record.kind = InspectorKind::function;
    TypeRecord* type = function_type_of(function.type);
    uint32_t parameters = 1;
    if (type) {
        parameters = 0;
        for (ParameterNode* parameter = type->parameters; parameter; parameter = parameter->next)
            ++parameters;
        parameters = std::max(parameters, 1u);
    }
    if (ProcedureEntry* procedure =
            reader_.module_for_address(function.value) ? reader_.procedure_for_address(function.value) : nullptr)
        parameters = std::max(reader_.count_parameters(*procedure), 1u);
    record.member_count = parameters;
    uint32_t start = 0, size = 0;
    debuginfo::SourcePosition position = reader_.findSourceLine(function.value, &start, &size);
    if (position.line)
        record.source_position = DbEvalSourcePos{position.file, position.line, position.module};
}

int32_t DbEval32::fill_inspector(InspectorRecord& record)
{
    return run_request([&]() -> int32_t {
        begin_text_parse("");
        set_eval_context(record.file, record.line, record.module);
        record.flags &= ~(inspector_flag::indexable | inspector_flag::changeable | inspector_flag::failed);
        record.members.clear();
        if (record.flags & inspector_flag::locals) {
            fill_locals(record);
            return 0;
        }
        if (record.flags & inspector_flag::of_function) {
            fill_function(record, record.function);
            return 0;
        }
        if (fill_namespace(record))
            return 0;
        ExprNode* tree = prepare(parse_expression_text(record.expression, TextEnd::end_of_text));
        if (tree->kind == O_ADR && tree->flags.has(NodeFlag::decayed) &&
            (tree->left->type->is_array() || tree->left->type->is_function()))
            tree = tree->left;
        TypeRecord* type = tree->type;
        record.type = type;
        if (type->is_function()) {
            auto imported = tree->kind == O_ID ? imported_.find(tree->symbol) : imported_.end();
            if (imported == imported_.end())
                report_error(Message::cannot_evaluate_call);
            record.type_name = type_text(type);
            record.where = {LocationKind::target, imported->second.debug.value};
            record.is_lvalue = true;
            fill_function(record, imported->second.debug);
            record.address_text =
                hex_address(record.where.value) + "  " + reader_.debug_name_display(record.function.name);
            record.value.clear();
            return 0;
        }
        record.is_lvalue = is_lvalue(tree) || type->is_array() || type->is_class();
        if (record.is_lvalue && tree->kind != O_FLD) {
            record.where = location_of(tree);
        } else {
            ExprNode* value = interpret(tree);
            if (value->kind != O_ICON && value->kind != O_LCON && value->kind != O_FCON)
                report_error(Message::cannot_evaluate_call);
            if (value->kind == O_FCON) {
                uint8_t bytes[10];
                long double real = value->real();
                std::memcpy(bytes, &real, 10);
                if (type->kind == TypeKind::double_type) {
                    double narrow = double(real);
                    std::memcpy(bytes, &narrow, 8);
                } else if (type->kind == TypeKind::float_type) {
                    float narrow = float(real);
                    std::memcpy(bytes, &narrow, 4);
                }
                record.where = keep_bytes(bytes, sizeof bytes);
            } else {
                int64_t bytes = value->value;
                record.where = keep_bytes(&bytes, sizeof bytes);
            }
        }
        record.type_name = type_text(type);
        char address[64] = {};
        if (record.where.kind == LocationKind::target && record.is_lvalue)
            std::snprintf(address, sizeof address, ":%08X", record.where.value);
        else if (record.where.kind == LocationKind::register_block) {
            const char* name = register_name(register_number_at(record.where.value, type_size(type)));
            std::snprintf(address, sizeof address, "Register (%s)", name ? name : "");
        } else
            std::snprintf(address, sizeof address, "const");
        record.address_text = address;
        if (!(record.flags & inspector_flag::ranged))
            record.range_start = 0;
        TypeRecord* shown = type->is_pointer() && type->base && type->base->is_class() ? type->base : type;
        if (shown->is_class()) {
            record.kind = InspectorKind::members;
            record.members = class_data_members(shown->debug_index);
            build_class_items(record, shown->debug_index);
            record.value = inspector_value_text(type, record.where);
        } else if (type->is_array() || type->is_pointer()) {
            record.kind = InspectorKind::members;
            record.flags |= inspector_flag::indexable;
            if (!(record.flags & inspector_flag::ranged))
                record.member_count = type->is_array() ? type->count : 1;
            record.value = inspector_value_text(type, record.where);
            record.address_text += " : " + record.value;
        } else {
            record.kind = InspectorKind::plain;
            record.member_count = 0;
            record.value = inspector_value_text(type, record.where);
            if (record.is_lvalue && record.value != "????")
                record.flags |= inspector_flag::changeable;
        }
        return 0;
    });
}

// The object whose members the record lists: the value, or what a pointer to a class points to.
Location DbEval32::inspected_object(const InspectorRecord& record)
{
    if (!record.type || !record.type->is_pointer())
        return record.where;
    uint32_t pointer = 0;
    if (read_bytes(4, &pointer, record.where) != 4)
        return {};
    return {LocationKind::target, pointer};
}

// Where a listed item lies: a static member by its name, a name of a namespace at its address, a local in its frame,
// any other member inside the object.
Location DbEval32::listed_item_location(const InspectorRecord& record, const InspectorItem& item)
{
    if (item.entry.has(symbol_flag::constant))
        return keep_bytes(&item.entry.value, sizeof item.entry.value);
    if (item.flags & item_flag::frame_local) {
        ImportedSymbol local{item.entry, record.procedure, reader_.current_slot(), true};
        const Frame* frame = frame_at(size_t(std::max(record.frame, 1) - 1));
        return frame ? local_location(local, frame) : Location{};
    }
    if (item.flags & item_flag::is_static) {
        if (!item.owner)
            return {LocationKind::target, item.address};
        TypeIndex type = item.entry.type;
        uint32_t address =
            reader_.member_function_address(false, item.owner, &type, reader_.debug_name(item.entry.name));
        return address ? Location{LocationKind::target, address} : Location{};
    }
    Location object = inspected_object(record);
    if (object.kind == LocationKind::none)
        return {};
    return member_location({item.entry, item.path}, object);
}

// The value of a property and its accessors: "4   (read=w write=w)".
std::string DbEval32::property_text(InspectorRecord& record, const InspectorItem& item, uint32_t& flags)
{
    using namespace debug_format::property_accessor;
    constexpr uint32_t no_index = 0x80000000;
    // The property record: its type, how it is read and written, its index parameters and index, then the reader and
    // the writer (a name for a method, else a field's offset).
    const TypeView property = reader_.debug_type_record(item.entry.type);
    const uint16_t by_method = property.u16(8);
    const bool is_array = property.u32(10) != 0 && property.u32(14) == no_index;
    const uint32_t reader = property.u32(18), writer = property.u32(22);
    const auto accessor_name = [&](uint32_t word, bool is_method) -> std::string {
        if (is_method)
            return last_name_part(reader_.debug_name_display(word));
        for (const InspectorItem& field : record.items)
            if (field.owner == item.owner && is_data_item(field) && field.entry.value == word &&
                !(field.flags & item_flag::is_static))
                return reader_.debug_name_display(field.entry.name);
        return "????";
    };
    TypeRecord* type = import_type(reader_.qualify(property.u32(4)));
    std::string text;
    if (!is_array && (!(by_method & reads_by_method) || record.display_flags & display_flag::property_methods)) {
        std::string value = "????";
        if (!(by_method & reads_by_method) && reader) {
            InspectorItem field = item;
            field.entry.value = reader;
            Location where = listed_item_location(record, field);
            if (where.kind != LocationKind::none)
                value = inspector_value_text(type, where);
        } else if (reader) {
            // A read method runs in the program: only when the window asks for it.
            std::string base = needs_parentheses(record.expression) ? "(" + record.expression + ")" : record.expression;
            const std::string call =
                base + (record.type && record.type->is_pointer() ? "->" : ".") + accessor_name(reader, true) + "()";
            try {
                begin_text_parse("");
                set_eval_context(record.file, record.line, record.module);
                ExprNode* result = interpret(prepare(parse_expression_text(call, TextEnd::end_of_text)));
                if (result->kind == O_ICON || result->kind == O_LCON)
                    value = inspector_value_text(type, keep_bytes(&result->value, sizeof result->value));
            } catch (const Recovery&) {
                jump_in_progress = false;
            }
        }
        if (value != "????")
            flags |= out_flag::shown;
        text = value + "   ";
    }
    text += is_array ? "(array " : "(";
    if (reader)
        text += "read=" + accessor_name(reader, by_method & reads_by_method);
    if (reader && writer)
        text += " ";
    if (writer)
        text += "write=" + accessor_name(writer, by_method & writes_by_method);
    text += ")";
    if (by_method & reads_by_method && !is_array)
        flags |= out_flag::read_by_method;
    if (writer && !is_array && flags & out_flag::shown)
        flags |= out_flag::changeable;
    return text;
}

// Where a method's code lies: a virtual one from the object's table, a namespace's function at its own address, any
// other by its name and type. 0 when it cannot be had.
uint32_t DbEval32::method_address(const InspectorRecord& record, InspectorItem& item)
{
    if (!item.owner)
        return item.address;
    if (item.flags & item_flag::virtual_method && int32_t(item.entry.table_offset) >= 0 &&
        !(record.flags & inspector_flag::no_values)) {
        Location object = inspected_object(record);
        if (object.kind == LocationKind::none)
            return 0;
        DebugSymbol part;
        Location at = member_location({part, item.path}, object);
        uint32_t table = 0, code = 0;
        if (at.kind == LocationKind::none ||
            read_bytes(4, &table, {at.kind, at.value + reader_.vtable_pointer_offset(item.owner)}) != 4 ||
            read_bytes(4, &code, {LocationKind::target, table + item.entry.table_offset}) != 4)
            return 0;
        return code;
    }
    if (!item.address) {
        TypeIndex type = item.entry.type;
        item.address = reader_.member_function_address(item.flags & item_flag::overloaded, item.owner, &type,
                                                       reader_.debug_name(item.entry.name));
    }
    return item.address;
}

// Where item `index` of the record lies, with its type and name; false when there is no such item.
bool DbEval32::inspector_item(InspectorRecord& record, int32_t index, TypeRecord*& type, Location& where,
                              std::string& name, uint8_t& bit_width, uint8_t& bit_offset)
{
    bit_width = bit_offset = 0;
    if (index < 0)
        return false;
    TypeRecord* value_type = record.type;
    const bool pointer_to_class = value_type && value_type->is_pointer() && value_type->base->is_class();
    if (is_class_record(record) && (!pointer_to_class || !(record.flags & inspector_flag::ranged))) {
        if (size_t(index) >= record.listed.size() || size_t(index) >= record.member_count + record.property_count)
            return false;
        const InspectorItem& item = record.items[record.listed[size_t(index)]];
        type = import_type(item.entry.type);
        where = listed_item_location(record, item);
        name = reader_.debug_name_display(item.entry.name);
        if (!item.owner && record.flags & inspector_flag::name_list && name.starts_with(record.expression + "::"))
            name = name.substr(record.expression.size() + 2);
        else if (item.owner)
            name = last_name_part(name);
        bit_width = item.entry.bit_length;
        bit_offset = item.entry.bit_position;
        return where.kind != LocationKind::none;
    }
    if (!value_type)
        return false;
    Location base = record.where;
    if (value_type->is_pointer()) {
        uint32_t pointer = 0;
        if (read_bytes(4, &pointer, record.where) != 4)
            return false;
        type = value_type->base;
        where = {LocationKind::target, pointer + uint32_t(index) * type_size(type)};
        name = format_text("[%d]", {int64_t(index)});
        return true;
    }
    if (value_type->is_array()) {
        type = value_type->element();
        where = {base.kind, base.value + uint32_t(index) * type_size(type)};
        name = format_text("[%d]", {int64_t(index)});
        return true;
    }
    return false;
}

void DbEval32::newInspector(void** block)
{
    if (block)
        *block = new InspectorRecord;
    leave();
}

void DbEval32::deleteInspector(void* block)
{
    if (InspectorRecord* record = record_of(block); record && message_start_ == record->message.data())
        message_start_ = cursor_ = last_ = nullptr;
    delete record_of(block);
    leave();
}

int32_t DbEval32::inspect(const char* text, void* block, int32_t file, int32_t line, int32_t module, uint32_t frame)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || !text) {
        leave();
        return 2;
    }
    const uint32_t kept = record->display_flags & changeable_display_flags;
    *record = InspectorRecord{};
    record->display_flags = kept | prepared_display_flags;
    record->title = record->expression = text;
    record->file = file, record->line = line, record->module = module;
    if (platform::equal_ignoring_case(text, "$locals")) {
        record->title = record->expression = "Local Variables";
        record->flags |= inspector_flag::locals;
        record->frame = std::max(int32_t(frame), 1);
        record->file = record->line = 0;
    }
    set_message_buffer(record->message.data(), uint32_t(record->message.size()));
    int32_t status = fill_inspector(*record);
    if (status != 0)
        record->flags |= inspector_flag::failed, record->member_count = 0;
    leave();
    return status;
}

int32_t DbEval32::inspectLocals(void* block, int32_t file, int32_t line, int32_t module, uint32_t frame)
{
    return inspect("$locals", block, file, line, module, frame);
}

int32_t DbEval32::refreshInspector(void* block)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || !readable()) {
        if (record)
            record->flags |= inspector_flag::stale;
        leave();
        return 2;
    }
    set_message_buffer(record->message.data(), uint32_t(record->message.size()));
    record->flags &= ~inspector_flag::failed;
    // A value that can no longer be had leaves an empty window, which is no error of the refresh.
    if (fill_inspector(*record) != 0) {
        record->flags |= inspector_flag::failed;
        record->member_count = record->method_count = record->property_count = 0;
        record->value.clear();
    }
    leave();
    return 0;
}

void DbEval32::spareC(void*)
{
    begin_once();
    leave();
}

int32_t DbEval32::verifyInspector(void* block)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    int32_t result = 1;
    if (record) {
        bool valid = record->module >= 255 || reader_.select_debug_module(record->module) != nullptr;
        if (valid && readable())
            record->flags &= ~inspector_flag::stale, result = 0;
        else
            record->flags |= inspector_flag::stale;
    }
    leave();
    return result;
}

int32_t DbEval32::subInspect(void* parent_block, void* block, int32_t item_kind, int32_t index)
{
    begin_once();
    InspectorRecord* parent = record_of(parent_block);
    InspectorRecord* child = record_of(block);
    if (!parent || !child || index < 0 || (parent->flags & (inspector_flag::failed | inspector_flag::stale))) {
        leave();
        return 2;
    }
    std::string base = needs_parentheses(parent->expression) ? "(" + parent->expression + ")" : parent->expression;
    std::string text, title;
    TypeRecord* type = parent->type;
    const bool pointer_to_class = type && type->is_pointer() && type->base->is_class();
    const InspectorItem* function = nullptr;
    if (item_kind == 1) {
        // A method: the window of a function of the object's class.
        const uint32_t listed = parent->member_count + parent->property_count + uint32_t(index);
        if (uint32_t(index) >= parent->method_count || listed >= parent->listed.size()) {
            leave();
            return 2;
        }
        InspectorItem& item = parent->items[parent->listed[listed]];
        item.address = method_address(*parent, item);
        function = &item;
        std::string name = last_name_part(reader_.debug_name_display(item.entry.name));
        text = item.owner ? base + "::" + name : reader_.debug_name_display(item.entry.name);
        title = text;
    } else if (parent->flags & inspector_flag::function_list && parent->kind == InspectorKind::members) {
        if (uint32_t(index) >= parent->member_count) {
            leave();
            return 2;
        }
        function = &parent->items[parent->listed[size_t(index)]];
        text = title = reader_.debug_name_display(function->entry.name);
    } else if (is_class_record(*parent) && (!pointer_to_class || !(parent->flags & inspector_flag::ranged))) {
        const uint32_t kind_index = item_kind == 2 ? parent->member_count + uint32_t(index) : uint32_t(index);
        if (kind_index >= parent->member_count + parent->property_count || kind_index >= parent->listed.size()) {
            leave();
            return 2;
        }
        const InspectorItem& item = parent->items[parent->listed[kind_index]];
        std::string member = reader_.debug_name_display(item.entry.name);
        if (item.owner) {
            const bool arrow = pointer_to_class || (type && type->is_reference() && parent->expression == "this");
            text = base + (arrow ? "->" : ".") + last_name_part(member);
        } else {
            text = member; // a local or a name of a namespace stands for itself
        }
        title = text;
    } else if (type && type->is_pointer() && index == 0 && parent->member_count == 1 &&
               !(parent->flags & inspector_flag::ranged)) {
        text = "*" + base;
        title = "*" + parent->title;
    } else {
        text = base + format_text("[%d]", {int64_t(index)});
        title = parent->title + format_text("[%d]", {int64_t(index)});
    }
    int32_t status = 0;
    if (function) {
        // The window of one function needs no evaluation: the item says where it is.
        const uint32_t kept = child->display_flags & changeable_display_flags;
        DebugSymbol symbol = function->entry;
        symbol.value = function->address;
        *child = InspectorRecord{};
        child->display_flags = kept | prepared_display_flags;
        child->title = title, child->expression = text;
        child->file = parent->file, child->line = parent->line, child->module = parent->module;
        child->flags = inspector_flag::of_function;
        child->function = symbol;
        child->where = {LocationKind::target, symbol.value};
        child->type_name = item_type_text(symbol.type, false);
        child->address_text = symbol.value ? hex_address(symbol.value) + "  " + title : "????";
        set_message_buffer(child->message.data(), uint32_t(child->message.size()));
        status = fill_inspector(*child);
        leave();
    } else {
        status = inspect(text.c_str(), block, parent->file, parent->line, parent->module, 0);
        child->title = title;
    }
    return status;
}

int32_t DbEval32::changeInspectValue(void* block, int32_t item, const char* text)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || !text || (record->flags & (inspector_flag::failed | inspector_flag::stale))) {
        leave();
        return 2;
    }
    TypeRecord* type = record->type;
    Location where = record->where;
    std::string name;
    uint8_t bit_width = 0, bit_offset = 0;
    if (record->kind != InspectorKind::plain &&
        !inspector_item(*record, item + (record->flags & inspector_flag::ranged ? record->range_start : 0), type, where,
                        name, bit_width, bit_offset)) {
        leave();
        return 2;
    }
    if (where.kind != LocationKind::target && where.kind != LocationKind::register_block) {
        leave();
        return 1;
    }
    set_message_buffer(record->message.data(), uint32_t(record->message.size()));
    const std::string expression = text;
    int32_t status = run_request([&]() -> int32_t {
        begin_text_parse("");
        set_eval_context(record->file, record->line, record->module);
        ExprNode* value =
            interpret(prepare(cast_expression(type, parse_expression_text(expression, TextEnd::end_of_text))));
        if (value->kind != O_ICON && value->kind != O_LCON && value->kind != O_FCON)
            return 1;
        if (bit_width) {
            store_bitfield(where, bit_width, bit_offset, value->value);
        } else {
            store_value(value, type, where);
        }
        return 0;
    });
    leave();
    return status;
}

// A property is written where its write accessor says: a field of the object, or a method called with the value.
int32_t DbEval32::changePropertyValue(void* block, int32_t index, const char* text)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || !text || (record->flags & (inspector_flag::failed | inspector_flag::stale)) || index < 0 ||
        uint32_t(index) >= record->property_count || record->member_count + uint32_t(index) >= record->listed.size()) {
        leave();
        return 2;
    }
    const InspectorItem& item = record->items[record->listed[record->member_count + uint32_t(index)]];
    const TypeView property = reader_.debug_type_record(item.entry.type);
    const uint32_t writer = property.u32(22);
    const bool by_method = property.u16(8) & debug_format::property_accessor::writes_by_method;
    if (!writer) {
        leave();
        return 1;
    }
    set_message_buffer(record->message.data(), uint32_t(record->message.size()));
    const std::string expression = text;
    int32_t status = run_request([&]() -> int32_t {
        begin_text_parse("");
        set_eval_context(record->file, record->line, record->module);
        TypeRecord* type = import_type(reader_.qualify(property.u32(4)));
        if (by_method) {
            std::string base =
                needs_parentheses(record->expression) ? "(" + record->expression + ")" : record->expression;
            const std::string call = base + (record->type && record->type->is_pointer() ? "->" : ".") +
                                     last_name_part(reader_.debug_name_display(writer)) + "(" + expression + ")";
            interpret(prepare(parse_expression_text(call, TextEnd::end_of_text)));
            return 0;
        }
        InspectorItem field = item;
        field.entry.value = writer;
        Location where = listed_item_location(*record, field);
        if (where.kind == LocationKind::none)
            return 1;
        ExprNode* value =
            interpret(prepare(cast_expression(type, parse_expression_text(expression, TextEnd::end_of_text))));
        if (value->kind != O_ICON && value->kind != O_LCON && value->kind != O_FCON)
            return 1;
        store_value(value, type, where);
        return 0;
    });
    leave();
    return status;
}

// A parameter of a function's window: its declaration, and its value when a frame of the function is active.
int32_t DbEval32::parameter_member(InspectorRecord& record, int32_t index, uint32_t& address, uint32_t& flags)
{
    record.item_type.clear();
    record.item_value.clear();
    TypeRecord* type = function_type_of(record.function.type);
    if (!type) {
        record.item_name = index == 0 ? "????" : "";
        return 0;
    }
    ProcedureEntry* procedure = reader_.module_for_address(record.function.value)
                                    ? reader_.procedure_for_address(record.function.value)
                                    : nullptr;
    if (procedure && uint32_t(index) < reader_.count_parameters(*procedure)) {
        std::vector<DebugSymbol> locals = reader_.procedure_locals(*procedure, false);
        if (size_t(index) < locals.size()) {
            const DebugSymbol& parameter = locals[size_t(index)];
            std::string name = reader_.debug_name_display(parameter.name);
            const bool named = name.find_first_not_of(' ') != name.npos;
            record.item_name = type_text(import_type(parameter.type)) + (named ? " " + name : "");
            if (const Frame* frame = frame_of_procedure(procedure); frame && named) {
                ImportedSymbol local{parameter, procedure, reader_.current_slot(), true};
                Location where = local_location(local, frame);
                if (where.kind == LocationKind::target || where.kind == LocationKind::register_block) {
                    record.item_value = inspector_value_text(import_type(parameter.type), where);
                    address = where.kind == LocationKind::target ? where.value : 0;
                    if (record.item_value != "????")
                        flags = out_flag::shown | out_flag::changeable;
                }
            }
            return 0;
        }
    }
    ParameterNode* parameter = type->parameters;
    for (int32_t i = 0; parameter && i < index; ++i)
        parameter = parameter->next;
    record.item_name = parameter ? type_text(parameter->type) : index == 0 ? "void" : "????";
    return 0;
}

int32_t DbEval32::getMember(void* block, int32_t index, const char** name, const char** type_text_out,
                            const char** value_text_out, uint32_t* address_out, uint32_t* flags_out)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || (record->flags & (inspector_flag::failed | inspector_flag::stale)) || index < 0 ||
        uint32_t(index) >= record->member_count + record->property_count) {
        leave();
        return 2;
    }
    const int32_t item = index + (record->flags & inspector_flag::ranged ? record->range_start : 0);
    uint32_t flags = 0;
    uint32_t address = 0;
    set_message_buffer(record->message.data(), uint32_t(record->message.size()));
    int32_t status = run_request([&]() -> int32_t {
        if (record->kind == InspectorKind::function)
            return parameter_member(*record, item, address, flags);
        if (record->flags & inspector_flag::function_list) {
            // One of an overload set.
            if (size_t(item) >= record->listed.size())
                return 2;
            const InspectorItem& overload = record->items[record->listed[size_t(item)]];
            record->item_name = reader_.debug_name_display(overload.entry.name);
            record->item_name = record->item_name.substr(0, record->item_name.find('('));
            record->item_type = item_type_text(overload.entry.type, false);
            record->item_value = overload.address ? hex_address(overload.address) : "????";
            address = overload.address;
            flags = out_flag::shown;
            return 0;
        }
        const bool listed = is_class_record(*record) && size_t(item) < record->listed.size();
        const InspectorItem* entry = listed ? &record->items[record->listed[size_t(item)]] : nullptr;
        std::string prefix =
            entry && entry->flags & item_flag::is_static && !(record->flags & inspector_flag::name_list) ? "static "
                                                                                                         : "";
        if (entry && entry->flags & item_flag::property) {
            record->item_name = last_name_part(reader_.debug_name_display(entry->entry.name));
            if (record->display_flags & display_flag::qualified && entry->flags & item_flag::inherited)
                record->item_name =
                    reader_.debug_name_display(reader_.debug_type_name(entry->owner)) + "::" + record->item_name;
            const TypeView property = reader_.debug_type_record(entry->entry.type);
            record->item_type = type_text(import_type(reader_.qualify(property.u32(4))));
            record->item_value = property_text(*record, *entry, flags);
            return 0;
        }
        TypeRecord* type = nullptr;
        Location where;
        std::string item_name;
        uint8_t bit_width = 0, bit_offset = 0;
        const bool found = inspector_item(*record, item, type, where, item_name, bit_width, bit_offset);
        if (!found && !entry)
            return 2;
        if (entry) {
            if (!found)
                type = import_type(entry->entry.type);
            if (record->display_flags & display_flag::qualified && entry->flags & item_flag::inherited)
                item_name = reader_.debug_name_display(reader_.debug_type_name(entry->owner)) + "::" + item_name;
            if (item_name.find_first_not_of(' ') == item_name.npos)
                item_name = "????";
        }
        record->item_name = item_name;
        record->item_type = prefix + type_text(type);
        if (!found) {
            record->item_value = where.kind == LocationKind::unavailable && entry->flags & item_flag::frame_local
                                     ? load_resource_text(Text::variable_not_available)
                                     : "????";
        } else if (where.kind == LocationKind::unavailable) {
            record->item_value = load_resource_text(Text::variable_not_available);
        } else if (bit_width) {
            if (auto field = read_bitfield(where, bit_width, bit_offset, !type->is_unsigned())) {
                int64_t bytes = *field;
                record->item_value = inspector_value_text(type, keep_bytes(&bytes, sizeof bytes));
            } else {
                record->item_value = "????";
            }
            record->item_name += format_text(" : %d", {int64_t(bit_width)});
            address = where.value + bit_offset; // the address and the bit number, as the window expects
        } else {
            record->item_value = inspector_value_text(type, where);
            address = where.kind == LocationKind::target ? where.value : 0;
        }
        if (record->item_value != "????" && where.kind != LocationKind::unavailable && found) {
            flags |= out_flag::shown;
            if (!type->is_array() && !type->is_class() && !type->is_function() && !type->is_closure())
                flags |= out_flag::changeable;
        }
        return 0;
    });
    if (name)
        *name = record->item_name.c_str();
    if (type_text_out)
        *type_text_out = record->item_type.c_str();
    if (value_text_out)
        *value_text_out = record->item_value.c_str();
    if (address_out)
        *address_out = address;
    if (flags_out)
        *flags_out = flags;
    leave();
    return status == 0 ? 0 : 2;
}

int32_t DbEval32::getProperty(void* block, int32_t index, const char** name, const char** type, const char** value,
                              uint32_t* flags)
{
    InspectorRecord* record = record_of(block);
    if (!record || index < 0 || uint32_t(index) >= record->property_count) {
        leave();
        return 2;
    }
    uint32_t address = 0;
    return getMember(block,
                     int32_t(record->member_count) + index -
                         (record->flags & inspector_flag::ranged ? record->range_start : 0),
                     name, type, value, &address, flags);
}

int32_t DbEval32::getMethod(void* block, int32_t index, const char** name, const char** type_out,
                            const char** address_text, uint32_t* address_out, uint32_t* flags_out)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || (record->flags & (inspector_flag::failed | inspector_flag::stale)) || index < 0 ||
        uint32_t(index) >= record->method_count ||
        record->member_count + record->property_count + uint32_t(index) >= record->listed.size()) {
        leave();
        return 2;
    }
    InspectorItem& item =
        record->items[record->listed[record->member_count + record->property_count + uint32_t(index)]];
    uint32_t address = 0;
    set_message_buffer(record->message.data(), uint32_t(record->message.size()));
    run_request([&]() -> int32_t {
        const bool values = !(record->flags & inspector_flag::no_values);
        if (values)
            address = method_address(*record, item);
        std::string method = reader_.debug_name_display(item.entry.name);
        if (!item.owner && method.starts_with(record->expression + "::"))
            method = method.substr(record->expression.size() + 2);
        else if (item.owner)
            method = last_name_part(method);
        if (item.flags & item_flag::conversion)
            method = "operator " + type_text(import_type(reader_.debug_type_method_return(item.entry.type)));
        if (record->display_flags & display_flag::qualified && item.flags & item_flag::inherited)
            method = reader_.debug_name_display(reader_.debug_type_name(item.owner)) + "::" + method;
        std::string prefix;
        if (item.owner) {
            if (item.flags & item_flag::is_static)
                prefix += "static ";
            if (item.flags & item_flag::virtual_method)
                prefix += "virtual ";
        }
        const bool signature_only = item.flags & (item_flag::constructor | item_flag::destructor);
        record->item_name = method;
        record->item_type = prefix + item_type_text(item.entry.type, signature_only);
        record->item_value = address ? hex_address(address) : "????";
        return 0;
    });
    if (name)
        *name = record->item_name.c_str();
    if (type_out)
        *type_out = record->item_type.c_str();
    if (address_text)
        *address_text = record->item_value.c_str();
    if (address_out)
        *address_out = address;
    if (flags_out)
        *flags_out = out_flag::shown;
    leave();
    return 0;
}

void DbEval32::setInspectOptions(void* block, uint32_t options, uint32_t, uint32_t, uint32_t)
{
    if (InspectorRecord* record = record_of(block)) {
        record->display_flags =
            (record->display_flags & ~changeable_display_flags) | (options & changeable_display_flags);
        if (record->class_type)
            sort_items(*record, reader_);
    }
    leave();
}

int32_t DbEval32::setDisplayFlags(void* block, int32_t flags)
{
    InspectorRecord* record = record_of(block);
    int32_t previous = record ? int32_t(record->display_flags) : 0;
    if (record && flags >= 0) {
        record->display_flags =
            (record->display_flags & ~changeable_display_flags) | (uint32_t(flags) & changeable_display_flags);
        if (record->class_type)
            sort_items(*record, reader_);
    }
    leave();
    return previous;
}

int32_t DbEval32::setInspectRange(void* block, int32_t first, int32_t count)
{
    InspectorRecord* record = record_of(block);
    int32_t result = 0;
    if (record && (record->flags & inspector_flag::indexable) && count >= 0) {
        record->flags |= inspector_flag::ranged;
        record->range_start = first;
        record->member_count = uint32_t(count);
        result = 1;
    }
    leave();
    return result;
}

uint32_t DbEval32::inspFlags(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->flags : inspector_flag::failed;
}

uint32_t DbEval32::inspKind(void* block)
{
    leave();
    return record_of(block) ? uint32_t(record_of(block)->kind) : 0;
}

uint32_t DbEval32::memberCount(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->member_count : 0;
}

uint32_t DbEval32::propertyCount(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->property_count : 0;
}

uint32_t DbEval32::methodCount(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->method_count : 0;
}

const char* DbEval32::titleLine(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->title.c_str() : "";
}

const char* DbEval32::typeName(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->type_name.c_str() : "";
}

const char* DbEval32::address(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->address_text.c_str() : "";
}

const char* DbEval32::value(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->value.c_str() : "";
}

const char* DbEval32::originalString(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->expression.c_str() : "";
}

int32_t DbEval32::inspectRangeStartIndex(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->range_start : 0;
}

DbEvalSourcePos DbEval32::objectSourcePos(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->source_position : DbEvalSourcePos{0, 0, 0};
}

} // namespace qz::ide
