// Names inside scopes: the locals of procedures and blocks, the symbols of a unit, the entries of classes and
// enumerations, and the namespaces that using lists open. Members are read from field lists, which continue in other
// records; a list that leads back to one already read ends there, and so does a using list already searched.
#include "compiler/ide/debuginfo/debug_names.h"
#include "compiler/ide/debuginfo/debug_reader.h"
#include "compiler/ide/debuginfo/slot_selection.h"
#include "compiler/ide/debuginfo/symbol_records.h"
#include "platform/debug_format.h"

#include <algorithm>
#include <set>
#include <utility>

namespace qz::debuginfo {
namespace {

using debug_format::Leaf;
using Kind = debug_format::SymbolRecordKind;
using platform::ByteReader;

constexpr size_t longest_field_list = 16388;
constexpr size_t longest_method_list = 0x10002;
constexpr int deepest_bases = 64;

// Past the end record of the scope whose record is at `offset`.
uint32_t scope_end(const platform::Bytes& symbols, uint32_t offset)
{
    int depth = 0;
    for (auto record = record_at(symbols, offset); record; record = record_at(symbols, record->next)) {
        depth += opens_scope(record->kind) ? 1 : record->kind == Kind::end ? -1 : 0;
        if (depth == 0)
            return record->offset;
    }
    return static_cast<uint32_t>(symbols.size());
}

uint32_t member_flags_of(uint16_t attributes)
{
    using namespace member_flag;
    uint32_t flags = 0;
    const uint16_t access = attributes & 3;
    flags |= access == 3 || access == 0 ? is_public : access == 1 ? is_private : 0;
    switch (attributes >> 2 & 7) {
    case 1:
    case 4: flags |= is_virtual; break;
    case 2: flags |= is_static; break;
    case 5:
    case 6: flags |= is_virtual | pure; break;
    default: break;
    }
    flags |= attributes & 0x100 ? operator_function : 0;
    flags |= attributes & 0x200 ? conversion : 0;
    flags |= attributes & 0x400 ? constructor : 0;
    flags |= attributes & 0x800 ? destructor : 0;
    if (attributes & 0x1000)
        flags |= attribute_12 | (attributes & 0x20 ? 0 : attribute_5_clear);
    return flags;
}

// A numeric leaf at the reader's place; an unknown form reads as 0 and stops the reader.
uint32_t numeric(ByteReader& in)
{
    return debug_format::read_numeric(in);
}

std::string_view after_last_colon(std::string_view text)
{
    const size_t colon = text.rfind(':');
    return colon == text.npos ? text : text.substr(colon + 1);
}

} // namespace

uint32_t DebugReader::count_parameters(const ProcedureEntry& procedure)
{
    const TypeView view = debug_type_record(procedure.type);
    if (view.leaf() == uint16_t(Leaf::procedure))
        return view.u16(10);
    if (view.leaf() == uint16_t(Leaf::member_function))
        return view.u16(18) + (view.u32(12) != 0 ? 1 : 0);
    return 0;
}

std::optional<DebugSymbol> DebugReader::local_from_record(ByteReader& in, uint16_t kind, const CompileUnitRecord& unit,
                                                          uint32_t record_offset, bool include_typedefs)
{
    DebugSymbol symbol;
    symbol.record_position = unit.symbols_position + record_offset;
    switch (static_cast<Kind>(kind)) {
    case Kind::register_variable:
        symbol.type = qualify(in.u32());
        symbol.value = in.u16();
        symbol.name = in.u32();
        symbol.browse_offset = in.u32();
        symbol.register_flag = true;
        symbol.member_flags = member_flag::in_register;
        break;
    case Kind::constant:
        symbol.type = qualify(in.u32());
        symbol.name = in.u32();
        symbol.browse_offset = in.u32();
        symbol.value = numeric(in);
        symbol.kind_flags = symbol_flag::constant;
        break;
    case Kind::frame_variable:
        symbol.value = in.u32();
        symbol.type = qualify(in.u32());
        symbol.name = in.u32();
        symbol.browse_offset = in.u32();
        if (debug_name(symbol.name) == "return")
            return std::nullopt;
        break;
    case Kind::local_data: {
        const uint32_t offset = in.u32();
        const uint16_t segment = in.u16();
        const bool is_thread_local = in.u16() & debug_format::thread_local_data_flag;
        symbol.type = qualify(in.u32());
        symbol.name = in.u32();
        symbol.browse_offset = in.u32();
        symbol.value = is_thread_local ? offset : segment_address(offset, segment);
        symbol.kind_flags = 1 | (is_thread_local ? symbol_flag::thread_local_variable : 0);
        break;
    }
    case Kind::using_list:
        symbol.using_count = in.u16();
        symbol.using_position = symbol.record_position + 6;
        symbol.kind_flags = symbol_flag::name_space;
        if (symbol.using_count > in.remaining() / 4)
            return std::nullopt;
        break;
    case Kind::user_type: {
        if (!include_typedefs)
            return std::nullopt;
        symbol.type = qualify(in.u32());
        const uint16_t properties = in.u16();
        symbol.name = in.u32();
        symbol.browse_offset = in.u32();
        symbol.kind_flags = symbol_flag::type_name;
        symbol.name_class = properties & debug_format::user_type_flag::tag ? NameClass::tag : NameClass::ordinary;
        break;
    }
    default: return std::nullopt;
    }
    if (!in.ok())
        return std::nullopt;
    if (symbol.name > debug_name_count())
        symbol.name = 0;
    return symbol;
}

// Locals are read one record at a time, from the record after the scope's own to its end. An iteration that starts
// while another runs is kept on top of it.
void DebugReader::begin_scope_iteration(CompileUnitRecord& unit, uint32_t scope_record, uint32_t end,
                                        uint32_t parameters)
{
    ScopeState& state = scopes_.emplace_back();
    state.unit = &unit;
    state.end = end;
    state.parameters = parameters;
    state.slot = current_slot_;
    select_debug_module(unit.slot);
    const auto record = record_at(unit.symbols, scope_record);
    state.cursor = record ? record->next : end;
}

void DebugReader::begin_procedure_scope(const ProcedureEntry& procedure)
{
    begin_scope_iteration(*procedure.unit, procedure.record_offset, procedure.end_offset, count_parameters(procedure));
}

void DebugReader::begin_block_scope(const BlockNode& block)
{
    if (!block.parent)
        return begin_procedure_scope(*block.procedure);
    CompileUnitRecord& unit = *block.procedure->unit;
    begin_scope_iteration(unit, block.record_offset, scope_end(unit.symbols, block.record_offset), 0);
}

const DebugSymbol* DebugReader::next_local(bool include_typedefs)
{
    if (scopes_.empty())
        return nullptr;
    ScopeState& state = scopes_.back();
    CompileUnitRecord& unit = *state.unit;
    for (auto record = record_at(unit.symbols, state.cursor); record && record->offset < state.end;) {
        if (record->kind == Kind::end)
            break;
        if (opens_scope(record->kind)) {
            // A nested block is skipped with everything up to its end.
            record = record_at(unit.symbols, scope_end(unit.symbols, record->offset));
            if (record)
                record = record_at(unit.symbols, record->next);
            continue;
        }
        auto symbol = local_from_record(record->body, uint16_t(record->kind), unit, record->offset, include_typedefs);
        record = record_at(unit.symbols, record->next);
        if (!symbol)
            continue;
        if (state.parameters > 0) {
            symbol->kind_flags |= symbol_flag::parameter;
            --state.parameters;
        }
        if (record && record->kind == Kind::live_ranges) {
            const uint16_t count = record->body.u16();
            const platform::ByteSpan ranges = record->body.bytes(10 * size_t{count});
            symbol->live_ranges.assign(ranges.begin(), ranges.end());
            record = record_at(unit.symbols, record->next);
        }
        state.cursor = record ? record->offset : state.end;
        state.current = std::move(*symbol);
        return &state.current;
    }
    state.cursor = state.end;
    return nullptr;
}

void DebugReader::end_scope_iteration()
{
    if (scopes_.empty())
        return;
    const int slot = scopes_.back().slot;
    scopes_.pop_back();
    restore_selection(slot);
}

std::vector<DebugSymbol> DebugReader::procedure_locals(const ProcedureEntry& procedure, bool include_typedefs)
{
    std::vector<DebugSymbol> locals;
    begin_procedure_scope(procedure);
    while (const DebugSymbol* local = next_local(include_typedefs))
        locals.push_back(*local);
    end_scope_iteration();
    return locals;
}

std::vector<DebugSymbol> DebugReader::block_locals(const BlockNode& block, bool include_typedefs)
{
    std::vector<DebugSymbol> locals;
    begin_block_scope(block);
    while (const DebugSymbol* local = next_local(include_typedefs))
        locals.push_back(*local);
    end_scope_iteration();
    return locals;
}

// A unit's symbols: its local procedures, then its data, and last its using list.
void DebugReader::begin_unit_symbols(CompileUnitRecord& unit)
{
    read_unit_symbols(unit);
    UnitState& state = units_.emplace_back();
    state.unit = &unit;
    state.slot = current_slot_;
    select_debug_module(unit.slot);
}

const DebugSymbol* DebugReader::next_unit_symbol()
{
    if (units_.empty())
        return nullptr;
    UnitState& state = units_.back();
    const CompileUnitRecord& unit = *state.unit;
    DebugSymbol& symbol = state.current;
    while (state.procedure < unit.procedures.size()) {
        const ProcedureEntry& procedure = *unit.procedures[state.procedure++];
        if (procedure.kind != uint16_t(Kind::local_procedure))
            continue;
        symbol = symbol_from_procedure(procedure);
        symbol.kind_flags = 1 | symbol_flag::procedure;
        return &symbol;
    }
    if (state.data < unit.data.size()) {
        const DataEntry& entry = unit.data[state.data++];
        symbol = {};
        symbol.record_position = unit.symbols_position + entry.record_offset;
        symbol.type = entry.type;
        symbol.name = entry.name;
        symbol.browse_offset = entry.browse_offset;
        symbol.kind_flags = entry.flags | 1;
        symbol.value = entry.address;
        return &symbol;
    }
    if (unit.using_count != 0 && !std::exchange(state.using_given, true)) {
        symbol = {};
        symbol.kind_flags = symbol_flag::name_space;
        symbol.using_count = unit.using_count;
        symbol.using_position = unit.symbols_position + unit.using_offset;
        symbol.name = unit.files.empty() ? 0 : unit.files[0].name;
        return &symbol;
    }
    return nullptr;
}

void DebugReader::end_unit_symbols()
{
    if (units_.empty())
        return;
    const int slot = units_.back().slot;
    units_.pop_back();
    restore_selection(slot);
}

std::vector<DebugSymbol> DebugReader::unit_symbols(CompileUnitRecord& unit)
{
    std::vector<DebugSymbol> symbols;
    begin_unit_symbols(unit);
    while (const DebugSymbol* symbol = next_unit_symbol())
        symbols.push_back(*symbol);
    end_unit_symbols();
    return symbols;
}

// Fields

// Field lists are read one entry at a time. An iteration that starts while another runs (the entries of a base
// class, or of a member's type) is pushed on top of it and leaves it as it was.
void DebugReader::begin_field_list(TypeIndex type)
{
    FieldListState state;
    state.slot = current_slot_;
    for (int steps = 0; steps < 64 && debug_type_is_modifier(type); ++steps)
        type = debug_type_modified(type);
    const TypeView view = debug_type_record(type);
    const auto leaf = static_cast<Leaf>(view.leaf());
    if (leaf == Leaf::class_type || leaf == Leaf::structure || leaf == Leaf::union_type)
        state.pending = qualify(view.u32(6));
    else if (leaf == Leaf::enumeration)
        state.pending = qualify(view.u32(10));
    field_lists_.push_back(std::move(state));
}

void DebugReader::end_field_list()
{
    if (field_lists_.empty())
        return;
    const int slot = field_lists_.back().slot;
    field_lists_.pop_back();
    restore_selection(slot);
}

const DebugSymbol* DebugReader::next_field(uint32_t name_filter, std::string_view text_filter)
{
    if (field_lists_.empty())
        return nullptr;
    FieldListState& state = field_lists_.back();
    const bool filtered = name_filter != 0 || !text_filter.empty();
    for (;;) {
        if (state.cursor + 2 > state.record.size()) {
            // The record is done: its continuation, unless that leads back to a record already read.
            const TypeIndex list = std::exchange(state.pending, 0);
            if (list == 0 || std::find(state.seen.begin(), state.seen.end(), list) != state.seen.end())
                return nullptr;
            state.seen.push_back(list);
            state.record = debug_type_read(longest_field_list, list);
            state.cursor = 4;
            if (state.record.size() < 4 || platform::load<uint16_t>(&state.record[2]) != uint16_t(Leaf::field_list)) {
                state.record.clear();
                return nullptr;
            }
            continue;
        }
        ByteReader in(platform::ByteSpan(state.record).subspan(state.cursor));
        if (const uint8_t first = ByteReader(in).u8(); first >= debug_format::padding_mark) {
            state.cursor += std::max(first & 0x0F, 1); // a mark that counts no bytes still is one
            continue;
        }
        DebugSymbol& symbol = state.current;
        symbol = {};
        symbol.kind_flags = symbol_flag::member | symbol_flag::table;
        bool is_named = true, is_entry = true;
        const auto entry_leaf = static_cast<Leaf>(in.u16());
        switch (entry_leaf) {
        case Leaf::base_class:
            symbol.type = qualify(in.u32());
            symbol.member_flags = member_flag::base_class | member_flags_of(in.u16());
            symbol.value = numeric(in);
            is_named = false;
            break;
        case Leaf::virtual_base:
        case Leaf::indirect_virtual_base:
            symbol.type = qualify(in.u32());
            in.u32();
            symbol.member_flags = member_flag::base_class | member_flag::is_virtual | member_flags_of(in.u16()) |
                                  (entry_leaf == Leaf::indirect_virtual_base ? member_flag::indirect_virtual_base : 0);
            symbol.value = numeric(in);
            numeric(in);
            is_named = false;
            break;
        case Leaf::enumerator:
            symbol.member_flags = member_flags_of(in.u16());
            symbol.name = in.u32();
            symbol.browse_offset = in.u32();
            symbol.value = numeric(in);
            symbol.kind_flags |= symbol_flag::constant;
            break;
        case Leaf::continuation:
            state.pending = qualify(in.u32());
            is_entry = false;
            break;
        case Leaf::member:
        case Leaf::static_member: {
            symbol.type = qualify(in.u32());
            symbol.member_flags = member_flags_of(in.u16());
            symbol.name = in.u32();
            symbol.browse_offset = in.u32();
            if (entry_leaf == Leaf::member)
                symbol.value = numeric(in);
            else
                symbol.member_flags |= member_flag::is_static;
            const TypeView member = debug_type_record(symbol.type);
            if (member.leaf() == uint16_t(Leaf::bit_field)) {
                symbol.bit_length = member.u8(4);
                symbol.bit_position = member.u8(5);
                symbol.type = qualify(member.u32(6));
            } else if (member.leaf() == uint16_t(Leaf::property)) {
                symbol.member_flags |= member_flag::property_member;
            }
            break;
        }
        case Leaf::method:
            symbol.method_count = in.u16();
            symbol.method_list = qualify(in.u32());
            symbol.name = in.u32();
            symbol.kind_flags |= symbol_flag::procedure;
            symbol.member_flags = member_flag::method_set;
            break;
        case Leaf::nested_type:
            symbol.type = qualify(in.u32());
            symbol.name = in.u32();
            symbol.browse_offset = in.u32();
            symbol.kind_flags |= symbol_flag::type_name;
            break;
        case Leaf::table_pointer:
            symbol.type = qualify(in.u32());
            symbol.value = numeric(in);
            symbol.member_flags = member_flag::table_pointer;
            is_named = false;
            break;
        default: in.fail(); break;
        }
        if (!in.ok()) {
            // A damaged entry ends its record; the continuation that it named before, if any, is still read.
            state.cursor = state.record.size();
            continue;
        }
        state.cursor += in.position();
        if (!is_entry)
            continue;
        if (symbol.name > debug_name_count())
            symbol.name = 0;
        if (filtered && (!is_named || (name_filter != 0 && symbol.name != name_filter) ||
                         (!text_filter.empty() && !equal_ignoring_case(debug_name(symbol.name), text_filter))))
            continue;
        return &symbol;
    }
}

std::vector<DebugSymbol> DebugReader::field_entries(TypeIndex type, uint32_t name_filter, std::string_view text_filter)
{
    std::vector<DebugSymbol> entries;
    begin_field_list(type);
    while (const DebugSymbol* entry = next_field(name_filter, text_filter))
        entries.push_back(*entry);
    end_field_list();
    return entries;
}

uint32_t DebugReader::vtable_pointer_offset(TypeIndex class_type)
{
    FieldListIteration fields(*this, class_type);
    while (const DebugSymbol* entry = fields.next())
        if (entry->member_flags & member_flag::table_pointer)
            return entry->value;
    return 0;
}

std::vector<DebugSymbol> DebugReader::expand_method_list(bool first_only, const DebugSymbol& method_set)
{
    std::vector<DebugSymbol> methods;
    const platform::Bytes bytes = debug_type_read(longest_method_list, method_set.method_list);
    if (bytes.size() < 4 || platform::load<uint16_t>(&bytes[2]) != uint16_t(Leaf::method_list))
        return methods;
    ByteReader in(platform::ByteSpan(bytes).subspan(4));
    while (in.remaining() >= 10) {
        DebugSymbol method = method_set;
        const uint16_t attributes = in.u16();
        method.type = qualify(in.u32());
        method.browse_offset = in.u32();
        method.kind_flags = symbol_flag::member | symbol_flag::procedure;
        method.member_flags = member_flag::method_set | member_flags_of(attributes) |
                              (method_set.method_count >= 2 ? member_flag::one_of_several : 0);
        const uint16_t property = attributes >> 2 & 7;
        if (property == 4 || property == 6)
            method.table_offset = in.u32();
        if (!in.ok())
            break;
        methods.push_back(std::move(method));
        if (first_only || method_set.method_count <= 1)
            break;
    }
    return methods;
}

std::optional<std::string> DebugReader::enum_value_text(uint32_t value, TypeIndex enum_type)
{
    if (debug_type_is_modifier(enum_type))
        enum_type = debug_type_modified(enum_type);
    if (debug_type_is_unavailable(enum_type) || !debug_type_is_record(enum_type))
        return std::nullopt;
    std::vector<DebugSymbol> enumerators = field_entries(enum_type);
    std::erase_if(enumerators, [](const DebugSymbol& entry) { return !entry.has(symbol_flag::constant); });
    for (auto entry = enumerators.rbegin(); entry != enumerators.rend(); ++entry)
        if (entry->value == value)
            return std::string(debug_name(entry->name));
    std::string text;
    uint32_t rest = value;
    for (auto entry = enumerators.rbegin(); entry != enumerators.rend() && rest != 0; ++entry) {
        if (entry->value == 0 || (entry->value & rest) != entry->value)
            continue;
        text += (text.empty() ? "" : " | ") + std::string(debug_name(entry->name));
        rest &= ~entry->value;
    }
    return rest == 0 && !text.empty() ? std::optional(text) : std::nullopt;
}

// The debug information keeps an enumerator only in its enumeration's field list, so finding one by its name means
// reading the field list of every enumeration of the module; that is done once, at the first name asked for.
std::vector<NamedEnumerator> DebugReader::enumerators_named(std::string_view name)
{
    if (!current_)
        return {};
    DebugModule& module = *current_;
    if (!module.enumerators) {
        module.enumerators.emplace();
        const int slot = current_slot_;
        for (uint32_t number = 0; number < module.type_offsets.size(); ++number) {
            const TypeIndex enumeration = qualify(first_record_index + number);
            const TypeView view = debug_type_record(enumeration);
            if (view.leaf() != static_cast<uint16_t>(Leaf::enumeration))
                continue;
            const TypeIndex enclosing = view.u32(14) ? qualify(view.u32(14)) : 0;
            for (const DebugSymbol& entry : field_entries(enumeration))
                if (entry.has(symbol_flag::constant))
                    module.enumerators->emplace(std::string(debug_name(entry.name)),
                                                NamedEnumerator{enumeration, enclosing, view.u32(18), entry.value});
            restore_selection(slot);
        }
    }
    std::vector<NamedEnumerator> found;
    auto [first, last] = module.enumerators->equal_range(std::string(name));
    for (auto entry = first; entry != last; ++entry)
        found.push_back(entry->second);
    std::sort(found.begin(), found.end(),
              [](const NamedEnumerator& a, const NamedEnumerator& b) { return a.enumeration < b.enumeration; });
    return found;
}

// Lookups by name

// In C++ a tag also answers for an ordinary name, as long as no ordinary name hides it.
bool DebugReader::class_matches(const DebugSymbol& symbol, LookupKey key) const
{
    return symbol.name_class == NameClass(key) ||
           (cplusplus_mode && key == LookupKey::ordinary && symbol.name_class == NameClass::tag);
}

std::optional<DebugSymbol> DebugReader::lookup_in_unit(CompileUnitRecord& unit, LookupKey key, std::string_view name)
{
    begin_unit_symbols(unit);
    std::optional<DebugSymbol> found;
    while (const DebugSymbol* next = next_unit_symbol()) {
        const DebugSymbol symbol = *next;
        if (symbol.has(symbol_flag::name_space)) {
            if ((found = lookup_using(symbol.using_count, symbol.using_position, key, name)))
                break;
            continue;
        }
        if (names_equal(debug_name(symbol.name), name) && class_matches(symbol, key)) {
            found = symbol;
            break;
        }
    }
    end_unit_symbols();
    return found;
}

std::optional<DebugSymbol> DebugReader::lookup_in_procedure_scopes(const BlockNode& block, LookupKey key,
                                                                   std::string_view name)
{
    for (const std::string_view wanted : {name, std::string_view("Self")}) {
        for (const BlockNode* scope = &block; scope; scope = scope->parent) {
            begin_block_scope(*scope);
            std::optional<DebugSymbol> found;
            while (const DebugSymbol* next = next_local(true)) {
                const DebugSymbol symbol = *next;
                if (symbol.has(symbol_flag::name_space)) {
                    if ((found = lookup_using(symbol.using_count, symbol.using_position, LookupKey::ordinary, wanted)))
                        break;
                    continue;
                }
                if (names_equal(debug_name(symbol.name), wanted) && class_matches(symbol, key)) {
                    found = symbol;
                    break;
                }
            }
            end_scope_iteration();
            if (found)
                return found;
        }
        if (name != "this" || !debug_type_is_member_function(block.procedure->type))
            break;
    }
    return std::nullopt;
}

std::vector<DebugSymbol> DebugReader::lookup_debug_member(uint32_t name_index, TypeIndex class_type, LookupKey key,
                                                          std::string_view name)
{
    std::vector<DebugSymbol> conversions;
    FieldListIteration fields(*this, class_type);
    while (const DebugSymbol* next = fields.next(name_index)) {
        DebugSymbol entry = *next;
        if (entry.member_flags & member_flag::base_class)
            continue;
        if (entry.member_flags & member_flag::method_set) {
            std::vector<DebugSymbol> first = expand_method_list(true, entry);
            if (first.empty())
                continue;
            entry = first.front();
        }
        std::string_view text = debug_name(entry.name);
        if (entry.member_flags & member_flag::conversion) {
            text = "typedef";
        } else if (entry.member_flags & member_flag::operator_function) {
            text = after_last_colon(text);
            if (text.starts_with("operator "))
                text.remove_prefix(9);
        } else if (entry.member_flags & member_flag::constructor) {
            text = "{";
        } else if (entry.member_flags & member_flag::destructor) {
            text = "}";
        } else if (text.empty()) {
            if (!(entry.member_flags & member_flag::table_pointer))
                continue;
            text = "virtual";
        }
        if (!names_equal(text, name))
            continue;
        if (entry.member_flags & member_flag::conversion) {
            conversions.push_back(entry);
            continue;
        }
        if (entry.name_class == NameClass(key) || (cplusplus_mode && key == LookupKey::ordinary))
            return {entry};
    }
    return conversions;
}

std::optional<DebugSymbol> DebugReader::lookup_debug_member_in_bases(TypeIndex* base_type, TypeIndex class_type,
                                                                     LookupKey key, std::string_view name)
{
    std::set<TypeIndex> seen;
    // Depth first, the bases of a base before the next base.
    const std::function<std::optional<DebugSymbol>(TypeIndex, int)> search =
        [&](TypeIndex type, int depth) -> std::optional<DebugSymbol> {
        if (depth > deepest_bases || !seen.insert(type).second)
            return std::nullopt;
        FieldListIteration fields(*this, type);
        while (const DebugSymbol* next = fields.next()) {
            const DebugSymbol entry = *next;
            if (entry.member_flags & member_flag::table_pointer)
                continue;
            if (!(entry.member_flags & member_flag::base_class))
                break;
            std::vector<DebugSymbol> found = lookup_debug_member(0, entry.type, key, name);
            if (!found.empty()) {
                if (base_type)
                    *base_type = entry.type;
                return found.front();
            }
            if (auto deeper = search(entry.type, depth + 1))
                return deeper;
        }
        return std::nullopt;
    };
    return search(class_type, 0);
}

bool DebugReader::search_using(uint16_t count, uint64_t position, LookupKey key, std::string_view name,
                               std::vector<std::string>& searched, std::optional<DebugSymbol>& result)
{
    if (!current_ || count == 0)
        return false;
    const auto bytes = current_->file.read(position, 4 * uint64_t{count});
    if (!bytes)
        return false;
    const std::string content(platform::as_text(*bytes));
    if (std::ranges::find(searched, content) != searched.end())
        return false;
    searched.push_back(content);
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t index = platform::load<uint32_t>(&(*bytes)[4 * i]);
        const std::string space(debug_name(index));
        if (space.empty())
            continue;
        const DebugSymbol* global = find_global_symbol(LookupKey::name_space, space);
        if (!global)
            global = find_global_symbol(key, space);
        if (!global)
            continue;
        if (global->has(symbol_flag::name_space)) {
            if (key == LookupKey::name_space && debug_name_display(global->name) == name) {
                result = *global;
                return true;
            }
            const std::string qualified = (space.starts_with('@') ? "" : "@") + space + "@" + std::string(name);
            const DebugSymbol* member =
                find_global_symbol(key == LookupKey::name_space ? LookupKey::name_space : key, qualified);
            if (member && (key != LookupKey::name_space || member->has(symbol_flag::name_space))) {
                result = *member;
                return true;
            }
            if (global->using_count != 0 &&
                search_using(global->using_count, global->using_position, key, name, searched, result))
                return true;
            continue;
        }
        if (after_last_colon(debug_name_display(global->name)) == name) {
            result = *global;
            return true;
        }
    }
    return false;
}

