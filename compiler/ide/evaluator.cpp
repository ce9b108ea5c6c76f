// The evaluator object's life on the compiler's state: its sessions and requests, the modules that the kernel loads
// into it and the questions about their lines, files and entry points, the bytes and registers of the program under
// test, and the types that the debug information gives, made into compiler types as they are first needed.
#include "compiler/ide/evaluator.h"
#include "compiler/ide/debuginfo/debug_names.h"

#include "compiler/core/base/state_contexts.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/driver/compile_driver.h"
#include "compiler/core/driver/unit_driver.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/target/pseudo_registers.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/allocation.h"
#include "compiler/decl/symbols/class_type.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/scanner_services.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/function_body.h"
#include "platform/debug_format.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

namespace {

// clang-format off
constexpr int8_t register_offsets[34] = {
    -1, 0, 8, 12, 4, 1, 9, 13, 5, 0, 8, 12, 4, -1, -1, 16, 20,
    0, 8, 12, 4, 28, 24, 16, 20, 46, 40, 44, 42, 48, 50, -1, 36, 32,
};
// clang-format on

// The exported name's part before its signature, against a name without one.
int compare_name_bases(const char* exported, const char* wanted)
{
    const int order = name_base(exported).compare(wanted);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

} // namespace

int register_block_offset(uint32_t number)
{
    return number < std::size(register_offsets) ? register_offsets[number] : -1;
}

uint32_t register_number_at(uint32_t offset, uint32_t size)
{
    for (uint32_t number = 1; number < std::size(register_offsets); ++number) {
        if ((number <= 8 && size != 1) || (number >= 9 && number <= 16 && size != 2))
            continue;
        if (register_offsets[number] == static_cast<int>(offset))
            return number;
    }
    return 0;
}

DbEval32::DbEval32(DbEval32ClntOps* services)
{
    setServices(services);
    reader_.services.read_memory = [this](uint32_t address, std::span<uint8_t> bytes) {
        return services_ && host_get_debug_mem(address, bytes.data(), uint32_t(bytes.size())) == bytes.size();
    };
    reader_.services.export_address = [this](int slot, std::string_view name) -> uint32_t {
        // A mangled name is asked for without its signature, which the exported name has.
        auto compare = name.starts_with('@') ? compare_name_bases : nullptr;
        return services_ ? host_get_export_address(slot, std::string(name).c_str(), compare) : 0;
    };
    // A module without debug information names its functions by its exports.
    reader_.services.named_exports = [](int slot) {
        std::vector<std::pair<std::string, uint32_t>> exports;
        const uint32_t count = host_get_named_exports(slot);
        for (uint32_t position = 0; position < count; ++position) {
            const char* name = nullptr;
            const uint32_t address = host_get_named_export_item(slot, position, &name);
            if (name)
                exports.emplace_back(name, address);
        }
        return exports;
    };
}

// ---- The object and its requests

void DbEval32::setServices(DbEval32ClntOps* services)
{
    services_ = services;
}

int32_t DbEval32::enterContext()
{
    evaluator = this;
    switch_state_context(context_);
    return 1;
}

void DbEval32::leave()
{
    current_inspector_ = nullptr; // the texts of the next operation go where that operation says
    switch_state_context(nullptr);
}

void DbEval32::destroy()
{
    if (context_) {
        enterContext();
        end_eval_session();
        leave();
        close_eval_context(context_);
    }
    if (evaluator == this)
        evaluator = nullptr;
    setServices(nullptr);
    delete this;
}

// Runs one request in evaluator mode on the guarded stack. Messages end it with 1, fatal ones with -1, a hardware
// fault with 666.
int32_t DbEval32::run_request(const std::function<int32_t()>& work)
{
    const std::fenv_t floating_point = save_fpu_control();
    evaluator = this;
    compiler_state = CompilerState::evaluating;
    SymbolRecord* outer_this = function_body.this_symbol; // a suspended compile's, if any
    function_body.this_symbol = nullptr;
    // What an earlier request reported ended that request; this one starts clean.
    diagnostics.errors_reported = false;
    int32_t status = 0;
    // Nothing that outlives a request points into its expression trees, so a request that no other encloses starts
    // with empty node pools; without that, every condition of a breakpoint hit left its trees behind for the life of
    // the session.
    if (requests_running_++ == 0)
        reset_expr_node_pools();
    auto fault = run_on_guarded_stack([&] {
        try {
            status = work();
        } catch (const Recovery& recovery) {
            jump_in_progress = false;
            status = recovery.code == RecoveryCode::evaluation_abandoned ? 1 : -1;
        } catch (const std::bad_alloc&) {
            status = -1;
        }
    });
    --requests_running_;
    if (fault) {
        status = 666;
        forget_faulted_request();
    }
    compiler_state = CompilerState::idle;
    function_body.this_symbol = outer_this;
    format_flags_ = precision_ = repeat_count_ = 0;
    value_text.structure_depth = 0;
    restore_fpu_control(floating_point);
    return status;
}

// The program's floating-point settings are not the evaluator's: a request computes with the default ones, every
// exception masked, and gives the caller's back when it ends.
std::fenv_t DbEval32::save_fpu_control()
{
    std::fenv_t previous;
    std::fegetenv(&previous);
    std::fesetenv(FE_DFL_ENV);
    return previous;
}

void DbEval32::restore_fpu_control(const std::fenv_t& previous)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetenv(&previous);
}

