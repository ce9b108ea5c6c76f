// This process and the programs that it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qz::platform {

// The system's numbers of this process and of the calling thread.
uint32_t process_id();
uint32_t thread_id();

// True when a debugger traces this process.
bool debugger_attached();

// The running program's own file, and the file of the program or shared library that holds an address.
std::string program_path();
std::string module_path(const void* address);
const void* module_base(const void* address);

// Bytes that differ between any two builds of the program or library that this code is part of.
std::string_view build_identity();

// A function that a loaded library exports; null when the library is not loaded or lacks it.
void* find_loaded_function(const char* library, const char* name);

// Looks in the running program's directory, then along PATH, with and without ".exe".
std::optional<std::string> find_program(std::string_view name);

struct ExitStatus {
    enum class Kind { exited, interrupted, not_started };
    Kind kind;
    int code = 0;
};

// Starts a program without a shell and waits for it.
ExitStatus run_program(const std::string& path, std::span<const std::string> arguments);

} // namespace qz::platform