std::optional<DebugSymbol> DebugReader::lookup_using(uint16_t count, uint64_t position, LookupKey key,
                                                     std::string_view name)
{
    std::vector<std::string> searched;
    std::optional<DebugSymbol> result;
    search_using(count, position, key, name, searched, result);
    return result;
}

namespace {

// The code of an operator in a mangled name, by the text after "operator".
std::string_view operator_code(std::string_view op)
{
    constexpr std::pair<std::string_view, std::string_view> codes[] = {
        {"!=", "neq"},  {"%=", "rmod"}, {"%", "mod"},  {"&&", "land"},  {"&=", "rand"},  {"&", "and"},   {"(", "call"},
        {"*=", "rmul"}, {"*", "mul"},   {"[", "subs"}, {"^=", "rxor"},  {"^", "xor"},    {"~", "cmp"},   {"++", "inc"},
        {"+=", "rplu"}, {"+", "add"},   {",", "coma"}, {"--", "dec"},   {"-=", "rmin"},  {"->", "arwm"}, {"-", "sub"},
        {"/=", "rdiv"}, {"/", "div"},   {"d", "dele"}, {"n", "new"},    {"<<=", "rlsh"}, {"<<", "lsh"},  {"<=", "leq"},
        {"<", "lss"},   {"==", "eql"},  {"=", "asg"},  {">>=", "rrsh"}, {">=", "geq"},   {">>", "rsh"},  {">", "gtr"},
        {"||", "lor"},  {"|=", "ror"},  {"|", "or"},
    };
    for (const auto& [text, code] : codes)
        if (op.starts_with(text))
            return code;
    return "?";
}

} // namespace