// A fault drops the request's frames without unwinding them, so what they would have put back on their way out is put
// back here: the scanner and its current token, and the evaluator's own settings for the text being written. The next
// request then reads its own text, not what the faulted one left.
void DbEval32::forget_faulted_request()
{
    init_lexer();
    current_token = {};
    muted_ = false;
    element_depth_ = 0;
    growing_text_ = nullptr;
    if (requests_running_ == 0) {
        calling_ = false;
        phase_building_headers_ = false;
    }
}

void DbEval32::begin_eval_session()
{
    if (session_count_++ != 0)
        return;
    cplusplus = true;
    compiler_state = CompilerState::evaluating;
    init_front_end();
    init_expr_node_pools();
    begin_eval_lookup();
    eval_symbols_ready = true;
    compiler_state = CompilerState::idle;
}

void DbEval32::end_eval_session()
{
    if (session_count_ == 0 || --session_count_ != 0)
        return;
    end_eval_lookup();
    imported_.clear();
    imported_types_.clear();
    exported_classes_.clear();
    library_members_.clear();
    library_types_.clear();
    namespaces_.clear();
    scope_handles_.clear();
    imported_by_key_.clear();
    reader_.unload_all();
    release_unit_memory();
    free_compile_arena();
    eval_symbols_ready = false;
}

bool DbEval32::begin_evaluation()
{
    if (calling_)
        return false;
    reset_frame_cache();
    return ++nesting_count_ >= 1;
}

void DbEval32::end_evaluation()
{
    if (nesting_count_ == 0 || --nesting_count_ != 0)
        return;
    release_call_stack();
    reset_frame_cache();
}

// What calls of the last request reserved is given back before the next one, so that repeated calls find room.
void DbEval32::release_call_stack()
{
    if (reserved_stack_ && services_)
        host_release_stack_space(reserved_stack_);
    reserved_stack_ = 0;
    temporaries_.clear();
}

// Opens this object's level of evaluation once, and only when it really opened one.
void DbEval32::begin_once()
{
    if (!begun_)
        begun_ = begin_evaluation();
    check_frame_cache();
}

void DbEval32::endEvaluation()
{
    if (std::exchange(begun_, false))
        end_evaluation();
    leave();
}

void DbEval32::debuggeeAttached()
{
    set_target_readable();
    leave();
}

void DbEval32::debuggeeDetached()
{
    set_target_unreadable();
    leave();
}

// The caller's buffer takes the request's text, its value or its message; the inspector's own texts grow as they
// are written.
void DbEval32::set_message_buffer(char* buffer, uint32_t size)
{
    begin_value_text([this](ValueTextWriter&) { return grow_text(); }, size, buffer);
}

