// The items that an inspector window lists: the members, properties and methods of a class and its bases, the names of
// a namespace, the locals of a frame, the overloads and parameters of a function; how they are sorted for display,
// where each lies, and the texts of properties and methods.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/parse/scanner_services.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/ide/inspector/inspector_record.h"
#include "platform/debug_format.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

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

std::string operand_text(std::string_view expression)
{
    return needs_parentheses(expression) ? "(" + std::string(expression) + ")" : std::string(expression);
}

std::string member_access(const InspectorRecord& record)
{
    return record.type && record.type->is_pointer() ? "->" : ".";
}

std::string hex_address(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, ":%08X", address);
    return text;
}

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

void sort_inspector_items(InspectorRecord& record, DebugReader& reader)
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

// The type text of a debug type; for a method its return type and parameters, or with `parameters_only` the
// parameters alone (constructors and destructors).
std::string DbEval32::item_type_text(TypeIndex type, bool parameters_only)
{
    if (!type)
        return "????";
    return parameters_only ? debug_signature_string(type) : debug_type_string(type);
}

// The function type of a procedure or member function type (the object parameter left out); null for another.
TypeRecord* DbEval32::function_type_of(TypeIndex type)
{
    if (!type)
        return nullptr;
    if (!reader_.debug_type_is_member_function(type)) {
        TypeRecord* imported = import_debug_type(type);
        return imported->is_function() ? imported : nullptr;
    }
    ParameterNode* parameters = nullptr;
    ParameterNode** tail = &parameters;
    for (TypeIndex argument : reader_.argument_types(reader_.debug_type_method_arguments(type))) {
        *tail = new_parameter(import_debug_type(argument));
        tail = &(*tail)->next;
    }
    return make_function_type(import_debug_type(reader_.debug_type_method_return(type)), parameters,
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
    sort_inspector_items(record, reader_);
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
    const int32_t frame = std::max(record.frame, 1);
    ProcedureEntry* procedure = procedure_at_frame(frame);
    if (!procedure)
        return;
    record.procedure = procedure;
    record.module = reader_.current_slot();
    record.address_text += function_declaration_text(*procedure);
    std::vector<std::string> names;
    for (BlockNode* block = block_at_frame(frame, *procedure); block; block = block->parent) {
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
    std::string prefix = "@" + record.expression.str() + "@";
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
    sort_inspector_items(record, reader_);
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

// The object whose members the record lists: the value, or what a pointer to a class points to.
Location DbEval32::inspected_object(const InspectorRecord& record)
{
    if (!record.type || !record.type->is_pointer())
        return record.where;
    uint32_t pointer = 0;
    if (read_target_bytes(4, &pointer, record.where) != 4)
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
        return frame ? variable_location(local, frame) : Location{};
    }
    if (item.flags & item_flag::is_static) {
        if (!item.owner)
            return {LocationKind::target, item.address};
        DebugSymbol entry = item.entry;
        return reader_.resolve_member_function(item.owner, entry) ? Location{LocationKind::target, entry.value}
                                                                  : Location{};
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
    TypeRecord* type = import_debug_type(reader_.qualify(property.u32(4)));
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
            const std::string call =
                operand_text(record.expression) + member_access(record) + accessor_name(reader, true) + "()";
            try {
                begin_text_parse("");
                set_eval_context(record.file, record.line, record.module);
                ExprNode* result =
                    interpret_tree(prepare_value_tree(parse_expression_text(call, TextEnd::end_of_text)));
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
            read_target_bytes(4, &table, {at.kind, at.value + reader_.vtable_pointer_offset(item.owner)}) != 4 ||
            read_target_bytes(4, &code, {LocationKind::target, table + item.entry.table_offset}) != 4)
            return 0;
        return code;
    }
    if (!item.address) {
        DebugSymbol entry = item.entry;
        if (item.flags & item_flag::overloaded)
            entry.member_flags |= debuginfo::member_flag::one_of_several;
        if (reader_.resolve_member_function(item.owner, entry))
            item.address = entry.value;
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
        type = import_debug_type(item.entry.type);
        where = listed_item_location(record, item);
        name = reader_.debug_name_display(item.entry.name);
        if (const std::string space = record.expression.str() + "::";
            !item.owner && record.flags & inspector_flag::name_list && name.starts_with(space))
            name = name.substr(space.size());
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
        if (read_target_bytes(4, &pointer, record.where) != 4)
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

// A parameter of a function's window: its declaration, and its value when a frame of the function is active.
int32_t DbEval32::parameter_member(InspectorRecord& record, int32_t index, uint32_t& address, uint32_t& flags)
{
    record.item_type = record.item_value = InspectorText{};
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
            record.item_name = type_text(import_debug_type(parameter.type)) + (named ? " " + name : "");
            if (const Frame* frame = frame_of_procedure(procedure); frame && named) {
                ImportedSymbol local{parameter, procedure, reader_.current_slot(), true};
                Location where = variable_location(local, frame);
                if (where.kind == LocationKind::target || where.kind == LocationKind::register_block) {
                    record.item_value = inspector_value_text(import_debug_type(parameter.type), where);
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

} // namespace qz::ide
