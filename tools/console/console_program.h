// What qzc32 and VPP32 share: they are the compiler's host, print its messages, gather switches from the command line,
// response files and the configuration file, and work through file arguments that may hold wildcards.
#pragma once

#include "compiler/core/base/host.h"
#include "compiler/core/driver/compile_driver.h"
#include "platform/files.h"

#include <span>
#include <string>
#include <vector>

namespace qz {

constexpr const char* version_text = "5.4";

struct Argument {
    std::string text;
    bool is_switch; // begins with '-' or '+', or with a '/' that does not begin a path
};

// Prints to standard output, leaving out carriage returns.
void write_console_text(std::string_view text);

class ConsoleProgram : public Host, public CompileClient {
public:
    // The whole run; the result is the exit code.
    int compiler_main(int argument_count, char** argument_values);

    bool is_console() const override { return true; }
    std::optional<bool> apply_own_switch(std::string_view text) override; // -w!, -gb, -jb and the -tD forms
    HostFile open_file(const std::string& name) override { return platform::open_file(name); }
    bool out_of_handles() override;
    HostFile create_file(const std::string& name) override;
    int32_t read_file(HostFile file, void* buffer, uint32_t size) override;
    bool write_file(HostFile file, const void* data, uint32_t size) override;
    bool seek_file(HostFile file, uint32_t position) override { return platform::seek_file(file, position); }
    bool close_file(HostFile file) override;
    void delete_file(const std::string& name) override { platform::delete_file(name); }
    uint32_t file_age(const std::string& name) override { return platform::file_age(name); }
    void show_diagnostic(const Diagnostic& diagnostic) override;
    void post_message(const std::string& text) override;

protected:
    ~ConsoleProgram() = default;

    virtual bool is_quiet_switch(std::string_view text) const { return text == "q"; }
    virtual void print_banner() = 0;
    virtual void print_usage() = 0;

    // Called once all switches are applied, with the arguments from the first file name on.
    virtual void process_arguments(std::span<const Argument> arguments) = 0;

    // The files that an argument names, once it has the default extension; with none, E2194 and the run has failed.
    std::vector<std::string> files_named_by(const std::string& argument);

    // Compiles one file, as C++ when its name ends in ".cpp", and prints the count of its errors.
    CompileOutcome compile_source_file(const std::string& path);

    // Whether -jb or -gb asks to stop after the file that was just compiled; the run has then failed.
    bool must_stop();

    // These end the run with exit code 1.
    [[noreturn]] void end_run();
    [[noreturn]] void driver_fatal(Message message, std::string_view first = {}, std::string_view second = {});

    bool quiet_ = false;
    bool failed_ = false;

private:
    std::vector<Argument> expand_response_files(std::span<char*> words);
    void process_options_and_config(std::span<const Argument> switches);
    void apply_configuration_file(std::string_view name, bool must_exist);

    CompileOutcome last_outcome_;
};

} // namespace qz