void DbEval32::eval_message_abort(std::string_view text)
{
    stop_offset_ = current_source_offset();
    if (!muted_)
        value_text_put(text);
    init_lexer();
    leave_compilation(RecoveryCode::evaluation_abandoned);
}

void DbEval32::eval_fatal_abort(std::string_view text)
{
    if (!muted_)
        for (char c : text)
            if (value_text.cursor && value_text.cursor < value_text.last)
                *value_text.cursor++ = c, *value_text.cursor = 0;
    init_lexer();
    leave_compilation(RecoveryCode::fatal);
}

std::string DbEval32::display_name(const NameRecord* name)
{
    return std::string(name->view());
}

// ---- Modules and source lines, answered by the reader

int32_t DbEval32::loadModule(const char* file_name, uint32_t section_count, const DbEvalSection* sections,
                             uint32_t* entry_address, uint32_t image_base, int32_t host_file,
                             int32_t* no_debug_information)
{
    int status = 0;
    std::vector<SectionDescriptor> kept;
    for (uint32_t i = 0; sections && i < section_count; ++i)
        kept.push_back({sections[i].start, sections[i].size});
    int slot = reader_.loadModule(file_name ? file_name : "", section_count, sections ? kept.data() : nullptr,
                                  entry_address, image_base, host_file, &status);
    if (no_debug_information)
        *no_debug_information = status != 0 || slot < 0;
    if (slot >= 0)
        ++live_modules_;
    imported_types_.clear();
    imported_members_.clear();
    namespaces_.clear();
    scope_handles_.clear();
    leave();
    return slot;
}

void DbEval32::releaseModule(int32_t module, int32_t keep)
{
    release_debug_module(module, keep != 0);
    leave();
}

void DbEval32::release_debug_module(int32_t module, bool keep)
{
    if (reader_.select_debug_module(module) && live_modules_ > 0)
        --live_modules_;
    reader_.releaseModule(module, keep);
    imported_types_.clear();
    imported_members_.clear();
    namespaces_.clear();
    scope_handles_.clear();
}

uint32_t DbEval32::findLineCodes(int32_t file, int32_t line, int32_t module, uint32_t* address)
{
    uint32_t result = reader_.findLineCodes(file, line, module, address);
    leave();
    return result;
}

uint32_t DbEval32::findLineCodesIter(int32_t file, int32_t line, int32_t module, DbEvalLineCallback callback)
{
    uint32_t result = reader_.findLineCodesIter(file, line, module, [&](uint32_t a) { return callback(a); });
    leave();
    return result;
}

uint32_t DbEval32::getSrcLines(int32_t file, int32_t first_line, int32_t module, DbEvalLineCallback callback)
{
    uint32_t result = reader_.getSrcLines(file, first_line, module, [&](uint32_t a) { return callback(a); });
    leave();
    return result;
}

DbEvalSourcePos DbEval32::findSourceLine(uint32_t address, uint32_t* code_start, uint32_t* code_size)
{
    debuginfo::SourcePosition position = reader_.findSourceLine(address, code_start, code_size);
    leave();
    return {position.file, position.line, position.module};
}

uint32_t DbEval32::getFileCount(int32_t module)
{
    uint32_t count = reader_.getFileCount(module);
    leave();
    return count;
}

const char* DbEval32::getFileName(int32_t module, int16_t file)
{
    auto name = reader_.getFileName(module, file);
    leave();
    if (!name)
        return nullptr;
    file_name_text_ = *name;
    return file_name_text_.c_str();
}

void DbEval32::setFileName(int32_t module, int16_t file, const char* text)
{
    reader_.setFileName(module, file, text);
    leave();
}

uint32_t DbEval32::getCompUnitCount(int32_t module)
{
    uint32_t count = reader_.getCompUnitCount(module);
    leave();
    return count;
}

uint32_t DbEval32::getCompUnitNames(int32_t module, uint32_t first_unit, DbEvalUnitCallback callback)
{
    uint32_t result = reader_.getCompUnitNames(module, first_unit,
                                               [&](int32_t last, int32_t first, uint32_t unit, std::string_view name) {
                                                   return callback(last, first, unit, std::string(name).c_str());
                                               });
    leave();
    return result;
}

