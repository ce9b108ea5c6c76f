// The evaluator object: one client of the compiler's globals that parses expressions with the compiler's own parser and
// computes them against a stopped program, whose memory and registers it reaches through the kernel's services.
#pragma once

#include "compiler/core/base/evaluator.h"
#include "compiler/expr/tree/node.h"
#include "compiler/ide/dbeval32.h"
#include "compiler/ide/debuginfo/debug_reader.h"
#include "compiler/ide/value_text.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz::ide {

// Where a value lies.
enum class LocationKind : uint8_t { none = 0, target = 1, evaluator = 2, unavailable = 3, register_block = 4 };

struct Location {
    LocationKind kind = LocationKind::none;
    uint32_t value = 0; // an address, an offset in the register block or in the evaluator's own bytes
};

// A data member of a class or of one of its bases, with the way from the object to the base part that holds it: each
// step adds its offset, and a virtual step then reads the base's address from there.
struct BaseStep {
    uint32_t offset = 0;
    bool is_virtual = false;
};

struct ClassMember {
    debuginfo::DebugSymbol entry;
    std::vector<BaseStep> path;
};

// Where a frame's value of a register that a callee may have saved lies now: still in the register (no callee
// touched it), in the callee's save area on the stack, or nowhere that is known.
struct SavedRegister {
    enum class Place : uint8_t { in_register, on_stack, unknown };
    Place place = Place::in_register;
    uint32_t address = 0; // of the stack slot, for `on_stack`
};

// How a frame's function keeps its return address: above the frame pointer that it saved and set, somewhere above
// the stack pointer of a function that keeps no frame pointer, or at the stack pointer of a system-service stub
// (a move into EAX and a trap to the host), which saves nothing.
// Code without debug information may also be read from the frame's instruction to its return.
enum class FrameKind : uint8_t { frame_pointer, no_frame_pointer, service_stub, read_to_return };

// One frame of the call stack: the stack address of the saved frame pointer (for a frame without one, the word below
// its return address), the stack pointer, the code address, and where the frame's EBX, EDI, ESI and EBP lie; then
// how the frame stands and the value that EBP holds while it runs.
struct Frame {
    uint32_t base = 0;
    uint32_t stack = 0;
    uint32_t code = 0;
    std::array<SavedRegister, 4> saved{}; // EBX, EDI, ESI, EBP
    FrameKind kind = FrameKind::frame_pointer;
    uint32_t ebp = 0;
    bool innermost = false;
    // Of a frame read to its return: where its caller's EBX, EDI, ESI and EBP lie, and the caller's ESP behind the
    // return, 0 where the code leaves by a jump and what the return removes is not known.
    std::array<SavedRegister, 4> callers_saved{};
    uint32_t caller_stack = 0;
};
constexpr size_t frame_cache_size = 1024;

// What a compiler symbol made from the debug information still needs: the debug symbol, and for a local the procedure
// whose frame holds it.
struct ImportedSymbol {
    debuginfo::DebugSymbol debug;
    const debuginfo::ProcedureEntry* procedure = nullptr;
    int module = -1;
    bool is_local = false;
    bool is_literal = false; // a string literal of the expression: `debug.value` locates it in the evaluator
};

// The letters of a display format, as flags of the format state.
// The qualifiers of an exported type.
namespace type_modifier {
constexpr uint32_t is_const = 1, is_volatile = 2;
}

namespace format_flag {
constexpr uint32_t chars = 0x01, decimal = 0x02, memory = 0x04, pointer = 0x08, record = 0x10, string = 0x20,
                   hex = 0x40;
constexpr uint32_t fixed_hex = 0x100; // the inspector's hexadecimal: all digits of the type's size
} // namespace format_flag

// Where the registers lie in the register block.
constexpr uint32_t eax_offset = 0, ebx_offset = 4, ecx_offset = 8, edx_offset = 12, esi_offset = 16, edi_offset = 20,
                   ebp_offset = 24, esp_offset = 28, eip_offset = 32;
// The top of the floating-point stack, where a function returns its real number: 80 bits.
constexpr uint32_t st0_offset = 52, st0_size = 10;

// A structure nested this deep shows as its address; a structure shows this many members.
constexpr int deepest_structure = 3;
constexpr int members_shown = 15;

// Whether interpreting gave a value.
inline bool has_value(const ExprNode* node)
{
    return node->kind == O_ICON || node->kind == O_LCON || node->kind == O_FCON;
}

