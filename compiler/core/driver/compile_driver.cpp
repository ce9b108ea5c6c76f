// A compile request: applies the options from all their sources, runs the unit on a guarded stack, and turns every way
// of leaving it (the end of the source, a jump, a hardware fault) into a result. Afterwards the options, the memory
// and the floating-point unit are as the caller left them.
#include "compiler/core/driver/compile_driver.h"

#include "compiler/backend/object/output_file.h"
#include "compiler/core/base/host.h"
#include "compiler/core/base/kibitz.h"
#include "compiler/core/base/state_contexts.h"
#include "compiler/core/base/unit_services.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/driver/unit_driver.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "compiler/core/options/warnings.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/expr/parse/expr_context.h"
#include "platform/fault_guard.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qz {
namespace {

// Left free for what runs between two checks of the stack's depth, and for the host's call-backs.
constexpr size_t stack_reserve = 1 << 20;

// Constants are folded with extended precision, rounding to nearest and no traps, whatever the host has set.
class DefaultFloatingPoint {
public:
    DefaultFloatingPoint()
    {
        std::fegetenv(&saved_);
        std::fesetenv(FE_DFL_ENV);
    }

    ~DefaultFloatingPoint() { std::fesetenv(&saved_); }

private:
    std::fenv_t saved_;
};

// The standard containers report exhaustion in their own way.
template <class Work>
std::optional<RecoveryCode> attempt(Work work)
{
    return catch_recovery([&] {
        try {
            work();
        } catch (const std::bad_alloc&) {
            fatal_out_of_memory();
        }
    });
}

void capture_compile_time()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    compile_time = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

// Inside an argument list the host wants to know which function is being called, and which argument has been reached.
void describe_enclosing_call()
{
    const ExprContext* call = top_expr_context();
    if (!call || call->kind != ExprContextKind::call)
        return;
    if (kibitz.kind == KibitzKind::member_access)
        push_expr_context(ExprContextKind::member_access, kibitz.type);
    kibitz.kind = KibitzKind::call_arguments;
    kibitz.argument_index = call->arg_index;
    if (SymbolRecord* function = call->function_expr ? probe_kibitz_expression(call->function_expr) : nullptr)
        kibitz.symbol = function;
    else
        kibitz.type = call->expected_type;
}

class Compilation {
public:
    Compilation(std::string_view file_name, CompileClient& client) : file_name_(file_name), client_(client) {}

    CompileOutcome run();

private:
    void compile_file();
    void settle_options();
    void apply_project_override();
    void translate();
    void prepare_restart();
    void recover(RecoveryCode code);
    void recover_from_fault(const platform::Fault& fault);
    void report_completion(RecoveryCode code);
    void note_clean_end();