uint32_t DbEval32::getFuncEntryPoints(int32_t module, DbEvalEntryCallback callback)
{
    uint32_t result = reader_.getFuncEntryPoints(
        module, [&](uint32_t address, std::string_view name) { return callback(address, std::string(name).c_str()); });
    leave();
    return result;
}

uint32_t DbEval32::getCompUnitEntryPoints(int32_t module, DbEvalRangeCallback callback)
{
    uint32_t result =
        reader_.getCompUnitEntryPoints(module, [&](uint32_t size, uint32_t start) { return callback(size, start); });
    leave();
    return result;
}

uint32_t DbEval32::getEntryPointInfo(uint32_t start, uint32_t length, DbEvalLineEntryCallback callback)
{
    uint32_t result = reader_.getEntryPointInfo(
        start, length, [&](uint32_t a, int32_t f, int32_t l, int32_t m) { return callback(a, f, l, m); });
    leave();
    return result;
}

uint32_t DbEval32::getSymbolAddress(int32_t module, const char* name)
{
    uint32_t address = name ? reader_.getSymbolAddress(module, name) : 0;
    leave();
    return address;
}

int32_t DbEval32::queryProcedureSymbol(uint32_t address, char* buffer, uint32_t size)
{
    begin_once();
    auto name = reader_.queryProcedureSymbol(address);
    if (name && buffer && size)
        std::snprintf(buffer, size, "%s", name->c_str());
    leave();
    return name ? 1 : 0;
}

int32_t DbEval32::getFileIndex(int32_t module, const char* file_name)
{
    int32_t file = file_name ? reader_.getFileIndex(module, file_name) : 0;
    leave();
    return file;
}

int32_t DbEval32::isClassDerived(const char* class_name, const char* base_name)
{
    int32_t result = class_name && base_name ? reader_.isClassDerived(class_name, base_name) : 8;
    leave();
    return result;
}

std::string conversion_display_name(std::string_view name, std::string_view return_type_text)
{
    constexpr std::string_view kept = "operator<UDC>";
    if (!name.ends_with(kept))
        return std::string(name);
    return std::string(name.substr(0, name.size() - kept.size())) + "operator " + std::string(return_type_text);
}

int32_t DbEval32::describeSymbol(uint32_t address, char* buffer, uint32_t size)
{
    begin_once();
    const int32_t produced = describe_symbol(size, buffer, address);
    leave();
    return produced;
}

// The nearest symbol of a code or data address, by its name and its distance, into the caller's buffer; 1 when text
// was produced. The text of the request that asks for it goes on afterwards where it stood.
int32_t DbEval32::describe_symbol(uint32_t size, char* buffer, uint32_t address)
{
    if (!buffer || !size)
        return 0;
    ValueTextWriter outer = std::move(value_text);
    value_text = {};
    begin_value_text({}, size, buffer);
    const int32_t status = run_request([&] {
        symbol_text_at_address(0, address);
        return 0;
    });
    value_text = std::move(outer);
    return status == 0 && *buffer ? 1 : 0;
}

