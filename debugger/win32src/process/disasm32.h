// The disassembly cursor that a process and each of its threads hand out: the kernel's decoder reading the
// debuggee's memory through the process, with the client's names for addresses and its hexadecimal prefix.
#pragma once

#include "debugger/win32src/dbkcom.h"
#include "debugger/win32src/dbkintf.h"
#include "debugger/win32src/disasm/disassembler.h"

#include <string>

namespace qz::dbk {

class ProcView;
class W32ThreadView;

class IDisasm final : public DbkObject<IDbkDisasm>, private debugger::DisassemblerClient {
public:
    IDisasm(ProcView* process, W32ThreadView* thread) : process_(process), thread_(thread), decoder_(*this) {}

    HResult IsValid(uint32_t* flag) override;
    HResult GetXferAddr(DbkAddr_t* address) override;
    HResult GetNextAddr(DbkAddr_t* address) override;
    HResult GetPrevAddr(uint32_t* count, DbkAddr_t* address) override;
    HResult GetNumArgs(uint32_t* count) override;
    HResult GetLength(uint32_t* length) override;
    HResult IsConditional(uint32_t* flag) override;
    HResult IsCallLike(uint32_t* flag) override;
    HResult GetPrefix(char* buffer, uint32_t bufferSize, const char** text) override;
    HResult GetMnemonic(char* buffer, uint32_t bufferSize, const char** text) override;
    HResult GetArguments(char* buffer, uint32_t bufferSize, const char** text) override;
    HResult GetArgString(uint32_t index, char* buffer, uint32_t bufferSize, const char** text) override;
    HResult GetArgValue(uint32_t index, uint32_t word, uint32_t* value) override;
    HResult GetMemoryOperand(DbkAddr_t* address, uint32_t* size, uint32_t* found) override;
    HResult GetDisassemblyAt(DbkAddr_t address, char* buffer, uint32_t bufferSize, const char** text) override;
    HResult ToNext(DbkAddr_t* address) override;
    HResult ToPrev(DbkAddr_t* address) override;
    HResult ToTarget(DbkAddr_t* address) override;
    HResult ToAddress(DbkAddr_t address, DbkAddr_t* decodedAt) override;
    HResult IsConditionTrue(uint32_t* flag) override;
    InterfaceIds interface_ids() const override;
    const char* className() const override { return "IDisasm"; }

    debugger::Disassembler& decoder() { return decoder_; }
    void forgetThread() { thread_ = nullptr; }

    static debugger::CodeAddress toCode(DbkAddr_t address);
    static DbkAddr_t fromCode(debugger::CodeAddress address);

private:
    uint32_t read_memory(debugger::CodeAddress address, std::span<uint8_t> buffer) override;
    uint32_t register_value(debugger::RegisterCode code) override;
    bool symbol_text(debugger::CodeAddress address, debugger::RegisterCode segment, std::span<char> buffer) override;
    std::string_view hex_prefix() override;

    ProcView* process_;
    W32ThreadView* thread_;
    debugger::Disassembler decoder_;
    std::string hexPrefix_;
};

} // namespace qz::dbk
