// The class browser's queries, answered from the reader's tables and the browse references. A reference chain is
// read from the subsection held in memory; a chain that leads back to a record already read ends there.
#include "compiler/ide/debuginfo/debug_query.h"

#include "compiler/ide/debuginfo/debug_names.h"
#include "platform/debug_format.h"

#include <algorithm>

namespace qz::debuginfo {
namespace {

namespace stream = debug_format::image::browse_stream;
using debug_format::Leaf;
using platform::ByteReader;

constexpr int deepest_hierarchy = 64;

uint32_t compact_number(ByteReader& in)
{
    const uint8_t first = in.u8();
    return first & stream::long_file_mark ? (first & 0x7F) << 8 | in.u8() : first;
}

std::string_view after_last_colon(std::string_view text)
{
    const size_t colon = text.rfind(':');
    return colon == text.npos ? text : text.substr(colon + 1);
}

} // namespace

bool DebugQuery::debug_query_open(std::string_view file_name)
{
    debug_query_close();
    int status = 0;
    slot_ = reader_.loadModule(file_name, 0, nullptr, nullptr, 0, -1, &status);
    if (slot_ < 0)
        return false;
    DebugModule* module = reader_.select_debug_module(slot_);
    if (module->browse_size != 0)
        if (auto bytes = module->file.read(module->browse_position, module->browse_size))
            browse_ = std::move(*bytes);
    return true;
}

int DebugQuery::debug_query_close()
{
    classes_.clear();
    derived_found_ = false;
    browse_.clear();
    if (slot_ >= 0)
        reader_.releaseModule(slot_, true);
    reader_.unload_all();
    slot_ = -1;
    return 1;
}

uint16_t DebugQuery::aggregate_bits(TypeIndex type)
{
    for (int steps = 0; steps < deepest_hierarchy && reader_.debug_type_is_record(type); ++steps) {
        const uint16_t leaf = reader_.debug_type_leaf(type);
        if (leaf == uint16_t(Leaf::modifier))
            type = reader_.debug_type_modified(type);
        else if (leaf == uint16_t(Leaf::pointer))
            type = reader_.debug_type_pointee(type);
        else if (leaf == uint16_t(Leaf::array))
            type = reader_.debug_type_element(type);
        else
            return leaf == uint16_t(Leaf::class_type)   ? query_category::class_bits
                   : leaf == uint16_t(Leaf::structure)  ? query_category::struct_bits
                   : leaf == uint16_t(Leaf::union_type) ? query_category::union_bits
                                                        : 0;
    }
    return 0;
}

QuerySymbol DebugQuery::symbol_of(const DebugSymbol& symbol)
{
    QuerySymbol result;
    result.kind = QueryKind::symbol;
    result.name = symbol.name;
    result.type = symbol.type;
    result.category = (symbol.has(symbol_flag::procedure)   ? query_category::procedure
                       : symbol.has(symbol_flag::type_name) ? query_category::type_name
                                                            : query_category::variable) |
                      aggregate_bits(symbol.type);
    result.name_text = reader_.debug_name_display(symbol.name);
    result.browse_offset = symbol.browse_offset;
    result.symbol = symbol;
    return result;
}

QuerySymbol DebugQuery::member_of(const DebugSymbol& entry, TypeIndex owner)
{
    QuerySymbol result = symbol_of(entry);
    result.kind = QueryKind::member;
    result.symbol.reset();
    const bool is_method = entry.has(symbol_flag::procedure);
    result.category |= is_method ? query_category::method : query_category::data_member;
    result.category |= entry.member_flags & member_flag::is_private ? query_category::is_private : 0;
    result.category |= is_method && entry.member_flags & member_flag::is_virtual ? query_category::is_virtual : 0;
    result.class_name = reader_.debug_type_name(owner);
    if (is_method) {
        const std::vector<DebugSymbol> methods = reader_.expand_method_list(true, entry);
        if (!methods.empty()) {
            result.type = methods.front().type;
            result.browse_offset = methods.front().browse_offset;
            result.category |= methods.front().member_flags & member_flag::is_virtual ? query_category::is_virtual : 0;
        }
    }
    return result;
}

QuerySymbol DebugQuery::class_symbol(TypeIndex type)
{
    QuerySymbol result;
    result.kind = QueryKind::class_type;
    result.type = type;
    result.name = reader_.debug_type_name(type);
    result.category = query_category::type_name | aggregate_bits(type);
    result.name_text = reader_.debug_name_display(result.name);
    for (const DebugSymbol* tag : reader_.global_typedefs())
        if (tag->type == type && tag->name_class == NameClass::tag)
            result.browse_offset = tag->browse_offset;
    return result;
}

std::optional<QuerySymbol> DebugQuery::debug_query_find_symbol(std::string_view file_name, uint32_t line,
                                                               std::string_view name, uint32_t scopes)
{
    if (!is_open())
        return std::nullopt;
    reader_.select_debug_module(slot_);
    const int32_t file = file_name.empty() ? 0 : reader_.getFileIndex(slot_, file_name, true);
    uint32_t address = 0;
    const bool has_code = file != 0 && reader_.findLineCodes(file, int32_t(line), slot_, &address) != 0;
    reader_.select_debug_module(slot_);
    if (scopes & 1 && has_code)
        if (ProcedureEntry* procedure = reader_.procedure_for_address(address)) {
            const BlockNode* block = reader_.innermost_block(address, *procedure);
            for (LookupKey key : {LookupKey::ordinary, LookupKey::tag})
                if (auto found = reader_.lookup_in_procedure_scopes(*block, key, name))
                    return symbol_of(*found);
            if (reader_.debug_type_is_member_function(procedure->type)) {
                const TypeIndex owner = reader_.debug_type_method_class(procedure->type);
                std::vector<DebugSymbol> found = reader_.lookup_debug_member(0, owner, LookupKey::ordinary, name);
                if (!found.empty())
                    return member_of(found.front(), owner);
                TypeIndex base = 0;
                if (auto inherited = reader_.lookup_debug_member_in_bases(&base, owner, LookupKey::ordinary, name))
                    return member_of(*inherited, base);
            }
        }
    reader_.select_debug_module(slot_);
    CompileUnitRecord* unit = has_code ? reader_.unit_for_address(address) : nullptr;
    if (!unit && file != 0)
        unit = reader_.current_module()->files[file].unit;
    if (scopes & 2 && unit)
        for (LookupKey key : {LookupKey::ordinary, LookupKey::tag})
            if (auto found = reader_.lookup_in_unit(*unit, key, name))
                return symbol_of(*found);
    if (scopes & 6)
        for (LookupKey key : {LookupKey::ordinary, LookupKey::tag})
            if (const DebugSymbol* found = reader_.find_global_symbol(key, name))
                return symbol_of(*found);
    return std::nullopt;
}

std::string DebugQuery::debug_query_symbol_text(const QuerySymbol& symbol, uint32_t flags)
{
    std::string text = !symbol.qualified_name.empty() ? symbol.qualified_name : symbol.name_text;
    const uint16_t category = symbol.display_category();
    if (flags & 2 && !(category & 2))
        return std::string(after_last_colon(text));
    if (symbol.kind == QueryKind::member && text.find(':') == text.npos && symbol.class_name != 0)
        text = reader_.debug_name_display(symbol.class_name) + "::" + text;
    return text.substr(0, 511);
}

std::string DebugQuery::debug_query_owner_name(const QuerySymbol& symbol)
{
    return symbol.kind == QueryKind::member ? reader_.debug_name_display(symbol.class_name) : std::string();
}

// References

std::string DebugQuery::browse_file_name(uint16_t module, uint32_t file)
{
    DebugModule* loaded = reader_.current_module();
    if (!loaded || module == 0 || module > loaded->units.size())
        return {};
    const std::vector<uint32_t>& files = loaded->units[module - 1]->browse_files;
    return file != 0 && file <= files.size() ? reader_.debug_name_display(files[file - 1]) : std::string();
}

std::optional<std::pair<std::string, uint32_t>> DebugQuery::debug_query_declaration(const QuerySymbol& symbol)
{
    std::vector<uint32_t> seen;
    for (uint32_t offset = symbol.browse_offset; offset != 0 && offset < browse_.size();) {
        if (std::ranges::find(seen, offset) != seen.end())
            break;
        seen.push_back(offset);
        ByteReader in(platform::ByteSpan(browse_).subspan(offset));
        const uint32_t next = in.u32();
        const uint16_t module = in.u16();
        const uint32_t file = compact_number(in);
        const uint16_t line = file != 0 ? in.u16() : 0;
        if (!in.ok())
            break;
        if (file != 0)
            return std::pair(browse_file_name(module, file), uint32_t{line});
        offset = next;
    }
    return std::nullopt;
}

bool DebugQuery::start_chain(QueryIterator& iterator, uint32_t offset)
{
    if (offset == 0 || offset >= browse_.size() ||
        std::ranges::find(iterator.seen_chains, offset) != iterator.seen_chains.end())
        return false;
    iterator.seen_chains.push_back(offset);
    ByteReader in(platform::ByteSpan(browse_).subspan(offset));
    iterator.next_chain = in.u32();
    iterator.module = in.u16();
    if (compact_number(in) != 0)
        in.u16();
    iterator.file = compact_number(in);
    iterator.line = 0;
    iterator.stream = static_cast<uint32_t>(offset + in.position());
    return in.ok() && iterator.file != 0;
}

QueryIterator DebugQuery::debug_query_references(const QuerySymbol& symbol)
{
    QueryIterator iterator;
    iterator.done = !start_chain(iterator, symbol.browse_offset);
    return iterator;
}

std::optional<QuerySymbol> DebugQuery::debug_query_next_reference(QueryIterator& iterator)
{
    while (!iterator.done && iterator.stream < browse_.size()) {
        ByteReader in(platform::ByteSpan(browse_).subspan(iterator.stream));
        uint8_t code = in.u8();
        if (code == 0) {
            code = in.u8();
            if (code == 0 || !in.ok()) {
                iterator.done = !start_chain(iterator, iterator.next_chain);
                continue;
            }
        }
        if (code >= stream::first_invalid && code < stream::marked_line)
            break;
        if (code == stream::next_file) {
            iterator.file = compact_number(in);
            iterator.line = in.u16();
        } else if (code == stream::marked_line || code == stream::line) {
            iterator.line = in.u16();
        } else {
            iterator.line += code;
        }
        if (!in.ok())
            break;
        iterator.stream += static_cast<uint32_t>(in.position());
        QuerySymbol reference;
        reference.kind = QueryKind::source_position;
        reference.file_name = browse_file_name(iterator.module, iterator.file);
        reference.line = iterator.line;
        return reference;
    }
    iterator.done = true;
    return std::nullopt;
}

// Symbols and classes

QueryIterator DebugQuery::debug_query_symbols(uint16_t filter)
{
    QueryIterator iterator;
    if (!is_open())
        return iterator;
    reader_.select_debug_module(slot_);
    for (const DebugSymbol* symbol : reader_.global_list())
        iterator.pending.push_back(symbol_of(*symbol));
    for (const DebugSymbol* symbol : reader_.global_typedefs()) {
        iterator.pending.push_back(symbol_of(*symbol));
        iterator.pending.back().from_typedef_list = true;
    }
    std::erase_if(iterator.pending, [&](const QuerySymbol& symbol) {
        const uint16_t category = symbol.display_category();
        return category > 6 || !(query_filter_bits[category] & filter);
    });
    return iterator;
}

std::optional<QuerySymbol> DebugQuery::debug_query_next_symbol(QueryIterator& iterator)
{
    if (iterator.position >= iterator.pending.size())
        return std::nullopt;
    return iterator.pending[iterator.position++];
}

std::vector<QuerySymbol> DebugQuery::classes()
{
    std::vector<QuerySymbol> list;
    if (!is_open())
        return list;
    reader_.select_debug_module(slot_);
    std::vector<TypeIndex> seen;
    for (const DebugSymbol* tag : reader_.global_typedefs())
        if (tag->name_class == NameClass::tag && reader_.debug_type_is_class(tag->type) &&
            std::ranges::find(seen, tag->type) == seen.end()) {
            seen.push_back(tag->type);
            list.push_back(class_symbol(tag->type));
        }
    return list;
}

DebugQuery::ClassInfo& DebugQuery::info(TypeIndex type)
{
    auto [entry, is_new] = classes_.try_emplace(type);
    if (is_new)
        for (const DebugSymbol& field : reader_.field_entries(type)) {
            if (!(field.member_flags & member_flag::base_class))
                continue;
            if (!(field.member_flags & member_flag::indirect_virtual_base))
                entry->second.bases.push_back(reader_.debug_type_strip(field.type));
        }
    return entry->second;
}

void DebugQuery::find_derived()
{
    if (derived_found_)
        return;
    derived_found_ = true;
    for (const QuerySymbol& derived : classes())
        for (TypeIndex base : info(derived.type).bases) {
            ClassInfo& base_info = info(base);
            if (std::ranges::find(base_info.derived, derived.type) == base_info.derived.end())
                base_info.derived.push_back(derived.type);
        }
}

// A class is in a hierarchy of multiple inheritance when it has two or more bases, when a class derived from it is
// (its bases meet there), or when one of its bases is (it inherits from such a class).
bool DebugQuery::is_in_multiple_inheritance(TypeIndex type, int)
{
    ClassInfo& entry = info(type);
    if (entry.in_multiple_inheritance != 0)
        return entry.in_multiple_inheritance == 2;
    const auto reaches = [this](TypeIndex start, bool towards_derived) {
        std::vector<TypeIndex> pending{start}, seen;
        while (!pending.empty() && seen.size() < 4096) {
            const TypeIndex next = pending.back();
            pending.pop_back();
            if (std::ranges::find(seen, next) != seen.end())
                continue;
            seen.push_back(next);
            const ClassInfo& other = info(next);
            if (other.bases.size() >= 2)
                return true;
            const std::vector<TypeIndex>& step = towards_derived ? other.derived : other.bases;
            pending.insert(pending.end(), step.begin(), step.end());
        }
        return false;
    };
    const bool is_in = reaches(type, true) || reaches(type, false);
    info(type).in_multiple_inheritance = is_in ? 2 : 1;
    return is_in;
}

QueryIterator DebugQuery::debug_query_classes()
{
    QueryIterator iterator;
    iterator.pending = classes();
    find_derived();
    return iterator;
}

std::optional<QuerySymbol> DebugQuery::debug_query_next_class(QueryIterator& iterator)
{
    return debug_query_next_symbol(iterator);
}

std::optional<QuerySymbol> DebugQuery::debug_query_next_mi_class(QueryIterator& iterator)
{
    while (auto next = debug_query_next_class(iterator))
        if (is_in_multiple_inheritance(next->type))
            return next;
    return std::nullopt;
}

std::optional<QuerySymbol> DebugQuery::debug_query_next_root_class(QueryIterator& iterator)
{
    while (auto next = debug_query_next_class(iterator)) {
        const ClassInfo& entry = info(next->type);
        if (entry.bases.empty() && !entry.derived.empty() && !is_in_multiple_inheritance(next->type))
            return next;
    }
    return std::nullopt;
}

std::optional<QuerySymbol> DebugQuery::debug_query_next_lone_class(QueryIterator& iterator)
{
    while (auto next = debug_query_next_class(iterator)) {
        const ClassInfo& entry = info(next->type);
        if (entry.bases.empty() && entry.derived.empty())
            return next;
    }
    return std::nullopt;
}

uint32_t DebugQuery::debug_query_class_count()
{
    find_derived();
    return static_cast<uint32_t>(classes().size());
}

QueryIterator DebugQuery::debug_query_derived_classes(const QuerySymbol& class_symbol_)
{
    QueryIterator iterator;
    find_derived();
    for (TypeIndex derived : info(class_symbol_.type).derived)
        iterator.pending.push_back(class_symbol(derived));
    return iterator;
}

uint32_t DebugQuery::debug_query_derived_count(const QuerySymbol& class_symbol_)
{
    find_derived();
    return static_cast<uint32_t>(info(class_symbol_.type).derived.size());
}

QueryIterator DebugQuery::debug_query_bases(const QuerySymbol& class_symbol_)
{
    QueryIterator iterator;
    TypeIndex type = class_symbol_.type;
    if (reader_.debug_type_leaf(type) == uint16_t(Leaf::pointer))
        type = reader_.debug_type_pointee(type);
    for (TypeIndex base : info(type).bases)
        iterator.pending.push_back(class_symbol(base));
    return iterator;
}

std::optional<QuerySymbol> DebugQuery::debug_query_next_base(QueryIterator& iterator)
{
    return debug_query_next_symbol(iterator);
}

uint32_t DebugQuery::debug_query_base_count(const QuerySymbol& class_symbol_)
{
    return static_cast<uint32_t>(debug_query_bases(class_symbol_).pending.size());
}

std::vector<QuerySymbol> DebugQuery::members(TypeIndex type)
{
    std::vector<QuerySymbol> list;
    for (const DebugSymbol& entry : reader_.field_entries(type))
        if (!(entry.member_flags & (member_flag::base_class | member_flag::table_pointer)))
            list.push_back(member_of(entry, type));
    return list;
}

QueryIterator DebugQuery::debug_query_members(const QuerySymbol& class_symbol_)
{
    QueryIterator iterator;
    iterator.pending = members(class_symbol_.type);
    return iterator;
}

std::optional<QuerySymbol> DebugQuery::debug_query_next_member(QueryIterator& iterator)
{
    return debug_query_next_symbol(iterator);
}

uint32_t DebugQuery::debug_query_member_count(const QuerySymbol& class_symbol_)
{
    return static_cast<uint32_t>(members(class_symbol_.type).size());
}

void DebugQuery::ancestors(TypeIndex type, std::vector<TypeIndex>& list, int depth)
{
    if (depth > deepest_hierarchy)
        return;
    for (TypeIndex base : std::vector(info(type).bases)) {
        list.push_back(base);
        ancestors(base, list, depth + 1);
    }
}

QueryIterator DebugQuery::debug_query_inherited_members(const QuerySymbol& class_symbol_)
{
    QueryIterator iterator;
    std::vector<TypeIndex> list;
    ancestors(class_symbol_.type, list);
    for (TypeIndex ancestor : list)
        for (QuerySymbol member : members(ancestor)) {
            member.qualified_name = reader_.debug_name_display(reader_.debug_type_name(ancestor)) +
                                    "::" + std::string(after_last_colon(member.name_text));
            iterator.pending.push_back(std::move(member));
        }
    return iterator;
}

std::optional<QuerySymbol> DebugQuery::debug_query_next_inherited_member(QueryIterator& iterator)
{
    return debug_query_next_symbol(iterator);
}

uint32_t DebugQuery::debug_query_inherited_member_count(const QuerySymbol& class_symbol_)
{
    return static_cast<uint32_t>(debug_query_inherited_members(class_symbol_).pending.size());
}

std::optional<QuerySymbol> DebugQuery::debug_query_next_listed(QueryIterator& iterator)
{
    return debug_query_next_symbol(iterator);
}

std::optional<QuerySymbol> DebugQuery::debug_query_class_at_address(uint32_t address)
{
    if (!is_open())
        return std::nullopt;
    reader_.select_debug_module(slot_);
    ProcedureEntry* procedure = reader_.procedure_for_address(address);
    if (!procedure || !reader_.debug_type_is_member_function(procedure->type))
        return std::nullopt;
    const TypeIndex owner = reader_.debug_type_method_class(procedure->type);
    if (!reader_.debug_type_is_class(owner))
        return std::nullopt;
    QuerySymbol result = class_symbol(owner);
    result.browse_offset = 0;
    return result;
}

std::optional<std::pair<std::string, uint32_t>> DebugQuery::debug_query_source_position(uint32_t address)
{
    if (!is_open())
        return std::nullopt;
    reader_.select_debug_module(slot_);
    const SourcePosition position = reader_.findSourceLine(address, nullptr, nullptr);
    if (position.file == 0 && position.line == 0)
        return std::nullopt;
    return std::pair(reader_.getFileName(slot_, position.file).value_or(""), uint32_t(position.line));
}

// The sorted list

std::unique_ptr<QueryList> DebugQuery::debug_query_symbol_list()
{
    auto list = std::make_unique<QueryList>();
    QueryIterator all = debug_query_symbols(0xFFFF);
    list->entries = std::move(all.pending);
    std::ranges::stable_sort(list->entries, [](const QuerySymbol& a, const QuerySymbol& b) {
        return std::ranges::lexicographical_compare(a.name_text, b.name_text, [](char x, char y) {
            return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
        });
    });
    for (size_t i = 0; i < list->entries.size(); ++i)
        list->entries[i].list_index = static_cast<int32_t>(i);
    list->selected = static_cast<uint32_t>(list->entries.size());
    return list;
}

uint32_t DebugQuery::debug_query_filter_list(QueryList& list, std::string_view prefix, uint16_t filter)
{
    if (equal_ignoring_case(prefix, list.prefix) && filter == list.filter)
        return list.selected;
    list.prefix = prefix;
    list.filter = filter;
    list.selected = 0;
    for (QuerySymbol& entry : list.entries) {
        const uint16_t category = entry.display_category();
        entry.selected = starts_with_ignoring_case(entry.name_text, prefix) && category <= 6 &&
                         (query_filter_bits[category] & filter) != 0;
        list.selected += entry.selected;
    }
    return list.selected;
}

const QuerySymbol* DebugQuery::debug_query_first_selected(const QueryList& list) const
{
    return debug_query_nth_selected(list, 0);
}

const QuerySymbol* DebugQuery::debug_query_nth_selected(const QueryList& list, uint32_t n) const
{
    for (const QuerySymbol& entry : list.entries)
        if (entry.selected && n-- == 0)
            return &entry;
    return nullptr;
}

const QuerySymbol* DebugQuery::debug_query_next_selected(const QueryList& list, const QuerySymbol& entry) const
{
    for (size_t i = size_t(entry.list_index) + 1; i < list.entries.size(); ++i)
        if (list.entries[i].selected)
            return &list.entries[i];
    return nullptr;
}

const QuerySymbol* DebugQuery::debug_query_previous_selected(const QueryList& list, const QuerySymbol& entry) const
{
    for (size_t i = size_t(std::max(entry.list_index, 0)); i-- > 0;)
        if (list.entries[i].selected)
            return &list.entries[i];
    return nullptr;
}

const QuerySymbol* DebugQuery::debug_query_last_selected(const QueryList& list) const
{
    for (size_t i = list.entries.size(); i-- > 0;)
        if (list.entries[i].selected)
            return &list.entries[i];
    return nullptr;
}

const QuerySymbol* DebugQuery::debug_query_longest_name(const QueryList& list) const
{
    const QuerySymbol* longest = nullptr;
    for (const QuerySymbol& entry : list.entries)
        if (!longest || entry.name_text.size() > longest->name_text.size())
            longest = &entry;
    return longest;
}

} // namespace qz::debuginfo