    std::string file_name_;
    CompileClient& client_;
    OptionLists inherited_lists_ = host->is_console() ? option_lists : OptionLists(); // from the command line
    bool restarted_ = false;
    CompileOutcome outcome_;
};

CompileOutcome Compilation::run()
{
    DefaultFloatingPoint floating_point;
    platform::ListingCache listings; // the include search lists each folder once
    option_snapshot = CONFIG;
    if (auto fault = run_on_guarded_stack([&] { compile_file(); }))
        recover_from_fault(*fault);
    outcome_.error_count = diagnostics.error_count;
    outcome_.message_count = diagnostics.message_count;

    CONFIG = option_snapshot;
    option_lists = inherited_lists_;
    FILENAME = nullptr;
    diagnostics = {};
    compile_phase = CompilePhase::no_source;
    compiler_state = CompilerState::idle;
    release_unit_memory();
    free_compile_arena();
    return outcome_;
}

void Compilation::compile_file()
{
    auto code = attempt([&] {
        settle_options();
        translate();
    });
    if (code == RecoveryCode::restart_through_assembly) {
        code = attempt([&] {
            prepare_restart();
            translate();
        });
    }
    if (code)
        recover(*code);
}

// What the project override and the host's variables do to CONFIG outlasts the compile. The override is applied again
// for each pass over the source, and only then are its faults reported.
void Compilation::settle_options()
{
    capture_compile_time();
    host->mark_new_file(file_name_);
    if (!host->is_console())
        restore_default_warnings();
    {
        ScopedValue quiet(diagnostics.messages_suppressed, true);
        apply_project_override();
    }
    client_.supply_host_options();
    if (const char* ambient = std::getenv("AMBIENTCOMPILEROPTIONS"))
        CONFIG.option_text = OptionText(ambient);
    option_snapshot = CONFIG;
}

void Compilation::apply_project_override()
{
    option_lists = inherited_lists_;
    reset_current_warnings();
    parse_option_string(OptionLevel::all, CONFIG.option_text.text());
    CONFIG.assembly_output |= CONFIG.compile_via_assembly;
    publish_current_warnings();
}

void Compilation::translate()
{
    reset_compile_state();
    compiler_state = CompilerState::compiling;
    host->check_for_break();
    apply_project_override();
    if (restarted_)
        CONFIG.compile_via_assembly = CONFIG.assembly_output = true;
    CONFIG.stack_check = true;
    if (CONFIG.identifier_length == 0)
        CONFIG.identifier_length = longest_identifier;

    open_unit(file_name_, client_);
    if (client_.only_preprocesses())
        client_.read_tokens();
    else
        compile_unit();

    if (compile_mode == CompileMode::browse)
        client_.unit_ready_for_browsing();
    else if (compile_mode == CompileMode::kibitz)
        report_completion(RecoveryCode::stopped); // the completion point was never reached
    if (diagnostics.error_count == 0)
        host->update_line_count();
    finish_compilation();
    note_clean_end();
}

void Compilation::note_clean_end()
{
    if (diagnostics.error_count != 0) {
        outcome_.result = CompileResult::errors;
    } else if (CONFIG.compile_via_assembly) {
        outcome_.result = CompileResult::needs_assembly;
        outcome_.assembly_file = current_segments.output_name;
        outcome_.object_stem = platform::make_dir_prefix(CONFIG.output_directory.text())
                                   .append(platform::base_name_of(outcome_.assembly_file));
        outcome_.assembler_options = build_assembler_options();
    } else {
        outcome_.result = diagnostics.message_count != 0 ? CompileResult::warnings : CompileResult::clean;
    }
}

// Inline assembler needs the unit as assembler text, so the compile begins again with -B.
void Compilation::prepare_restart()
{
    abandon_unit();
    release_unit_memory();
    host->mark_new_file(file_name_);
    compile_phase = CompilePhase::no_source;
    CONFIG = option_snapshot;
    restarted_ = true;
}

void Compilation::report_completion(RecoveryCode code)
{
    if (code == RecoveryCode::completion_point)
        attempt(describe_enclosing_call);
    else if (code == RecoveryCode::fatal)
        kibitz.kind = KibitzKind::fatal_error;
    else
        kibitz.kind = code == RecoveryCode::user_break ? KibitzKind::user_break : KibitzKind::none;
    client_.completion_ready();
}

void Compilation::recover(RecoveryCode code)
{
    if (compile_mode == CompileMode::kibitz)
        report_completion(code);
    attempt(abandon_unit);
    switch (code) {
    case RecoveryCode::completion_point:
    case RecoveryCode::user_break: outcome_.result = CompileResult::clean; break;
    case RecoveryCode::fatal: outcome_.result = CompileResult::fatal; break;
    case RecoveryCode::stopped: outcome_.result = CompileResult::errors; break;
    default:
        diagnostics.function_name_withheld = true;
        attempt([] { report_error(Message::out_of_memory); });
        outcome_.result = CompileResult::errors;
    }
}

void Compilation::recover_from_fault(const platform::Fault& fault)
{
    auto as_number = [](const void* address) { return reinterpret_cast<uintptr_t>(address); };
    std::string place;
    if (!host->is_console())
        place = format_text("at 0x%x with base 0x%x",
                            {as_number(fault.instruction), as_number(platform::module_base(&kibitz))});
    outcome_.crashed = !fault.is_stack_overflow;
    diagnostics.fatal_reported = false;

    auto report = [&] {
        attempt(
            [&] { report_fatal(outcome_.crashed ? Message::internal_compiler_error : Message::out_of_memory, place); });
        recover(RecoveryCode::fatal);
    };
    // Without the memory for a stack of its own, the little that the report needs comes from this one.
    if (fault.stack_unavailable)
        return report();
    if (run_on_guarded_stack(report)) {
        std::fputs("Internal compiler error\n", stdout);
        attempt(discard_output_file);
        outcome_.result = CompileResult::fatal;
    }
}

} // namespace

std::optional<platform::Fault> run_on_guarded_stack(const std::function<void()>& work)
{
    struct Guarded final : platform::GuardedWork {
        explicit Guarded(const std::function<void()>& work) : work(work) {}

        void run(const char* stack_end) override
        {
            stack_limit = stack_end + stack_reserve;
            work();
        }

        bool repair_access(const void* address) override { return unprotect_save_page(address); }

        const std::function<void()>& work;
    } guarded(work);
    const char* outer_limit = stack_limit;
    auto fault = platform::run_guarded(guarded);
    stack_limit = outer_limit;
    jump_in_progress = false;
    return fault;
}

CompileOutcome compile_entry(std::string_view file_name, CompileClient& client)
{
    // A console program is the compiler's only client, so it needs no context.
    if (host->is_console())
        return Compilation(file_name, client).run();

    switch_state_context(get_compile_context());
    CompileOutcome outcome = Compilation(file_name, client).run();
    switch_state_context(nullptr);
    free_compile_context();
    return outcome;
}

std::string build_assembler_options(std::string_view extra)
{
    constexpr const char* conventions[] = {"CDECL", "PASCAL", "FASTCALL", "STDCALL"};
    size_t convention = static_cast<size_t>(CONFIG.calling_convention) % std::size(conventions);
    std::string options = format_text("/D__%s__ /r%s/ml", {conventions[convention], extra});
    for (const std::string& text : option_lists.assembler_options)
        options += " /" + text;
    return options;
}

} // namespace qz