// The kind whose bytes a value of the type holds: an enumeration's underlying kind.
inline TypeKind stored_kind(const TypeRecord* type)
{
    return type->is_enum() ? (type->base ? type->base->kind : TypeKind::int_type) : type->kind;
}

// A character as it stands between quotes: control characters, the quote and the backslash escaped.
std::string char_escape(uint32_t c, char quote);

// The low and high element of a set class, from its encoded name: the numbers that follow the first and the second
// "$iuc$" ("@System@%Set$tc$iuc$0$iuc$15%" holds 0 to 15). Nothing when the name does not hold both.
std::optional<std::pair<int64_t, int64_t>> set_bounds(std::string_view encoded_name);

// A conversion function's name as the debug information may keep it, "Meter::operator<UDC>", written with the type it
// converts to: "Meter::operator int". Any other name is returned as it stands.
std::string conversion_display_name(std::string_view name, std::string_view return_type_text);

// How many characters of a string literal in an expression count.
constexpr size_t literal_limit = 1024;
// The file that the evaluator's own symbols come from.
constexpr uint16_t literal_file_index = 0xFEDB;

// The register numbers of the debug information, as offsets in the register block (-1: not there). The table has 34
// entries; any other number is not there.
int register_block_offset(uint32_t number);
// The number of the register at an offset, for a value of `size` bytes; 0 for none.
uint32_t register_number_at(uint32_t offset, uint32_t size);

// Switches the compiler's globals to the context, or back with null, catching a hardware fault: 1 when done.
int32_t switch_state_context_guarded(StateContext* context);

// What an inspector window learns of the expression it shows, instead of its value's text.
namespace inspected_flag {
constexpr uint32_t designates_object = 0x01; // an array or an lvalue; a property with a write accessor
constexpr uint32_t is_static = 0x02;
constexpr uint32_t type_name = 0x04;
constexpr uint32_t function = 0x08; // a function or an overload set: the symbol is given
constexpr uint32_t name_space = 0x10;
constexpr uint32_t property = 0x40;
} // namespace inspected_flag

struct InspectedValue {
    uint32_t flags = 0;
    TypeRecord* type = nullptr;
    Location where;
    int32_t register_number = -1; // of a value that lies in a register
    uint32_t qualifiers = 0;      // the const and volatile bits of the type
    SymbolRecord* symbol = nullptr;
    uint8_t bit_width = 0, bit_position = 0;
};

struct InspectorRecord;
class InspectorText;
class InspectorFill;

// Where an inspector's value text stands: inside an aggregate, as the inspected or listed item itself, for a value that
// cannot be read or was optimized away, or as the short value after a window's address.
enum class InspectorTextMode { element = 0, item = 1, unavailable = 3, optimized_away = 4, short_value = 5 };
struct InspectorItem;
struct CallArgument;
struct TargetCall;

class DbEval32 final : public IDbEval32, public EvaluatorServices {
    friend class InspectorFill; // the steps of filling an inspector window

public:
    explicit DbEval32(DbEval32ClntOps* services);

