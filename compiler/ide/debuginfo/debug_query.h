// A class browser's view of one executable: its symbols by name and position, its classes with their bases, derived
// classes and members, the source references of each symbol, and a sorted list of all global names that a prefix and
// a set of categories narrow down. One `DebugQuery` is one open file with a reader of its own, so it shares nothing
// with an evaluator. Every result is owned by the caller; null, 0 or nothing means absent or not open.
//
//   DebugQuery query;
//   query.debug_query_open("prog.exe");
//   for (auto it = query.debug_query_classes(); auto c = query.debug_query_next_class(it);)
//       ... query.debug_query_symbol_text(*c, 0) ...
#pragma once

#include "compiler/ide/debuginfo/debug_reader.h"

#include <map>
#include <memory>

namespace qz::debuginfo {

enum class QueryKind : uint8_t { symbol = 1, class_type = 2, member = 3, source_position = 4 };

// The category of a symbol is the low four bits of its category word: 5 procedures and methods, 2 typedefs and
// classes, 3 variables and data members.
namespace query_category {
constexpr uint16_t procedure = 37, type_name = 2, variable = 3;
constexpr uint16_t method = 53, data_member = 16;
constexpr uint16_t is_private = 0x100, is_virtual = 0x200;
constexpr uint16_t class_bits = 128, struct_bits = 64, union_bits = 1024;
} // namespace query_category

// The filter bit of each category in `debug_query_filter_list`, for categories 1 to 6.
constexpr uint16_t query_filter_bits[] = {0, 32, 4, 16, 2, 1, 8};

struct QuerySymbol {
    QueryKind kind = QueryKind::symbol;
    uint32_t name = 0;
    TypeIndex type = 0;
    uint16_t category = 0;
    std::string name_text;
    uint32_t browse_offset = 0;
    std::optional<DebugSymbol> symbol; // what a kind-1 symbol came from
    int32_t list_index = -1;
    bool selected = true;
    bool from_typedef_list = false;
    uint32_t class_name = 0;    // of a member: the class that holds it
    std::string qualified_name; // of an inherited member: "Base::member"
    std::string file_name;      // of a source position
    uint32_t line = 0;

    uint16_t display_category() const { return category & 0x0F; }
};

struct QueryIterator {
    size_t position = 0;
    TypeIndex type = 0;
    std::vector<QuerySymbol> pending; // what the iteration has still to give
    // References: the chain, the stream and where it stands.
    uint32_t next_chain = 0, stream = 0, file = 0, line = 0;
    uint16_t module = 0;
    bool done = false;
    std::vector<uint32_t> seen_chains;
};

struct QueryList {
    std::vector<QuerySymbol> entries; // sorted by name ignoring case
    std::string prefix;
    uint16_t filter = 0xFFFF;
    uint32_t selected = 0;
};

class DebugQuery {
public:
    DebugQuery() = default;
    ~DebugQuery() { debug_query_close(); }
    DebugQuery(const DebugQuery&) = delete;
    DebugQuery& operator=(const DebugQuery&) = delete;

    // True when the file could be loaded, with or without debug information (then every query finds nothing).
    bool debug_query_open(std::string_view file_name);
    int debug_query_close();

    // A name as seen at a line of a file; scope bits 1 local, 2 unit, 4 global, tried in that order.
    std::optional<QuerySymbol> debug_query_find_symbol(std::string_view file_name, uint32_t line, std::string_view name,
                                                       uint32_t scopes);
    // Flags: 2 the name after its last ':' for categories 1, 4 and 5. A member is shown with its class.
    std::string debug_query_symbol_text(const QuerySymbol& symbol, uint32_t flags);
    std::string debug_query_owner_name(const QuerySymbol& symbol);
    // The name, and the class name of a member (0 for other symbols).
    std::pair<std::string, uint32_t> debug_query_name_and_owner(const QuerySymbol& symbol) const
    {
        return {symbol.name_text, symbol.kind == QueryKind::member ? symbol.class_name : 0};
    }
    void debug_query_begin_session() { reader_.begin_session(); }
    void debug_query_end_session() { reader_.end_session(); }
    // The file and line where the symbol is declared.
    std::optional<std::pair<std::string, uint32_t>> debug_query_declaration(const QuerySymbol& symbol);
    QueryIterator debug_query_references(const QuerySymbol& symbol);
    std::optional<QuerySymbol> debug_query_next_reference(QueryIterator& iterator);