// The symbol text of an address, through the value-text writer: a slot of an import table by what the program imports
// through it; else the procedure or data at or below the address with the parameters of a procedure and the distance
// (" + 0x10"), or the address alone ("0x...") when it lies more than 48 bytes past the symbol's start; else the name
// under which the module exports it, when the module has no debug symbols. `prefix` (0: none) goes before a symbol's
// name. The module selection stays as it was.
void DbEval32::symbol_text_at_address(char prefix, uint32_t address)
{
    constexpr uint32_t farthest_offset = 48;
    struct Restore {
        DebugReader& reader;
        int slot;
        ~Restore() { reader.restore_selection(slot); }
    } restore{reader_, reader_.current_slot()};
    const size_t room = value_text.start ? size_t(value_text.last - value_text.start) + 1 : 0;
    std::optional<std::string> imported = reader_.import_slot_name(room, address);
    if (!imported && reader_.module_for_address(address))
        imported = reader_.import_slot_name(room, address);
    if (imported)
        return value_text_put(*imported);
    if (!reader_.module_for_address(address))
        return;
    if (const DebugSymbol* symbol = reader_.symbol_at_address(address)) {
        const DebugSymbol found = *symbol;
        const uint32_t offset = address - found.value;
        if (prefix)
            value_text_put_char(prefix);
        char text[24];
        if (offset > farthest_offset) {
            std::snprintf(text, sizeof text, "0x%X", address);
            return value_text_put(text);
        }
        std::string name = reader_.debug_name_display(found.name);
        // A decorated name reads with its parameters already.
        const TypeIndex type = reader_.debug_type_strip(found.type);
        const uint16_t leaf = reader_.debug_type_leaf(type);
        if (found.has(symbol_flag::procedure) && found.type && name.find('(') == name.npos &&
            (leaf == uint16_t(debug_format::Leaf::procedure) ||
             leaf == uint16_t(debug_format::Leaf::member_function))) {
            name = conversion_display_name(name, debug_type_string(reader_.debug_type_proc_return(type)));
            name += debug_signature_string(type);
        }
        value_text_put(name);
        if (offset) {
            std::snprintf(text, sizeof text, " + 0x%X", offset);
            value_text_put(text);
        }
        return;
    }
    if (!reader_.debug_symbols_loaded() && services_)
        if (const char* exported = host_get_export_name(reader_.current_slot(), address))
            value_text_put(exported);
}

// ---- Services

std::array<uint8_t, dbeval_register_block_size> DbEval32::registers()
{
    std::array<uint8_t, dbeval_register_block_size> block{};
    if (services_)
        host_get_registers(block.data());
    return block;
}

uint32_t DbEval32::register_word(uint32_t offset)
{
    auto block = registers();
    return platform::load<uint32_t>(&block[offset]);
}

uint32_t DbEval32::read_target_bytes(uint32_t count, void* buffer, Location where)
{
    switch (where.kind) {
    case LocationKind::target:
        if (!readable() || live_modules_ == 0) {
            std::memset(buffer, 0, count);
            return 0;
        }
        return host_get_debug_mem(where.value, buffer, count);
    case LocationKind::evaluator: {
        std::memset(buffer, 0, count);
        if (where.value >= evaluator_bytes_.size())
            return 0;
        uint32_t n = std::min<uint32_t>(count, uint32_t(evaluator_bytes_.size()) - where.value);
        std::memcpy(buffer, evaluator_bytes_.data() + where.value, n);
        return n;
    }
    case LocationKind::register_block: return read_register_bytes(count, buffer, where.value);
    default: return count;
    }
}

// A register's bytes from the register block: at most its four, or the ten of the floating-point top at offset 52.
uint32_t DbEval32::read_register_bytes(uint32_t count, void* buffer, uint32_t offset)
{
    std::memset(buffer, 0, count);
    if (!readable() || live_modules_ == 0 || offset >= dbeval_register_block_size)
        return 0;
    auto block = registers();
    uint32_t n = std::min<uint32_t>({count, 4, dbeval_register_block_size - offset});
    if (offset == 52)
        n = std::min<uint32_t>(count, 10);
    std::memcpy(buffer, &block[offset], n);
    return count > 4 && offset != 52 ? 4 : count;
}

Location DbEval32::keep_bytes(const void* bytes, uint32_t size)
{
    uint32_t at = uint32_t(evaluator_bytes_.size());
    const auto* first = static_cast<const uint8_t*>(bytes);
    evaluator_bytes_.insert(evaluator_bytes_.end(), first, first + size);
    return {LocationKind::evaluator, at};
}

uint32_t DbEval32::write_target_bytes(uint32_t count, const void* buffer, Location where)
{
    switch (where.kind) {
    case LocationKind::target: {
        if (!readable() || live_modules_ == 0)
            return 0;
        uint32_t written = host_set_debug_mem(where.value, buffer, count);
        if (written != count)
            report_error(Message::illegal_initialization);
        return written;
    }
    case LocationKind::register_block: return write_register_bytes(count, buffer, where.value);
    default: return count;
    }
}

