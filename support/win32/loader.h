// Maps PE images into a process, binds their imports and gives every thread its copy of their thread-local variables.
// It runs no guest code: NTDLL asks it which entry point is due next and makes the call.
#pragma once

#include "support/win32/address_space.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz::win32 {

// The text names the file and says what is wrong with it.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class DllReason : uint32_t { process_detach = 0, process_attach = 1, thread_attach = 2, thread_detach = 3 };

struct Module {
    std::string path;
    Address base = 0;
    uint32_t size = 0;
    Address entry_point = 0; // a DLL may have none
    uint32_t stack_size = 0;
    bool is_dll = false;
    uint32_t export_directory = 0; // from the base
    uint32_t export_size = 0;      // an export whose address lies inside the directory is a forwarder's text

    std::string storage_template; // the initial values of its thread-local variables
    uint32_t storage_size = 0;
    uint32_t storage_index = 0;

    std::vector<Address> imported; // the bases of the DLLs that it holds references to
    uint32_t references = 1;
    bool attached = false; // its entry point has been told of the process
};

class Loader {
public:
    Loader(AddressSpace& memory, std::string system_directory);

    // These throw LoadError. A DLL is looked for beside the program, in the system directory and in the current one.
    // In a space with an upper arena the DLLs of the system directory are placed there.
    const Module& load_program(const std::string& path);
    Module& load_library(std::string name);
    Address require_export(const Module& module, std::string_view name) const;

    // Drops a reference. The last one makes the DLL due for `process_detach`, after which it is unmapped.
    bool release(Address base);
    void release_all();

    // The DLL whose entry point is to be called after that of the module at `previous` (0 at first), or null.
    const Module* next_to_notify(DllReason reason, Address previous);

    const Module& program() const { return *program_; }
    const std::vector<std::unique_ptr<Module>>& modules() const { return modules_; }
    Module* find(std::string_view name) const;
    Module* find(Address base) const;

    // 0 when there is no such export. A forwarder is followed into the DLL that it names, which its module holds.
    Address find_export(const Module& module, std::string_view name) const;
    Address find_export(const Module& module, uint32_t ordinal) const;

    void add_thread(Address thread_block);
    void remove_thread(Address thread_block);

private:
    Module& load(const std::string& path, bool is_system_dll = false);
    void bind_imports(Module& module, uint32_t directory);
    void load_forwarded_dlls(Module& module);
    Address follow_forwarder(Address text, int depth) const;
    Address find_export(const Module& module, uint32_t ordinal, int depth) const;
    Address find_export(const Module& module, std::string_view name, int depth) const;
    void set_up_storage(Module& module, uint32_t directory);
    void copy_storage(const Module& module, Address thread_block);
    void free_storage(const Module& module, Address thread_block);
    void abandon(Module& module);
    void unmap_unreferenced();

    AddressSpace& memory_;
    std::vector<std::string> directories_;
    const std::string system_directory_;
    std::vector<std::unique_ptr<Module>> modules_; // each behind those that it imports from
    const Module* program_ = nullptr;
    std::vector<Address> thread_blocks_;
    bool exiting_ = false;
};

} // namespace qz::win32