    // IDbEval32
    void reserved_vt1() override {}
    void reserved_vt2() override {}
    void reserved_vt3() override {}
    void setServices(DbEval32ClntOps* services) override;
    uint32_t version() override { return dbeval_interface_version; }
    void setOption(uint32_t, const char*) override {}
    void spareA() override {}
    void destroy() override;
    void endEvaluation() override;
    void debuggeeAttached() override;
    void debuggeeDetached() override;
    int32_t loadModule(const char* file_name, uint32_t section_count, const DbEvalSection* sections,
                       uint32_t* entry_address, uint32_t image_base, int32_t host_file,
                       int32_t* no_debug_information) override;
    void releaseModule(int32_t module, int32_t keep) override;
    uint32_t findLineCodes(int32_t file, int32_t line, int32_t module, uint32_t* address) override;
    uint32_t findLineCodesIter(int32_t file, int32_t line, int32_t module, DbEvalLineCallback callback) override;
    uint32_t getSrcLines(int32_t file, int32_t first_line, int32_t module, DbEvalLineCallback callback) override;
    DbEvalSourcePos findSourceLine(uint32_t address, uint32_t* code_start, uint32_t* code_size) override;
    uint32_t getFileCount(int32_t module) override;
    const char* getFileName(int32_t module, int16_t file) override;
    void setFileName(int32_t module, int16_t file, const char* text) override;
    uint32_t getCompUnitCount(int32_t module) override;
    uint32_t getCompUnitNames(int32_t module, uint32_t first_unit, DbEvalUnitCallback callback) override;
    uint32_t getFuncEntryPoints(int32_t module, DbEvalEntryCallback callback) override;
    uint32_t getCompUnitEntryPoints(int32_t module, DbEvalRangeCallback callback) override;
    uint32_t getEntryPointInfo(uint32_t start, uint32_t length, DbEvalLineEntryCallback callback) override;
    int32_t describeSymbol(uint32_t address, char* buffer, uint32_t size) override;
    uint32_t getSymbolAddress(int32_t module, const char* name) override;
    int32_t spareB() override { return 0; }
    int32_t evaluate(const char* text, char* result, uint32_t size, int32_t* editable, int32_t side_effects_allowed,
                     int32_t file, int32_t line, int32_t module, const char* format, uint32_t* location,
                     uint32_t* value_size) override;
    int32_t modify(const char* text, char* result, uint32_t size) override;
    int32_t evalCondition(const char* text, char* result, uint32_t size) override;
    int32_t getCallCount() override;
    int32_t getCallHeader(int32_t frame, char* buffer, uint32_t size, uint32_t* return_slot) override;
    DbEvalSourcePos getCallPos(int32_t frame, DbEvalSourcePos* procedure_start, DbEvalSourcePos* procedure_end,
                               int32_t* relative_frame) override;
    void newInspector(void** block) override;
    void deleteInspector(void* block) override;
    int32_t inspect(const char* text, void* block, int32_t file, int32_t line, int32_t module, uint32_t extra) override;
    int32_t inspectLocals(void* block, int32_t file, int32_t line, int32_t module, uint32_t extra) override;
    int32_t refreshInspector(void* block) override;
    void spareC(void* block) override;
    int32_t verifyInspector(void* block) override;
    int32_t subInspect(void* parent, void* block, int32_t item_kind, int32_t index) override;
    int32_t changeInspectValue(void* block, int32_t item, const char* text) override;
    int32_t changePropertyValue(void* block, int32_t item, const char* text) override;
    const char* lastErrorText() override { return value_text.start ? value_text.start : ""; }
    int32_t getMember(void* block, int32_t index, const char** name, const char** type, const char** value,
                      uint32_t* address, uint32_t* flags) override;
    int32_t getProperty(void* block, int32_t index, const char** name, const char** type, const char** value,
                        uint32_t* flags) override;
    int32_t getMethod(void* block, int32_t index, const char** name, const char** type, const char** address_text,
                      uint32_t* address, uint32_t* flags) override;
    int32_t getScopes(int32_t file, int32_t line, int32_t module, int32_t unit, int32_t all, uint32_t client,
                      DbEvalScopeCallback callback) override;
    int32_t getVariableInfo(const uint32_t* scope, int32_t frame_offset, int32_t first, uint32_t display_flags,
                            uint32_t client, DbEvalVariableCallback callback) override;
    int32_t queryProcedureSymbol(uint32_t address, char* buffer, uint32_t size) override;
    int32_t enterContext() override;
    StateContext* getContext() override { return context_; }
    void setInspectOptions(void* block, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    uint32_t inspFlags(void* block) override;
    uint32_t inspKind(void* block) override;
    uint32_t memberCount(void* block) override;
    uint32_t propertyCount(void* block) override;
    uint32_t methodCount(void* block) override;
    const char* titleLine(void* block) override;
    const char* typeName(void* block) override;
    const char* address(void* block) override;
    const char* value(void* block) override;
    const char* originalString(void* block) override;
    int32_t setInspectRange(void* block, int32_t first, int32_t count) override;
    int32_t inspectRangeStartIndex(void* block) override;
    DbEvalSourcePos objectSourcePos(void* block) override;
    int32_t setDisplayFlags(void* block, int32_t flags) override;
    int32_t getFileIndex(int32_t module, const char* file_name) override;
    int32_t isClassDerived(const char* class_name, const char* base_name) override;

    // EvaluatorServices
    [[noreturn]] void eval_message_abort(std::string_view text) override;
    [[noreturn]] void eval_fatal_abort(std::string_view text) override;
    std::string display_name(const NameRecord* name) override;
    bool debug_symbols_loaded() override { return reader_.debug_symbols_loaded(); }
    void select_current_debug_module() override {}
    int find_debug_module(std::string_view name) override;
    bool eval_is_module_name(std::string_view text) override;
    SymbolRecord* eval_lookup_name_in_scope(NameSpace space, NameRecord* name, ScopeRecord* scope) override;
    SymbolRecord* import_debug_name(NameRecord* name) override;
    SymbolRecord* import_debug_member(NameSpace space, NameRecord* name, TypeRecord* class_type) override;
    SymbolRecord* eval_lookup_module_global(TypeRecord* type, NameRecord* name) override;
    SymbolRecord* eval_lookup_in_named_module(NameRecord* name, std::string_view module) override;
    SymbolRecord* eval_lookup_name_at(NameRecord* name, int module_slot) override;
    SymbolRecord* eval_lookup_function_local(NameRecord* name, ExprNode* function) override;
    void parse_eval_scope_override() override;
    ExprNode* eval_special_subscript(ExprNode* object, ExprNode* index) override;
    void eval_literal_put_char(uint8_t c) override;
    ExprNode* eval_string_literal() override;

    debuginfo::DebugReader& reader() { return reader_; }
    // A debug type as a compiler type, made once for each index; the module that the index names becomes current.
    TypeRecord* import_debug_type(debuginfo::TypeIndex index);
    // A compiler type, with the qualifiers of `modifiers` (type_modifier), as a debug type index of the current
    // module: the index that the type came from, else one of a record synthesised for it, which imports as the same
    // type. 0 for a type that has no debug form.
    debuginfo::TypeIndex export_compiler_type(uint32_t modifiers, TypeRecord* type);
    // The declaration text of a debug type, with `name` (may be null) in the declarator's place, the type itself
    // qualified by `flags` (type_modifier); cut to `size` bytes with the terminating zero.
    void debug_type_text(uint32_t size, const char* name, char* buffer, uint32_t flags, debuginfo::TypeIndex type);
    // `name` and the parameter list of a procedure or member function type, "(int,char *)".
    void debug_signature_text(uint32_t size, const char* name, char* buffer, debuginfo::TypeIndex type);
    // For the export that creates the object.
    void set_context(StateContext* context) { context_ = context; }
    // Readies the compiler state of the object's context for evaluating; the first of a context's sessions sets it up.
    void begin_eval_session();

private:
    ~DbEval32() = default;

    // Requests
    int32_t run_request(const std::function<int32_t()>& work);
    void forget_faulted_request();
    void begin_once();
    void leave();
    bool begin_evaluation();
    void end_evaluation();
    void end_eval_session();
    // The program under test is stopped and may be read, or there is none to read.
    void set_target_readable() { target_state_ = 2; }
    void set_target_unreadable() { target_state_ = 3; }
    // Gives up one use of a module; with `keep`, a module that nobody uses any more stays loaded for the next run.
    void release_debug_module(int32_t module, bool keep);
    void free_debug_import_cache();
    std::fenv_t save_fpu_control();
    void restore_fpu_control(const std::fenv_t& previous);
    void set_message_buffer(char* buffer, uint32_t size);
    void set_eval_context(int32_t file, int32_t line, int32_t module);
    // A code address of a line, and the number of the innermost frame that runs its procedure (0: none does).
    struct LineCode {
        uint32_t code = 0;
        int32_t frame = 0;
    };
    LineCode innermost_active_line_code(int32_t file, int32_t line, int32_t module);
    bool running_procedure_holds_line(int32_t file, int32_t line, const debuginfo::CompileUnitRecord* unit);
    const debuginfo::CompileUnitRecord* unit_of_file(int32_t file);
    int32_t get_scopes(int32_t file, int32_t line, int32_t module, int32_t unit_index, int32_t all, uint32_t client,
                       DbEvalScopeCallback callback);
    int32_t get_variable_info(const uint32_t* scope, int32_t frame_offset, int32_t first, uint32_t display_flags,
                              uint32_t client, DbEvalVariableCallback callback);
    void reset_frame_cache();
    void release_call_stack();
    void forget_addresses_taken();
    void check_frame_cache();

    // Services
    static void host_get_registers(uint8_t* block);
    static void host_set_registers(const uint8_t* block);
    static uint32_t host_set_debug_mem(uint32_t address, const void* source, uint32_t count);
    static uint32_t host_get_debug_mem(uint32_t address, void* destination, uint32_t count);
    // The return address that a call must use, 0 when the program cannot be called now.
    static uint32_t host_start_func_call();
    static void host_done_func_call();
    // Non-zero when the called function returned, 0 when the call was aborted.
    static int32_t host_call_function(uint32_t code);
    // The new top of the program's stack, 0 when there is no room.
    static uint32_t host_reserve_stack_space(uint32_t size);
    static void host_release_stack_space(uint32_t top);
    static uint32_t host_get_eval_thread_id();
    static uint32_t host_get_named_exports(int32_t module);
    // The address of the export at that position in name order, and its name through `name`.
    static uint32_t host_get_named_export_item(int32_t module, uint32_t position, const char** name);
    static uint32_t host_get_export_address(int32_t module, const char* name, int (*compare)(const char*, const char*));
    static const char* host_get_export_name(int32_t module, uint32_t address);
    std::array<uint8_t, dbeval_register_block_size> registers();
    uint32_t register_word(uint32_t offset);
    bool readable() const { return target_state_ == 2 && services_; }

    // Names
    void begin_eval_lookup();
    void end_eval_lookup();
    debuginfo::CompileUnitRecord* unit_named(std::string_view base_name);
    SymbolRecord* import_symbol(const debuginfo::DebugSymbol& symbol);
    SymbolRecord* make_frame_symbol(const debuginfo::DebugSymbol& local, const debuginfo::ProcedureEntry* procedure);
    SymbolRecord* imported_record(const debuginfo::DebugSymbol& symbol, const debuginfo::ProcedureEntry* procedure);
    SymbolRecord* register_symbol(NameRecord* name);
    TypeRecord* import_type_uncached(debuginfo::TypeIndex index);
    debuginfo::TypeIndex export_pointer_type(uint32_t modifiers, TypeRecord* type);
    debuginfo::TypeIndex export_array_type(TypeRecord* type);
    debuginfo::TypeIndex export_function_type(TypeRecord* type);
    TypeRecord* import_struct_type(debuginfo::TypeIndex index);
    ParameterNode* import_parameter_list(debuginfo::TypeIndex arguments);
    TypeRecord* import_function_type(debuginfo::TypeIndex return_type, debuginfo::TypeIndex arguments, uint8_t code,
                                     debuginfo::TypeIndex this_type);
    SymbolRecord* import_global(const debuginfo::DebugSymbol& symbol);
    SymbolRecord* import_export(NameRecord* name, const debuginfo::DebugSymbol& symbol);
    SymbolRecord* search_all_modules(NameRecord* name);
    SymbolRecord* import_namespace(const debuginfo::DebugSymbol& symbol);
    SymbolRecord* lookup_namespace_member(NameSpace space, NameRecord* name, ScopeRecord* scope);
    std::vector<std::string> enclosing_namespaces();
    SymbolRecord* import_member_uncached(NameSpace space, NameRecord* name, TypeRecord* class_type);
    // Enumerators of the current module: one of an enumeration outside classes whose namespace is one of
    // `namespaces` ("" the global one, else as "@N@M@"), or one of an enumeration that the class declares.
    SymbolRecord* enumerator_in_namespaces(NameRecord* name, const std::vector<std::string>& namespaces);
    SymbolRecord* enumerator_of_class(NameRecord* name, TypeRecord* class_type);
    SymbolRecord* import_enumerator(NameRecord* name, const debuginfo::NamedEnumerator& enumerator, TypeRecord* owner);
    SymbolRecord* import_property_accessors(NameRecord* name, TypeRecord* class_type,
                                            const debuginfo::DebugSymbol& entry);
    TypeRecord* find_class_by_name(TypeRecord* class_type, std::string_view name);
    SymbolRecord* import_methods(NameRecord* name, TypeRecord* class_type, const debuginfo::DebugSymbol& set);
    TypeRecord* library_class_from_program(std::string_view name, debuginfo::TypeIndex asked);
    TypeRecord* library_type(std::string_view name, debuginfo::TypeIndex asked);
    void give_library_layout(TypeRecord* type);
    TypeRecord* import_set(debuginfo::TypeIndex index);
    SymbolRecord* library_member(NameRecord* name, TypeRecord* class_type);
    // The members that the library's layout gives a class that the debug information leaves without them.
    struct LibraryMember {
        const char* name;
        TypeRecord* type;
        uint32_t offset;
    };
    std::unordered_map<const TypeRecord*, std::vector<LibraryMember>> library_members_;
    std::unordered_map<std::string, TypeRecord*> library_types_;
    void import_bases(TypeRecord* class_type);
    // The class's own data members, then those of each base depth first; a virtual base met twice counts once.
    std::vector<ClassMember> class_data_members(debuginfo::TypeIndex class_type);
    // Where the member lies in the object at `object`; none when a virtual base's pointer cannot be read.
    Location member_location(const ClassMember& member, Location object);

    // Interpreter
    ExprNode* interpret_tree(ExprNode* node);
    Location location_of(ExprNode* node);
    Location variable_location(const ImportedSymbol& local, const Frame* frame);
    ExprNode* read_typed_value(TypeRecord* type, Location where);
    // A bit field in the 32-bit unit at `where`: its value, sign-extended when signed; nothing when unreadable.
    std::optional<int64_t> read_bitfield32(Location where, uint8_t width, uint8_t offset, bool is_signed);
    // The same in the 64-bit unit at `where`.
    std::optional<int64_t> read_bitfield64(Location where, uint8_t width, uint8_t offset, bool is_signed);
    // A field of `type`, in the unit that its type takes.
    std::optional<int64_t> read_bitfield(Location where, uint8_t width, uint8_t offset, const TypeRecord* type);
    // Replaces those bits of the unit and leaves the others.
    void store_bitfield(Location where, uint8_t width, uint8_t offset, int64_t value, const TypeRecord* type);
    void store_value(ExprNode* value, TypeRecord* type, Location where);
    uint32_t read_target_bytes(uint32_t count, void* buffer, Location where);
    uint32_t write_target_bytes(uint32_t count, const void* buffer, Location where);
    uint32_t read_register_bytes(uint32_t count, void* buffer, uint32_t offset);
    uint32_t write_register_bytes(uint32_t count, const void* buffer, uint32_t offset);
    // An imported symbol's address from the exports of the module that it names; false when none has it.
    bool resolve_import_address(ImportedSymbol& imported);
    ExprNode* prepare_value_tree(ExprNode* tree);
    ExprNode* call_target_function(ExprNode* call);
    TargetCall plan_target_call(ExprNode* call);
    void begin_call_bracket(TargetCall& target);
    void abandon_call(const TargetCall& target);
    void copy_literal_arguments(TargetCall& target);
    void push_call_arguments(TargetCall& target);
    void run_target_call(TargetCall& target);
    ExprNode* call_result_value(const TargetCall& target);
    // The address in the program of the function that a call names; a message when it has none.
    uint32_t called_address(ExprNode* callee);
    // The arguments of a call in their order, each as the bytes that it occupies.
    std::vector<CallArgument> call_arguments(ExprNode* list);
    ExprNode* call_virtual_function(ExprNode* call);
    uint32_t function_address_of(ExprNode* selection);
    uint32_t thread_block(int module);
    std::optional<uint32_t> thread_block_base();
    std::unordered_map<uint32_t, uint32_t> thread_blocks_; // the base of each thread's FS, by the thread
    uint32_t reserve_stack(uint32_t size);

    ExprNode* segment_form(std::string_view text, size_t* format_at);

    // Value text
    void locals_text(std::string_view format);
    void parse_format_suffix(std::string_view format, bool empty_allowed, ExprNode* tree);
    void format_result(int32_t* editable, uint32_t size, char* buffer, ExprNode* tree);
    bool value_text_typed(TypeRecord* type, Location where);
    int32_t describe_symbol(uint32_t size, char* buffer, uint32_t address);
    void symbol_text_at_address(char prefix, uint32_t address);
    std::string debug_type_string(debuginfo::TypeIndex type, uint32_t size = 1024);
    std::string debug_signature_string(debuginfo::TypeIndex type, uint32_t size = 1024);
    std::string debug_type_declaration(debuginfo::TypeIndex type, std::string declarator, uint32_t modifiers);
    std::string debug_parameter_text(debuginfo::TypeIndex arguments);
    void put_number(TypeRecord* type, uint64_t value);
    void put_inspector_number(TypeRecord* type, TypeKind kind, uint32_t low_word, const char* decimal, const char* hex);
    void put_char_literal(uint32_t c);
    void put_string(Location where, uint32_t length, bool wide);
    void put_real(long double value, TypeKind kind);
    void put_structure(TypeRecord* type, Location where);
    bool begin_member(int& shown, std::string_view name);
    void namespace_text(SymbolRecord* space);
    std::string procedure_name_at(uint32_t address);
    void member_pointer_text(TypeRecord* type, Location where);
    void closure_text(Location where);
    bool library_class_text(TypeRecord* type, Location where);
    void variant_text(Location where);
    TypeRecord* library_class_type(std::string_view name);
    void property_text(TypeRecord* class_type, Location where, NameRecord* name);
    void set_text(TypeRecord* type, Location where);

    // Inspector
    // With a title and an expression, the first fill of a record, which stores them.
    int32_t fill_inspector(InspectorRecord& record, std::string_view title = {}, std::string_view expression = {});
    void note_module_read_from(InspectorRecord& record);
    bool read_from_changed_module(InspectorRecord& record);
    void fill_locals(InspectorRecord& record);
    bool fill_namespace(InspectorRecord& record);
    bool fill_property_without_object(InspectorRecord& record);
    void fill_function(InspectorRecord& record, const debuginfo::DebugSymbol& function);
    void build_class_items(InspectorRecord& record, debuginfo::TypeIndex class_type);
    InspectorText inspector_value_text(TypeRecord* type, Location where,
                                       InspectorTextMode mode = InspectorTextMode::item, uint32_t flags = 0x142);
    bool inspector_text(TypeRecord* type, Location where, InspectorTextMode mode);
    bool inspector_array_text(TypeRecord* type, Location where, InspectorTextMode mode);
    bool inspector_pointer_text(TypeRecord* type, Location where, InspectorTextMode mode);
    void put_inspector_string(Location where, uint32_t most, bool wide);
    void begin_inspector_operation(InspectorRecord& record);
    bool grow_text();
    uint32_t scope_handle(const void* scope);
    bool inspector_item(InspectorRecord& record, int32_t index, TypeRecord*& type, Location& where, std::string& name,
                        uint8_t& bit_width, uint8_t& bit_offset);
    Location inspected_object(const InspectorRecord& record);
    Location listed_item_location(const InspectorRecord& record, const InspectorItem& item);
    std::string property_text(InspectorRecord& record, const InspectorItem& item, uint32_t& flags);
    uint32_t method_address(const InspectorRecord& record, InspectorItem& item);
    std::string item_type_text(debuginfo::TypeIndex type, bool parameters_only);
    TypeRecord* function_type_of(debuginfo::TypeIndex type);
    std::string function_declaration_text(const debuginfo::ProcedureEntry& procedure);
    int32_t parameter_member(InspectorRecord& record, int32_t index, uint32_t& address, uint32_t& flags);
    int32_t library_member_item(InspectorRecord& record, int32_t index, uint32_t& address, uint32_t& flags);
    int32_t run_at_record(InspectorRecord& record, const std::function<int32_t()>& work);
    int32_t retitle_inspector(InspectorRecord& record, const std::string& title);
    int32_t assign_new_value(std::string_view expression);
    ExprNode* store_through_property(std::string_view property_text, TypeRecord* type, std::string_view text);
    int32_t evaluate_for_inspector(const std::string& text, InspectedValue& out);
    Location keep_value_copy(ExprNode* tree, TypeRecord* type);
    int32_t modify_inspected_item(const std::string& text, TypeRecord* type, Location where, uint8_t bit_width,
                                  uint8_t bit_offset);

    // Call stack
    int32_t get_call_count();
    int32_t get_call_header(int32_t frame_number, char* buffer, uint32_t size, uint32_t* return_slot);
    DbEvalSourcePos get_call_pos(int32_t frame_number, DbEvalSourcePos* procedure_start, DbEvalSourcePos* procedure_end,
                                 int32_t* relative_frame);
    // The procedure, and its innermost block, that frame n (from 1) runs in; null when there is none.
    debuginfo::ProcedureEntry* procedure_at_frame(int32_t n);
    debuginfo::BlockNode* block_at_frame(int32_t n, debuginfo::ProcedureEntry& procedure);
    // The number (from 1) of the first frame that runs in the procedure; 0 when it is not active.
    int32_t procedure_frame_number(const debuginfo::ProcedureEntry& procedure);
    const Frame* frame_at(size_t n);
    Frame first_frame();
    bool at_frame_edge(Frame& frame);
    std::optional<Frame> next_frame(const Frame& frame);
    bool read_to_return(Frame& frame);
    // Frames of code that keeps no frame pointer, and of the system's stubs.
    bool is_service_stub(uint32_t code);
    bool keeps_frame_pointer(const debuginfo::ProcedureEntry& procedure);
    // The call before a return address: none, one through a register or memory whose target cannot be known, or
    // one of a known address (and where a jump there leads on).
    struct CallBefore {
        bool is_call = false;
        std::array<uint32_t, 2> targets{};
        size_t known = 0;
        bool calls(uint32_t address) const
        {
            return std::find(targets.begin(), targets.begin() + known, address) != targets.begin() + known;
        }
    };
    CallBefore call_before(uint32_t return_address);
    std::optional<uint32_t> find_return_slot(uint32_t lowest, uint32_t words_searched,
                                             const std::function<bool(const CallBefore&)>& fits);
    std::optional<uint32_t> find_return_slot(uint32_t lowest, const debuginfo::ProcedureEntry& procedure);
    uint32_t pushes_done(const Frame& frame, const debuginfo::ProcedureEntry& procedure, uint32_t count);
    uint16_t registers_outside_save_area(const Frame& frame, const debuginfo::ProcedureEntry& procedure, uint16_t mask);
    uint16_t not_pushed_yet(uint32_t code, const debuginfo::ProcedureEntry& procedure, uint16_t mask);
    uint16_t popped_already(uint32_t code, uint16_t mask);
    void note_saved_registers(const Frame& callee, Frame& caller);
    void note_pushes_after_frame_pointer(const Frame& callee, Frame& caller);
    uint32_t frame_variables_base(const Frame& frame, const debuginfo::ProcedureEntry* procedure);
    std::string unnamed_frame_header(uint32_t shown, uint32_t inside);
    const Frame* frame_of_procedure(const debuginfo::ProcedureEntry* procedure);

    // The kernel's services, one pointer for the whole library: the kernel announces its object before every
    // operation, and every call into the kernel goes through the one announced last, whichever object made it.
    static inline DbEval32ClntOps* services_ = nullptr;
    StateContext* context_ = nullptr;
    bool begun_ = false;
    debuginfo::DebugReader reader_;

    // Session
    int session_count_ = 0;
    int nesting_count_ = 0;
    int requests_running_ = 0; // more than one while the kernel asks meanwhile of a request parked in a call
    int target_state_ = 0;
    int live_modules_ = 0;
    bool calling_ = false;
    bool class_result_ = false;
    bool phase_building_headers_ =
        false; // call headers run no function of the program // a called function returned a class through memory
    uint32_t reserved_stack_ = 0;

    // Messages and value text
    bool muted_ = false;
    uint32_t stop_offset_ = 0; // how far the scanner had read the text when a message ended the request
    uint32_t format_flags_ = 0;
    uint32_t precision_ = 0;
    uint32_t repeat_count_ = 0;
    int element_depth_ = 0; // arrays whose elements are being written
    // A text that grows at the end of the inspector's block as it is written, and that inspector.
    char* growing_text_ = nullptr;
    InspectorRecord* current_inspector_ = nullptr;

    // The place of the names
    const debuginfo::ProcedureEntry* procedure_ = nullptr;
    debuginfo::BlockNode* block_ = nullptr;
    int frame_selection_ = 0;
    bool active_frame_found_ = false; // the place's procedure runs in some frame of the stack

    // The value that the last evaluate designated
    Location last_location_;
    TypeRecord* last_type_ = nullptr;
    uint8_t last_bit_width_ = 0, last_bit_offset_ = 0;
    std::string last_property_text_; // a property with a write accessor: its expression

    std::unordered_map<const SymbolRecord*, ImportedSymbol> imported_;
    std::unordered_map<debuginfo::TypeIndex, TypeRecord*> imported_types_;
    // The classes that synthesised records stand for, numbered from 1 in the order of their export. They live as
    // long as the session's types and modules do.
    std::vector<TypeRecord*> exported_classes_;
    // What member lookups found, by class and name (null: nothing); a call's candidates must stay the same records.
    std::map<std::pair<debuginfo::TypeIndex, const NameRecord*>, SymbolRecord*> imported_members_;
    // The namespaces of the debug information that lookups have met, by their scope in the front end.
    struct ImportedNamespace {
        std::string prefix; // of its members' global names
        uint16_t using_count = 0;
        uint64_t using_position = 0; // of the namespaces that it nominates
        int module = -1;
    };
    std::unordered_map<const ScopeRecord*, ImportedNamespace> namespaces_;
    std::unordered_map<std::string, SymbolRecord*> imported_by_key_; // the same debug symbol gives the same record
    std::map<std::pair<debuginfo::TypeIndex, const NameRecord*>, SymbolRecord*> imported_enumerators_;
    std::unordered_map<const SymbolRecord*, uint32_t> temporaries_; // their room in the program's stack
    std::string literal_;
    std::vector<uint8_t> evaluator_bytes_; // what locations of the evaluator's own memory point into
    // Keeps bytes in the evaluator's memory and returns where they lie.
    Location keep_bytes(const void* bytes, uint32_t size);
    std::vector<std::string> evaluator_texts_; // string literals of expressions

    // Frames
    std::vector<Frame> frames_;
    int cached_count_ = -1;
    uint32_t frames_thread_ = 0;

    std::string file_name_text_;             // what getFileName returns
    std::vector<const void*> scope_handles_; // the scopes that getScopes named, by their number less one
};

} // namespace qz::ide