uint32_t DbEval32::write_register_bytes(uint32_t count, const void* buffer, uint32_t offset)
{
    if (!readable() || live_modules_ == 0 || offset >= dbeval_register_block_size)
        return 0;
    auto block = registers();
    // Only the register's own bytes: a write to AH leaves BL alone, one to DS leaves SS alone.
    uint32_t n = std::min<uint32_t>({count, 4, dbeval_register_block_size - offset});
    std::memcpy(&block[offset], buffer, n);
    host_set_registers(block.data());
    return n;
}

// ---- Types and classes from the debug information

TypeRecord* DbEval32::import_debug_type(TypeIndex index)
{
    if (auto found = imported_types_.find(index); found != imported_types_.end())
        return found->second;
    imported_types_[index] = int_type(); // a type that refers to itself ends here
    TypeRecord* type = import_type_uncached(index);
    imported_types_[index] = type;
    return type;
}

TypeRecord* DbEval32::import_type_uncached(TypeIndex index)
{
    if (index == 0)
        return int_type();
    if (!reader_.debug_type_is_record(index)) {
        uint32_t pointer_bits = index & primitive_pointer_bits;
        uint32_t basic = index & ~primitive_pointer_bits & 0xFFF;
        TypeRecord* found = nullptr;
        for (size_t kind = 1; kind < type_kind_count && !found; ++kind) {
            TypeRecord* candidate = basic_type(static_cast<TypeKind>(kind));
            if (candidate && candidate->debug_index == basic && candidate->kind != TypeKind::undefined)
                found = candidate;
        }
        // A C unit's plain `char`, which our C types know as `signed char` alone.
        if (!found && basic == type_state.distinct_char_type->debug_index)
            found = type_state.distinct_char_type;
        if (!found && reader_.debug_type_is_currency(basic))
            found = library_type("Currency", 0);
        if (!found)
            found = basic == 3 ? void_type() : int_type();
        return pointer_bits ? make_pointer_type(found) : found;
    }
    // The types made afresh for a record keep its index, which exporting them gives back; a shared pointer type or
    // the type that a modifier names stays as it was found.
    auto made_for_record = [index](TypeRecord* type) {
        type->debug_index = index;
        return type;
    };
    switch (static_cast<debug_format::Leaf>(reader_.debug_type_leaf(index))) {
    case debug_format::Leaf::modifier: return import_debug_type(reader_.debug_type_modified(index));
    case debug_format::Leaf::pointer: {
        // The mode is the attribute's bits from 5 up: 1 a reference, 2 a pointer to a data member, 3 to a function.
        const uint32_t mode = reader_.debug_type_pointer_mode(index);
        TypeRecord* target = import_debug_type(reader_.debug_type_pointee(index));
        if (mode >= 2) {
            const TypeView view = reader_.debug_type_record(index);
            TypeRecord* owner = import_debug_type(reader_.qualify(view.u32(12)));
            const int form = int(view.u16(10)) - 31;
            if (!owner->is_class())
                return int_type();
            return make_member_pointer_type(target, {}, owner,
                                            form >= 1 && form <= 3 ? static_cast<MemberPointerForm>(form)
                                                                   : MemberPointerForm::single);
        }
        return mode == 1 ? make_reference_type(target) : make_pointer_type(target);
    }
    case debug_format::Leaf::short_string:
        // A short string that names the library's string class is that class, where the program has it.
        if (reader_.debug_name_display(reader_.debug_type_record(index).u32(12)) == "ShortString")
            if (TypeRecord* library = library_class_from_program("ShortString", index))
                return library;
        [[fallthrough]];
    case debug_format::Leaf::open_array:
    case debug_format::Leaf::array: {
        TypeRecord* element = import_debug_type(reader_.debug_type_array_element(index));
        return made_for_record(make_array_type(element, reader_.debug_type_array_count(index)));
    }
    case debug_format::Leaf::class_type:
    case debug_format::Leaf::structure:
    case debug_format::Leaf::union_type: return import_struct_type(index);
    case debug_format::Leaf::long_string: return library_type("AnsiString", index);
    case debug_format::Leaf::set: return import_set(index);
    case debug_format::Leaf::variant: return library_type("Variant", index);
    case debug_format::Leaf::enumeration: {
        TypeRecord* type = make_enum_type();
        type->base = int_type();
        type->debug_index = index;
        std::string name = reader_.debug_name_display(reader_.debug_type_enum_name(index));
        type->tag = new_symbol(intern_name(name.empty() ? "enum" : name), nullptr, SymbolKind::tag, type);
        return type;
    }
    case debug_format::Leaf::procedure: {
        const TypeView view = reader_.debug_type_record(index);
        return made_for_record(import_function_type(view.u32(4), view.u32(12), view.u8(8), 0));
    }
    case debug_format::Leaf::closure: {
        const TypeView view = reader_.debug_type_record(index);
        return made_for_record(
            make_closure_type(make_pointer_type(import_function_type(view.u32(4), view.u32(12), view.u8(8), 0))));
    }
    case debug_format::Leaf::member_function: {
        const TypeView view = reader_.debug_type_record(index);
        return made_for_record(import_function_type(view.u32(4), view.u32(20), view.u8(16), view.u32(12)));
    }
    default: return int_type();
    }
}

