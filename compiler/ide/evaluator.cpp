// The evaluator object's life on the compiler's state: its sessions and requests, and the bytes and registers of the
// program under test that it reads and writes through the kernel's services.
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
    reader_.services.read_memory = [](uint32_t address, std::span<uint8_t> bytes) {
        return services_ && host_get_debug_mem(address, bytes.data(), uint32_t(bytes.size())) == bytes.size();
    };
    reader_.services.export_address = [](int slot, std::string_view name) -> uint32_t {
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

// Switches the compiler's globals to `context` (null: back to the state that was active before the last switch). The
// kernel calls in from outside every recovery point of the compiler, so a hardware fault while the regions are copied
// is caught here: 1 when the switch was made, 0 when it faulted.
int32_t switch_state_context_guarded(StateContext* context)
{
    return run_on_guarded_stack([&] { switch_state_context(context); }) ? 0 : 1;
}

int32_t DbEval32::enterContext()
{
    evaluator = this;
    return switch_state_context_guarded(context_);
}

void DbEval32::leave()
{
    current_inspector_ = nullptr; // the texts of the next operation go where that operation says
    switch_state_context_guarded(nullptr);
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
    if (requests_running_++ == 0) {
        reset_expr_node_pools();
        forget_addresses_taken();
    }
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
    free_debug_import_cache();
    imported_.clear();
    exported_classes_.clear();
    library_members_.clear();
    library_types_.clear();
    imported_by_key_.clear();
    reader_.unload_all();
    release_unit_memory();
    free_compile_arena();
    eval_symbols_ready = false;
}

// The front end marks a symbol whose address an expression takes; the imported symbols outlive the request that
// marked them.
void DbEval32::forget_addresses_taken()
{
    for (auto& [key, record] : imported_by_key_)
        record->flags.clear(SymbolFlag::address_taken);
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

} // namespace qz::ide