uint32_t DebugReader::member_function_address(MemberSearch search, bool strict, TypeIndex class_type,
                                              TypeIndex* function_type, std::string_view member_name)
{
    SlotSelection selection(*this, current_slot_);
    const auto find = [&](std::string_view name) -> std::optional<DebugSymbol> {
        if (search == MemberSearch::exports)
            return lookup_in_other_modules(OtherModules::exports, name);
        if (const DebugSymbol* symbol = find_global_symbol(LookupKey::ordinary, name))
            return *symbol;
        return lookup_in_other_modules(OtherModules::globals, name);
    };
    // The class's own global of that name comes first: a global of the plain name is another entity whenever the
    // class has one, and the plain name serves only for a member that the program keeps under it.
    std::optional<DebugSymbol> found;
    if (!member_name.starts_with('@')) {
        std::string class_name(debug_name(debug_type_name(class_type)));
        if (class_name.empty())
            return 0;
        if (class_name.ends_with('@'))
            class_name.pop_back();
        const std::string_view last = std::string_view(class_name).substr(class_name.rfind('@') + 1);
        std::string mangled = (class_name.starts_with('@') ? "" : "@") + class_name + "@";
        if (member_name == last)
            mangled += "$bctr";
        else if (member_name.size() == last.size() + 1 && member_name[0] == '~' && member_name.substr(1) == last)
            mangled += "$bdtr";
        else if (member_name.starts_with("operator"))
            mangled += "$b" + std::string(operator_code(member_name.substr(member_name.find_first_not_of(' ', 8))));
        else
            mangled += member_name;
        mangled.resize(std::min<size_t>(mangled.size(), 255));
        found = find(mangled);
    }
    if (!found)
        found = find(member_name);
    if (!found)
        return 0;
    DebugSymbol chosen = *found;
    if (function_type && *function_type != 0) {
        // The overloads are chained behind the first symbol of the name in the module that holds them.
        const DebugSymbol* match = nullptr;
        for (const DebugSymbol* overload = &*found; overload && !match; overload = overload->overload_link)
            if (overload->type == *function_type)
                match = overload;
        if (match)
            chosen = *match;
        else if (strict || found->overload_link)
            return 0;
    } else if (function_type && chosen.type) {
        *function_type = chosen.type;
    }
    resolve_symbol_address(chosen);
    return chosen.value;
}

