// The reader of the debug information that the linker writes for an image (into the image or beside it, in a file of
// the same base name and the extension "zds"). One `DebugReader` is one client's state: the cache of 255 module
// slots, the current slot and the caches of the queries. Two evaluators use two readers and share nothing.
//
// Every query works on the current module, which `select_debug_module` sets; each operation that takes a slot selects
// it for its work and selects the previous one again before it returns. Nothing read from a file is trusted: a damaged
// block loads as a module without debug information (status -3), a damaged record reads as absent, and a chain of
// links that turns back on itself is cut. Queries never throw; they answer 0, null or an empty position.
//
//   DebugReader reader;
//   int status = 0;
//   int slot = reader.loadModule("prog.exe", 0, nullptr, nullptr, 0x400000, -1, &status);
//   SourcePosition where = reader.findSourceLine(address, &start, &size);
//   const DebugSymbol* symbol = reader.find_global_symbol(LookupKey::ordinary, "main");
#pragma once

#include "compiler/ide/debuginfo/debug_module.h"

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qz::debuginfo {

// What the reader asks of the debugger: exports of a module and the memory of the program under test. Every
// function may be left empty; the reader then goes without.
struct ReaderServices {
    std::function<uint32_t(int slot, std::string_view name)> export_address; // 0: none
    std::function<bool(uint32_t address, std::span<uint8_t> bytes)> read_memory;
    std::function<std::vector<std::pair<std::string, uint32_t>>(int slot)> named_exports;
};

// A view of the first 34 bytes of a type record: length, leaf and body, zero past the record's end.
struct TypeView {
    std::array<uint8_t, 34> bytes{};

    uint16_t length() const { return platform::load<uint16_t>(&bytes[0]); }
    uint16_t leaf() const { return platform::load<uint16_t>(&bytes[2]); }
    uint8_t u8(size_t at) const { return at < bytes.size() ? bytes[at] : 0; }
    uint16_t u16(size_t at) const { return at + 2 <= bytes.size() ? platform::load<uint16_t>(&bytes[at]) : 0; }
    uint32_t u32(size_t at) const { return at + 4 <= bytes.size() ? platform::load<uint32_t>(&bytes[at]) : 0; }
};

// Call-backs of the enumerations get 32-bit arguments; which result stops one is said at each.
using LineCallback = std::function<uint32_t(uint32_t)>;

class DebugReader {
public:
    DebugReader();
    ~DebugReader();
    DebugReader(const DebugReader&) = delete;
    DebugReader& operator=(const DebugReader&) = delete;

    ReaderServices services;
    bool cplusplus_mode = true; // a tag then also answers a lookup of an ordinary name

    // Module cache and loading

    // Loads the debug information of an image, or finds it cached. `sections` (may be null) lists the sections of the
    // running image; without it they are read from the file and `section_count` is ignored. `host_handle` is a
    // descriptor that the caller owns (-1: open the file by name). Returns the slot (0-254) or a negative
    // `load_status`; `status` receives 0, or -3 for a module without debug information, which is still loaded and
    // serves the mapping of addresses to modules only. `entry_address` receives the program's entry point (0: none).
    int loadModule(std::string_view file_name, uint32_t section_count, const SectionDescriptor* sections,
                   uint32_t* entry_address, uint32_t image_base, int host_handle, int* status);
    // Drops one load. With `keep` a module whose count reaches 0 stays cached but inactive; without it, one that never
    // stored sections is unloaded.
    void releaseModule(int slot, bool keep);
    // Forgets every module: the end of the last session.
    void unload_all();
    void unload_debug_module_by_name(std::string_view file_name);
    // Closes the current module's own descriptor (never one that the caller handed over).
    void close_debug_module_file();

    // The module of the slot, made current (null for an empty slot); 255 and above change nothing.
    DebugModule* select_debug_module(int slot);
    DebugModule* current_module() const { return current_; }
    // Selects a slot that `current_slot` gave earlier, or none for -1.
    void restore_selection(int slot);
    int current_slot() const { return current_slot_; }
    int find_debug_module(std::string_view file_name) const; // active, ignoring case; -1
    bool debug_symbols_loaded() const { return current_ && current_->has_symbols; }
    bool load_attempted() const { return load_attempted_; }
    int active_module_count() const { return active_modules_; }
    // The stamp of the module loaded in the slot; 0 when the slot is empty.
    uint32_t module_stamp(int slot) const;
    // Makes the module that holds the address current; false leaves the selection as it was.
    bool module_for_address(uint32_t address);
    // The file name of the first active module that holds the address, and the section (from 1).
    std::optional<std::pair<std::string, uint16_t>> module_name_for_address(uint32_t address) const;
    // The kept sections of an image file, as starts and sizes for this image base; nothing when it cannot be read.
    static std::optional<std::vector<SectionDescriptor>> read_image_sections(const DebugFile& file,
                                                                             uint32_t image_base);

    // Name pool of the current module: the text of name `index` (from 1), empty for 0 or one beyond the count.
    std::string_view debug_name(uint32_t index) const;
    // The same, with a mangled name made readable as the evaluator shows identifiers.
    std::string debug_name_display(uint32_t index) const;
    // The display form cut to what a buffer of 500 bytes holds; nothing for 0 or an index beyond the count.
    std::optional<std::string> debug_name_copy(uint32_t index) const;
    uint32_t debug_name_count() const { return current_ ? uint32_t(current_->name_offsets.size()) : 0; }

    // Source lines, files and entry points

    SourcePosition findSourceLine(uint32_t address, uint32_t* code_start, uint32_t* code_size);
    // The first code address of a line of a file; returns the number of entries of the line met (0 or 1).
    uint32_t findLineCodes(int32_t file, int32_t line, int slot, uint32_t* address);
    // Every code address of the line, in all units with a file of that name; a non-zero call-back result stops.
    uint32_t findLineCodesIter(int32_t file, int32_t line, int slot, const LineCallback& callback);
    // The lines with code from `first_line` on, in ascending order; a call-back result of 0 stops.
    uint32_t getSrcLines(int32_t file, int32_t first_line, int slot, const LineCallback& callback);
    uint32_t getFileCount(int slot);
    std::optional<std::string> getFileName(int slot, int32_t file);
    // Sets the text shown for a file; a null text clears it and hides the file, or shows it again.
    void setFileName(int slot, int32_t file, const char* text);
    // The file whose name matches the query best (its base name must match, ignoring case), or 0.
    int32_t getFileIndex(int slot, std::string_view name, bool exact_only = false);
    uint32_t getCompUnitCount(int slot);
    // For units from `first_unit` (from 1): call-back(last file, first file, unit number from 0, name); 0 stops.
    uint32_t getCompUnitNames(int slot, uint32_t first_unit,
                              const std::function<uint32_t(int32_t, int32_t, uint32_t, std::string_view)>& callback);
    // Every code range of every file of every unit: call-back(size, start); 0 stops.
    uint32_t getCompUnitEntryPoints(int slot, const std::function<uint32_t(uint32_t, uint32_t)>& callback);
    // Every procedure: call-back(address, display name); 0 stops.
    uint32_t getFuncEntryPoints(int slot, const std::function<uint32_t(uint32_t, std::string_view)>& callback);
    // The line entries of one range inside [start, start + length): call-back(address, file, line, slot); 0 stops.
    uint32_t getEntryPointInfo(uint32_t start, uint32_t length,
                               const std::function<uint32_t(uint32_t, int32_t, int32_t, int32_t)>& callback);
    CompileUnitRecord* unit_for_address(uint32_t address);
    // Reads the line table at a position into the current module's buffer, unless it is there already.
    bool read_line_table(uint64_t position);
    uint32_t segment_start(uint16_t segment) const;
    uint32_t segment_address(uint32_t offset, uint16_t segment) const { return offset + segment_start(segment); }
    // The unit that the last line query examined; its language decides whether names compare ignoring case.
    CompileUnitRecord* current_compile_unit() const { return current_unit_; }
    void set_current_compile_unit(CompileUnitRecord* unit) { current_unit_ = unit; }

    // Symbols

    const DebugSymbol* find_global_symbol(LookupKey key, std::string_view name) const;
    uint32_t getSymbolAddress(int slot, std::string_view name);
    // The name of the procedure that starts exactly at the address.
    std::optional<std::string> queryProcedureSymbol(uint32_t address);
    // A global at the address, else the procedure holding it (a thunk of ordinal 2 gives its two words), else the
    // nearest global below. The result stays valid until the next call.
    const DebugSymbol* symbol_for_address(uint32_t address, uint32_t thunk_words[2], bool* is_thunk);
    const DebugSymbol* symbol_at_address(uint32_t address);
    const DebugSymbol* global_symbol_by_address(uint32_t address) const;
    ProcedureEntry* procedure_for_address(uint32_t address);
    BlockNode* innermost_block(uint32_t address, ProcedureEntry& procedure);
    void read_unit_symbols(CompileUnitRecord& unit);
    void free_unit_symbols(CompileUnitRecord& unit);
    // Fills the address of a symbol that another image exports (value 0xFFFF0000 + the name of its file).
    void resolve_symbol_address(DebugSymbol& symbol);
    uint32_t find_export_address(std::string_view dll_name, std::string_view symbol_name);
    // The registers that a procedure saves and the frame offset of the first; nothing when it saves none.
    std::optional<std::pair<uint16_t, int32_t>> saved_registers(const ProcedureEntry& procedure);
    // Where a lookup in the other modules looks: their exports, or their global symbols.
    enum class OtherModules { exports, globals };
    // A symbol of another active module: in their exports (remembering names that none has), or in their global
    // symbols (not those of the current module). The module of a hit is left selected, so that its names and types
    // read there.
    std::optional<DebugSymbol> lookup_in_other_modules(OtherModules where, std::string_view name);
    // The slot of the running image's import table at the address, as "DLL.name" (the DLL's extension dropped, a
    // mangled name made readable), read from the program's memory; nothing when the address is no such slot.
    std::optional<std::string> import_slot_name(size_t buffer_size, uint32_t address);
    // The import that the linker's stub at the address jumps to through its slot (`jmp [slot]`), named as the slot
    // is; nothing when the code there is no such jump. The stub has no symbol of its own, and the nearest one below
    // it is some unrelated function.
    std::optional<std::string> import_stub_name(size_t buffer_size, uint32_t address);
    // The procedures and data of the ordinary list that are not chained behind another, and the typedefs.
    std::vector<const DebugSymbol*> global_list() const;
    std::span<DebugSymbol* const> global_typedefs() const;

    // Types

    TypeView debug_type_record(TypeIndex index);
    // Up to `size` bytes of the whole record, for argument, field and method lists; empty when it is absent.
    platform::Bytes debug_type_read(size_t size, TypeIndex index);
    TypeIndex qualify(TypeIndex index) const;
    bool debug_type_is_record(TypeIndex index) const { return index_in_module(index) >= first_record_index; }
    uint16_t debug_type_leaf(TypeIndex index);
    bool debug_type_is_modifier(TypeIndex index);
    bool debug_type_is_unavailable(TypeIndex index);
    bool debug_type_is_array(TypeIndex index);
    bool debug_type_is_set(TypeIndex index);
    bool debug_type_is_property(TypeIndex index);
    bool debug_type_is_subrange(TypeIndex index);
    bool debug_type_is_long_string(TypeIndex index);
    bool debug_type_is_variant(TypeIndex index);
    bool debug_type_is_union(TypeIndex index);
    bool debug_type_is_class(TypeIndex index);
    bool debug_type_is_struct(TypeIndex index);
    bool debug_type_is_member_function(TypeIndex index);
    bool debug_type_is_aggregate(TypeIndex index);
    bool debug_type_is_currency(TypeIndex index) const { return index == 4; }
    TypeIndex debug_type_modified(TypeIndex index);
    TypeIndex debug_type_element(TypeIndex index);
    TypeIndex debug_type_subrange_base(TypeIndex index) { return debug_type_element(index); }
    TypeIndex debug_type_property_type(TypeIndex index) { return debug_type_element(index); }
    TypeIndex debug_type_method_return(TypeIndex index) { return debug_type_element(index); }
    TypeIndex debug_type_proc_return(TypeIndex index) { return debug_type_element(index); }
    uint32_t debug_type_set_name(TypeIndex index);
    TypeIndex debug_type_method_class(TypeIndex index);
    TypeIndex debug_type_property_index_list(TypeIndex index);
    TypeIndex debug_type_word12(TypeIndex index);
    TypeIndex debug_type_member_pointer_class(TypeIndex index) { return debug_type_word12(index); }
    TypeIndex debug_type_method_this(TypeIndex index) { return debug_type_word12(index); }
    TypeIndex debug_type_proc_arguments(TypeIndex index) { return debug_type_word12(index); }
    uint16_t debug_type_short12(TypeIndex index);
    uint16_t debug_type_short14(TypeIndex index);
    uint16_t debug_type_count(TypeIndex index);
    uint32_t debug_type_enum_name(TypeIndex index);
    uint32_t debug_type_union_name(TypeIndex index);
    uint32_t debug_type_class_name(TypeIndex index);
    TypeIndex debug_type_method_arguments(TypeIndex index);
    uint16_t debug_type_method_param_count(TypeIndex index);
    uint16_t debug_type_proc_param_count(TypeIndex index);
    uint32_t debug_type_pointer_mode(TypeIndex index);
    TypeIndex debug_type_pointee(TypeIndex index);
    uint32_t debug_type_pointer_cv(TypeIndex index); // 1 const, 2 volatile
    TypeIndex debug_type_array_element(TypeIndex index);
    uint32_t debug_type_array_size(TypeIndex index);
    uint32_t debug_type_array_count(TypeIndex index);
    uint32_t debug_type_call_flag(TypeIndex index);
    // Follows modifiers, properties and subranges down to another type.
    TypeIndex debug_type_strip(TypeIndex index);
    // The name of an aggregate or enumeration type (0: none).
    uint32_t debug_type_name(TypeIndex index);
    // The size of an aggregate, from its numeric leaf.
    uint32_t debug_type_aggregate_size(TypeIndex index);
    // A class, structure or union that its unit only declares stands for the first definition of the same tag with
    // members: among the module's own types in their order, which follows the order in which the units were linked,
    // else in the other active modules by their slots. The index itself when it is no such declaration or nothing
    // defines the tag. Which definition the object behind a pointer has cannot be told, so of two that differ the
    // first wins: the one nearest to the unit that declares it.
    TypeIndex debug_type_definition(TypeIndex index);
    // The types of an argument list, qualified, up to its end or a 0 entry; empty for an absent list.
    std::vector<TypeIndex> argument_types(TypeIndex list);
    // Appends a record that the evaluator composed, or finds an identical one; returns its index.
    TypeIndex synthesise_type(std::span<const uint8_t> record);

    // Scopes, members and namespaces

    // The parameters that a procedure's type declares, with `this` for a member function.
    uint32_t count_parameters(const ProcedureEntry& procedure);
    // Locals of a procedure (from its own record) or of a block, in record order; the first ones are its parameters.
    std::vector<DebugSymbol> procedure_locals(const ProcedureEntry& procedure, bool include_typedefs);
    std::vector<DebugSymbol> block_locals(const BlockNode& block, bool include_typedefs);
    // The unit's local procedures, then its data, then its using list.
    std::vector<DebugSymbol> unit_symbols(CompileUnitRecord& unit);
    // The same one at a time. `begin_procedure_scope` or `begin_block_scope` starts an iteration over the locals of a
    // scope (a nested block is left out), `next_local` gives the next one (valid until the next call) or null at the
    // end, `end_scope_iteration` goes back to the iteration below. The units' iteration goes the same way.
    void begin_procedure_scope(const ProcedureEntry& procedure);
    void begin_block_scope(const BlockNode& block);
    const DebugSymbol* next_local(bool include_typedefs);
    void end_scope_iteration();
    void begin_unit_symbols(CompileUnitRecord& unit);
    const DebugSymbol* next_unit_symbol();
    void end_unit_symbols();
    // The entries of a class, struct, union or enumeration, following continuations. Filters: a name index (0: any)
    // and a name text (empty: any, compared ignoring case); with either given only named members are returned.
    std::vector<DebugSymbol> field_entries(TypeIndex type, uint32_t name_filter = 0, std::string_view text_filter = {});
    // The same one entry at a time: `begin_field_list` starts an iteration over the entries of a type (on top of one
    // that runs already), `next_field` gives the next entry that passes the filters (valid until the next call) or
    // null at the end, and `end_field_list` goes back to the iteration below with its module selected again.
    void begin_field_list(TypeIndex type);
    const DebugSymbol* next_field(uint32_t name_filter = 0, std::string_view text_filter = {});
    void end_field_list();
    uint32_t vtable_pointer_offset(TypeIndex class_type);
    // The methods of a method-set entry; with `first_only` just the first.
    std::vector<DebugSymbol> expand_method_list(bool first_only, const DebugSymbol& method_set);
    // The enumerator of the value, or the names of its bits joined by " | ", last declared first; nothing else.
    std::optional<std::string> enum_value_text(uint32_t value, TypeIndex enum_type);
    // The enumerators of that name in the enumerations of the current module, in the order of their types.
    std::vector<NamedEnumerator> enumerators_named(std::string_view name);
    std::optional<DebugSymbol> lookup_in_unit(CompileUnitRecord& unit, LookupKey key, std::string_view name);
    std::optional<DebugSymbol> lookup_in_procedure_scopes(const BlockNode& block, LookupKey key, std::string_view name);
    // A member of the class by its name, as the evaluator writes it ("{" constructor, "}" destructor, "typedef"
    // conversion operators, of which all are returned).
    std::vector<DebugSymbol> lookup_debug_member(uint32_t name_index, TypeIndex class_type, LookupKey key,
                                                 std::string_view name);
    // The same in the bases, depth first; the base in which it was found goes to `base_type`.
    std::optional<DebugSymbol> lookup_debug_member_in_bases(TypeIndex* base_type, TypeIndex class_type, LookupKey key,
                                                            std::string_view name);
    // Searches the namespaces of a using list for a name, each namespace once.
    std::optional<DebugSymbol> lookup_using(uint16_t count, uint64_t position, LookupKey key, std::string_view name);
    // Where a member's code or data is searched: the global symbols of every active module, or their exports.
    enum class MemberSearch { exports, globals };
    // The address of a static member or member function, by its name as it stands and then as the class's mangled
    // global name. With a wanted type (`*function_type` non-zero) the overload of that type is taken; when there is
    // none, a symbol without overloads still serves unless `strict`. Without one the type found is written back.
    uint32_t member_function_address(MemberSearch search, bool strict, TypeIndex class_type, TypeIndex* function_type,
                                     std::string_view member_name);
    // Places a static member or method entry of the class: its globals first, then the exports; a method (one of a
    // set of several strictly) by its own type, any other entry takes the type found. False when neither has it.
    bool resolve_member_function(TypeIndex class_type, DebugSymbol& entry);
    TypeIndex parameter_type(uint32_t index, TypeIndex function_type);
    // 1 not derived (or the same), 2 derived, 4 the base is not a class, 8 the class is not found.
    int isClassDerived(std::string_view class_name, std::string_view base_name);

    // Evaluator sessions nest. The first clears the flag of attempted loads and the caches; the end of the last
    // empties every slot.
    void begin_session();
    void end_session();
    int session_depth() const { return session_depth_; }

    // Forgets the caches that point into modules: at the start of a session and when a module goes.
    void reset_debug_import_cache();

private:
    struct AddressCacheEntry {
        SourcePosition position;
        uint32_t code_start, code_size;
        uint32_t range_start, range_end;
    };

    void unload_debug_module(int slot);
    void read_import_range(DebugModule& module);
    std::optional<DebugSymbol> local_from_record(platform::ByteReader& in, uint16_t kind, const CompileUnitRecord& unit,
                                                 uint32_t record_offset, bool include_typedefs);
    void begin_scope_iteration(CompileUnitRecord& unit, uint32_t scope_record, uint32_t end, uint32_t parameters);
    void build_block_tree(ProcedureEntry& procedure);
    DebugSymbol symbol_from_procedure(const ProcedureEntry& procedure) const;
    bool names_equal(std::string_view a, std::string_view b) const;
    bool class_matches(const DebugSymbol& symbol, LookupKey key) const;
    bool search_using(uint16_t count, uint64_t position, LookupKey key, std::string_view name,
                      std::vector<std::string>& searched, std::optional<DebugSymbol>& result);

    // One iteration over a field list: the record being read and where, the continuation that it names, the records
    // read so far, the slot current when it began, and the entry last given out.
    struct FieldListState {
        platform::Bytes record;
        size_t cursor = 0;
        TypeIndex pending = 0;
        std::vector<TypeIndex> seen;
        int slot = -1;
        DebugSymbol current;
    };
    std::deque<FieldListState> field_lists_;
    struct ScopeState {
        CompileUnitRecord* unit = nullptr;
        uint32_t cursor = 0, end = 0; // offsets in the unit's symbols
        uint32_t parameters = 0;      // still to be marked as such
        int slot = -1;
        DebugSymbol current;
    };
    std::deque<ScopeState> scopes_;
    struct UnitState {
        CompileUnitRecord* unit = nullptr;
        size_t procedure = 0, data = 0;
        bool using_given = false;
        int slot = -1;
        DebugSymbol current;
    };
    std::deque<UnitState> units_; // entries given out stay where they are while others are pushed
    std::array<std::unique_ptr<DebugModule>, slot_count> slots_;
    DebugModule* current_ = nullptr;
    int current_slot_ = -1;
    int active_modules_ = 0;
    uint32_t loads_ = 0;
    bool load_attempted_ = false;
    int session_depth_ = 0;
    CompileUnitRecord* current_unit_ = nullptr;
    std::vector<AddressCacheEntry> address_cache_;       // most recent first
    DebugSymbol scratch_;                                // what address lookups return when made from an entry
    std::unordered_map<std::string, int> export_status_; // the slot that exports a name, or -1 for none
};

// An iteration over a field list for as long as the object lives, also when a jump leaves it early.
class FieldListIteration {
public:
    FieldListIteration(DebugReader& reader, TypeIndex type) : reader_(reader) { reader_.begin_field_list(type); }
    ~FieldListIteration() { reader_.end_field_list(); }
    FieldListIteration(const FieldListIteration&) = delete;
    FieldListIteration& operator=(const FieldListIteration&) = delete;
    const DebugSymbol* next(uint32_t name_filter = 0, std::string_view text_filter = {})
    {
        return reader_.next_field(name_filter, text_filter);
    }

private:
    DebugReader& reader_;
};

// The locals of a procedure's scope, one at a time, for as long as the object lives.
class ProcedureScopeIteration {
public:
    ProcedureScopeIteration(DebugReader& reader, const ProcedureEntry& procedure) : reader_(reader)
    {
        reader_.begin_procedure_scope(procedure);
    }
    ~ProcedureScopeIteration() { reader_.end_scope_iteration(); }
    ProcedureScopeIteration(const ProcedureScopeIteration&) = delete;
    ProcedureScopeIteration& operator=(const ProcedureScopeIteration&) = delete;
    const DebugSymbol* next(bool include_typedefs = false) { return reader_.next_local(include_typedefs); }

private:
    DebugReader& reader_;
};

} // namespace qz::debuginfo