// A class, structure or union with its tag and its bases.
TypeRecord* DbEval32::import_struct_type(TypeIndex index)
{
    // A record synthesised for a class that an expression made names it by its place among the exported ones.
    if (index_in_module(index) >= first_synthesised_index) {
        const uint32_t number = reader_.debug_type_record(index).u32(6);
        return number >= 1 && number <= exported_classes_.size() ? exported_classes_[number - 1] : int_type();
    }
    bool is_union = reader_.debug_type_is_union(index);
    TypeRecord* type = make_struct_type(is_union ? ClassTraits{ClassTrait::is_union} : ClassTraits{});
    type->size = reader_.debug_type_aggregate_size(index);
    type->debug_index = index;
    std::string name = reader_.debug_name_display(reader_.debug_type_name(index));
    type->tag = new_symbol(intern_name(name.empty() ? "struct" : name), nullptr, SymbolKind::tag, type);
    imported_types_[index] = type; // a base that names this class again finds it
    import_bases(type);
    give_library_layout(type);
    return type;
}

// A function type as the front end makes it: a member function's `this` comes first, as a hidden parameter.
TypeRecord* DbEval32::import_function_type(TypeIndex return_type, TypeIndex arguments, uint8_t code,
                                           TypeIndex this_type)
{
    using namespace debug_format::calling_convention;
    const uint8_t convention_code = code & ~(variadic | fast_this);
    CallingConvention convention = convention_code == pascal     ? CallingConvention::pascal_call
                                   : convention_code == fastcall ? CallingConvention::fastcall
                                   : convention_code == stdcall  ? CallingConvention::stdcall
                                                                 : CallingConvention::cdecl_call;
    ParameterNode* parameters = nullptr;
    ParameterNode** tail = &parameters;
    if (this_type) {
        TypeRecord* pointer = import_debug_type(reader_.qualify(this_type));
        Qualifiers qualifiers = make_qualifiers(true, false);
        *tail = new_parameter(pointer, this_name(), qualifiers, ParameterFlag::hidden | ParameterFlag::is_register);
        tail = &(*tail)->next;
    }
    *tail = import_parameter_list(arguments);
    FunctionFlags flags = code & variadic ? FunctionFlags{FunctionFlag::variadic} : FunctionFlags{};
    return make_function_type(import_debug_type(reader_.qualify(return_type)), parameters, convention, flags);
}

// The parameters that an argument list of the debug information names, in their order.
ParameterNode* DbEval32::import_parameter_list(TypeIndex arguments)
{
    ParameterNode* parameters = nullptr;
    ParameterNode** tail = &parameters;
    for (TypeIndex argument : reader_.argument_types(reader_.qualify(arguments))) {
        *tail = new_parameter(import_debug_type(argument));
        tail = &(*tail)->next;
    }
    return parameters;
}

