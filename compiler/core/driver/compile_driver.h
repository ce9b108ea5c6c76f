// The only way into a compilation.
#pragma once

#include "compiler/core/base/compilation.h"

#include "platform/fault_guard.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qz {

// What the program around the compiler adds to a compile. The defaults suit a plain one.
class CompileClient {
public:
    // Called once the project override has been applied, to put the host's paths and names into CONFIG.
    virtual void supply_host_options() {}

    // The stand-alone preprocessor reads the tokens itself, and has no back end.
    virtual bool only_preprocesses() const { return false; }
    virtual void read_tokens() {}
    virtual void open_output() {} // in place of the output segments; called at most once

    // The host may inspect the unit's records during these calls.
    virtual void unit_ready_for_browsing() {}
    virtual void completion_ready() {} // the result is in `kibitz`

protected:
    ~CompileClient() = default;
};

struct CompileOutcome {
    CompileResult result = CompileResult::fatal;
    int error_count = 0;
    int message_count = 0;
    bool crashed = false; // a hardware fault was reported as F1004

    // When the result is needs_assembly:
    std::string assembly_file;
    std::string object_stem;       // output directory and base name
    std::string assembler_options; // as build_assembler_options gives them
};

// Compiles one file in the current compile_mode. Whatever the source does to CONFIG is undone afterwards.
CompileOutcome compile_entry(std::string_view file_name, CompileClient& client);

// Runs the work on the large stack whose depth every deep recursion checks, so that absurd nesting ends in F1008
// rather than in a crash. A hardware fault inside it is returned; jumps to the driver pass through.
std::optional<platform::Fault> run_on_guarded_stack(const std::function<void()>& work);

// "/D__CDECL__ /r", `extra`, "/ml" and the -T texts.
std::string build_assembler_options(std::string_view extra = "");

} // namespace qz
