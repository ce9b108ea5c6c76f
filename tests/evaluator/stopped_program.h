// A program compiled here with debug information, run under `qzrun` with us as its debugger, stopped at a source
// line, and the services object through which the evaluator sees it: registers, memory and stack space over the
// Win32 debugging calls.
#pragma once

#include "compiler/ide/dbeval32.h"
#include "platform/debugging.h"
#include "tests/harness/workspace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qz::test {

class StoppedProgram : public DbEval32ClntOps {
public:
    ~StoppedProgram();

    // Compiles `source` as t.c (or t.cpp), starts it and runs it to the first code of `line`. A `build` command, when
    // given, makes the program instead (from the files of the workspace too).
    bool start(const std::string& source, int line, const std::string& file_name = "t.c",
               const std::string& build = {});
    // Runs on to the next stop at `line`. False when the program ended first.
    bool run_to(int line);
    bool run_to_address(uint32_t address);
    // Runs one instruction, with the trap flag. False when the program ended first.
    bool step_instruction();

    Workspace workspace;
    IDbEval32* evaluator = nullptr;
    int32_t module = -1;
    std::string failure;
    // The slots of the loaded DLLs, by their file names.
    std::map<std::string, int32_t> dll_modules;

    // Evaluates and returns the text, or the message with the status in front: "1: E2451 ...".
    std::string eval(const std::string& text, bool side_effects = true);
    // The evaluator, announced and in its context, as the kernel calls it for every operation.
    IDbEval32& call();
    std::string call_header(int frame);
    int call_count() { return call().getCallCount(); }

    debugging::CONTEXT context();
    void set_context(const debugging::CONTEXT& registers);
    uint32_t read_word(uint32_t address);
    uint32_t address_of_line(int line);

    // DbEval32ClntOps
    void reserved_vt1() override {}
    void reserved_vt2() override {}
    void reserved_vt3() override {}
    uint32_t version() override { return version_; }
    uint8_t* getDebugRegs() override { return nullptr; }
    void getRegisters(uint8_t* block) override;
    void setRegisters(const uint8_t* block) override;
    uint32_t setCurrentThread(uint32_t) override { return 0; }
    uint32_t setDebugMem(uint32_t address, const void* source, uint32_t length) override;
    uint32_t getDebugMem(uint32_t address, void* destination, uint32_t length) override;
    uint32_t startFuncCall() override;
    void doneFuncCall() override;
    int32_t callFunction(uint32_t code) override;
    void terminateEval() override {}
    uint32_t reserveStackSpace(uint32_t size) override;
    void releaseStackSpace(uint32_t top) override;
    uint32_t getEvalThreadID() override { return thread_; }
    uint32_t getExceptionRecord() override { return 0; }
    void logMessage(const char*) override {}
    // The module's named exports in the order of its name table, as the kernel gives them.
    uint32_t getNamedExports(int32_t module) override;
    uint32_t getNamedExportItem(int32_t module, uint32_t position, const char** name) override;
    // From the export table of the module's image in the program's memory.
    uint32_t getExportAddress(int32_t module, const char* name, int (*compare)(const char*, const char*)) override;
    const char* getExportName(int32_t module, uint32_t address) override;

    uint32_t version_ = dbeval_interface_version;
    uint32_t register_reads = 0;
    uint64_t memory_bytes_asked = 0; // by every getDebugMem, read or not
    // The calls that ran, and the argument words that each one found in ESI.
    std::vector<uint32_t> words_passed;
    uint32_t stack_in_use = 0; // bytes of the call page given out

private:
    // Like the kernel, the object keeps the registers and the pages that it read until the program runs again.
    void resume();
    void place_call_page();
    bool read_memory(uint32_t address, void* destination, uint32_t length, uint32_t* done);
    bool write_memory(uint32_t address, const void* source, uint32_t length, uint32_t* done);
    // The exports of a module: each name with its address.
    std::vector<std::pair<std::string, uint32_t>> exports_of(int32_t module);

    std::optional<debugging::CONTEXT> cached_context_;
    bool context_changed_ = false;
    std::map<uint32_t, std::vector<uint8_t>> pages_;

    debugging::DEBUG_EVENT last_{};
    debugging::HANDLE process_ = 0;
    debugging::HANDLE thread_ = 0;
    bool running_ = false;
    std::string file_name_;
    // A page below the stack plays the part of the kernel's page for calls; the program's entry point, which runs
    // only once, is where every call returns.
    uint32_t call_page_ = 0;
    uint32_t entry_ = 0;
    uint8_t entry_byte_ = 0;
    bool in_call_ = false;
    std::map<int32_t, uint32_t> module_bases_;
    std::string export_name_;
};

} // namespace qz::test