// The base list that the front end's member lookup and base conversions walk: a base's offset, or for a virtual base
// the offset of the pointer to it, as the debug information gives them. An indirect virtual base's number is the
// pointer of the class's own only when the class keeps one, else the base's place in a complete object: it is reached
// through the direct base that leads to it instead.
void DbEval32::import_bases(TypeRecord* class_type)
{
    ClassBaseNode** link = &class_type->class_info->bases;
    // The bases come first in the class's entries; importing one reads its own entries meanwhile.
    FieldListIteration fields(reader_, class_type->debug_index);
    while (const DebugSymbol* next = fields.next()) {
        const DebugSymbol& entry = *next;
        if (entry.member_flags & member_flag::table_pointer)
            continue;
        if (!(entry.member_flags & member_flag::base_class))
            break;
        if (entry.member_flags & member_flag::indirect_virtual_base)
            continue;
        TypeRecord* base = import_debug_type(entry.type);
        if (!base->is_class() || base == class_type)
            continue;
        ClassBaseNode* node = new_lasting<ClassBaseNode>();
        node->base = base;
        node->offset = entry.value;
        node->access = Access::public_access;
        if (entry.member_flags & member_flag::is_virtual) {
            node->flags.set(BaseFlag::is_virtual);
            class_type->class_info->traits.set(ClassTrait::has_virtual_bases);
        }
        *link = node;
        link = &node->next;
    }
    // Every virtual base, direct or inherited, once: dominance between lookups through two paths asks for it.
    ClassBaseNode** virtual_link = &class_type->class_info->virtual_bases;
    auto add_virtual = [&](TypeRecord* base, bool indirect) {
        for (ClassBaseNode* node = class_type->class_info->virtual_bases; node; node = node->next)
            if (node->base == base)
                return;
        ClassBaseNode* node = new_lasting<ClassBaseNode>();
        node->base = base;
        node->flags.set(BaseFlag::is_virtual);
        if (indirect)
            node->flags.set(BaseFlag::indirect);
        node->access = Access::public_access;
        *virtual_link = node;
        virtual_link = &node->next;
    };
    for (ClassBaseNode* node = class_type->bases(); node; node = node->next) {
        if (node->is_virtual())
            add_virtual(node->base, false);
        for (ClassBaseNode* inherited = node->base->virtual_bases(); inherited; inherited = inherited->next)
            add_virtual(inherited->base, true);
    }
}

std::vector<ClassMember> DbEval32::class_data_members(TypeIndex class_type)
{
    constexpr int deepest_bases = 64;
    std::vector<ClassMember> members;
    std::vector<TypeIndex> virtual_bases_seen;
    std::vector<BaseStep> path;
    const std::function<void(TypeIndex, int)> add = [&](TypeIndex type, int depth) {
        if (depth > deepest_bases)
            return;
        std::vector<DebugSymbol> bases;
        for (const DebugSymbol& entry : reader_.field_entries(type, 0, {})) {
            if (entry.member_flags & member_flag::indirect_virtual_base)
                continue; // a direct base leads there
            if (entry.member_flags & member_flag::base_class)
                bases.push_back(entry);
            else if (entry.name && !entry.has(symbol_flag::type_name) &&
                     !(entry.member_flags & (member_flag::method_set | member_flag::table_pointer |
                                             member_flag::is_static | member_flag::property_member)))
                members.push_back({entry, path});
        }
        for (const DebugSymbol& base : bases) {
            const bool is_virtual = base.member_flags & member_flag::is_virtual;
            if (is_virtual) {
                if (std::ranges::find(virtual_bases_seen, base.type) != virtual_bases_seen.end())
                    continue;
                virtual_bases_seen.push_back(base.type);
            }
            path.push_back({base.value, is_virtual});
            add(base.type, depth + 1);
            path.pop_back();
        }
    };
    add(class_type, 0);
    return members;
}

Location DbEval32::member_location(const ClassMember& member, Location object)
{
    for (const BaseStep& step : member.path) {
        object.value += step.offset;
        if (!step.is_virtual)
            continue;
        uint32_t base = 0;
        if (read_target_bytes(4, &base, object) != 4)
            return {};
        object = {LocationKind::target, base};
    }
    object.value += member.entry.value;
    return object;
}

} // namespace qz::ide