    // The ordinary globals, then the typedefs; a filter of categories' bits (0xFFFF all).
    QueryIterator debug_query_symbols(uint16_t filter);
    std::optional<QuerySymbol> debug_query_next_symbol(QueryIterator& iterator);

    QueryIterator debug_query_classes();
    std::optional<QuerySymbol> debug_query_next_class(QueryIterator& iterator);
    // Classes of a hierarchy with multiple inheritance: those with two or more bases, their bases and the classes
    // derived from them.
    std::optional<QuerySymbol> debug_query_next_mi_class(QueryIterator& iterator);
    // Classes without bases that others derive from, outside multiple inheritance.
    std::optional<QuerySymbol> debug_query_next_root_class(QueryIterator& iterator);
    // Classes without bases and without derived classes.
    std::optional<QuerySymbol> debug_query_next_lone_class(QueryIterator& iterator);
    uint32_t debug_query_class_count();

    QueryIterator debug_query_derived_classes(const QuerySymbol& class_symbol);
    uint32_t debug_query_derived_count(const QuerySymbol& class_symbol);
    QueryIterator debug_query_bases(const QuerySymbol& class_symbol);
    std::optional<QuerySymbol> debug_query_next_base(QueryIterator& iterator);
    uint32_t debug_query_base_count(const QuerySymbol& class_symbol);
    QueryIterator debug_query_members(const QuerySymbol& class_symbol);
    std::optional<QuerySymbol> debug_query_next_member(QueryIterator& iterator);
    uint32_t debug_query_member_count(const QuerySymbol& class_symbol);
    QueryIterator debug_query_inherited_members(const QuerySymbol& class_symbol);
    std::optional<QuerySymbol> debug_query_next_inherited_member(QueryIterator& iterator);
    uint32_t debug_query_inherited_member_count(const QuerySymbol& class_symbol);
    std::optional<QuerySymbol> debug_query_next_listed(QueryIterator& iterator);

    // The class of the member function at the address (image-relative), and the source position of an address.
    std::optional<QuerySymbol> debug_query_class_at_address(uint32_t address);
    std::optional<std::pair<std::string, uint32_t>> debug_query_source_position(uint32_t address);

    std::unique_ptr<QueryList> debug_query_symbol_list();
    // Selects exactly the entries whose names begin with the prefix (ignoring case) and whose category's filter bit
    // is in `filter`; returns their number.
    uint32_t debug_query_filter_list(QueryList& list, std::string_view prefix, uint16_t filter);
    const QuerySymbol* debug_query_first_selected(const QueryList& list) const;
    const QuerySymbol* debug_query_nth_selected(const QueryList& list, uint32_t n) const;
    const QuerySymbol* debug_query_next_selected(const QueryList& list, const QuerySymbol& entry) const;
    const QuerySymbol* debug_query_previous_selected(const QueryList& list, const QuerySymbol& entry) const;
    const QuerySymbol* debug_query_last_selected(const QueryList& list) const;
    uint32_t debug_query_list_count(const QueryList& list) const { return uint32_t(list.entries.size()); }
    const QuerySymbol* debug_query_longest_name(const QueryList& list) const;

    std::string_view debug_query_kind_word() const { return "class"; }

    DebugReader& reader() { return reader_; }

private:
    struct ClassInfo {
        std::vector<TypeIndex> bases; // direct, not indirect
        std::vector<TypeIndex> derived;
        bool derived_known = false;
        int in_multiple_inheritance = 0; // 0 unknown, 1 no, 2 yes
    };

    bool is_open() const { return slot_ >= 0 && reader_.current_module(); }
    std::vector<QuerySymbol> classes();
    QuerySymbol class_symbol(TypeIndex type);
    QuerySymbol symbol_of(const DebugSymbol& symbol);
    QuerySymbol member_of(const DebugSymbol& entry, TypeIndex owner);
    uint16_t aggregate_bits(TypeIndex type);
    ClassInfo& info(TypeIndex type);
    void find_derived();
    bool is_in_multiple_inheritance(TypeIndex type, int unused = 0);
    std::vector<QuerySymbol> members(TypeIndex type);
    void ancestors(TypeIndex type, std::vector<TypeIndex>& list, int depth = 0);
    std::string browse_file_name(uint16_t module, uint32_t file);
    bool start_chain(QueryIterator& iterator, uint32_t offset);

    DebugReader reader_;
    int slot_ = -1;
    platform::Bytes browse_;
    std::map<TypeIndex, ClassInfo> classes_;
    bool derived_found_ = false;
};

} // namespace qz::debuginfo