bool DebugReader::resolve_member_function(TypeIndex class_type, DebugSymbol& entry)
{
    const bool is_method = entry.member_flags & member_flag::method_set;
    const bool strict = entry.member_flags & member_flag::one_of_several;
    const std::string name(debug_name(entry.name));
    for (MemberSearch search : {MemberSearch::globals, MemberSearch::exports}) {
        TypeIndex type = is_method ? entry.type : 0;
        if (uint32_t address = member_function_address(search, strict, class_type, &type, name)) {
            entry.value = address;
            if (!is_method && type)
                entry.type = type;
            return true;
        }
    }
    return false;
}

// Both names are looked up as they are given; the caller's texts are not touched.
int DebugReader::isClassDerived(std::string_view class_name, std::string_view base_name)
{
    const std::string derived(class_name.substr(0, 255)), base(base_name.substr(0, 255));
    const DebugSymbol* class_symbol = find_global_symbol(LookupKey::tag, derived);
    if (!class_symbol)
        return 8;
    const TypeIndex class_type = class_symbol->type;
    const auto bases_of = [&](TypeIndex type) {
        std::vector<TypeIndex> bases;
        for (const DebugSymbol& entry : field_entries(type))
            if (entry.member_flags & member_flag::base_class)
                bases.push_back(debug_type_strip(entry.type));
        return bases;
    };
    if (bases_of(class_type).empty())
        return 1;
    const DebugSymbol* base_symbol = find_global_symbol(LookupKey::tag, base);
    if (!base_symbol)
        return 4;
    if (base_symbol->name == class_symbol->name)
        return 1;
    const uint32_t wanted = debug_type_name(base_symbol->type);
    std::set<TypeIndex> seen;
    std::vector<TypeIndex> pending = bases_of(class_type);
    while (!pending.empty() && seen.size() < 4096) {
        const TypeIndex type = pending.back();
        pending.pop_back();
        if (!seen.insert(type).second)
            continue;
        if (type == base_symbol->type || (wanted != 0 && debug_type_name(type) == wanted))
            return 2;
        for (TypeIndex next : bases_of(type))
            pending.push_back(next);
    }
    return 1;
}

} // namespace qz::debuginfo
