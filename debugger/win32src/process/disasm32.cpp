// The disassembly cursor: the decoder's answers in the shapes of the interface.
#include "debugger/win32src/process/disasm32.h"
#include "debugger/win32src/trace/dbkassert.h"

#include "debugger/win32src/apiscope.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/process/procview.h"

#include <cstring>

namespace qz::dbk {
namespace {

using debugger::CodeAddress;

// Writes a decoder text into the caller's buffer and points `text` at it.
HResult give_text(char* buffer, uint32_t size, const char** text, const auto& fill)
{
    if (text)
        *text = buffer;
    if (buffer && size)
        fill(std::span<char>(buffer, size));
    return platform::S_OK;
}

} // namespace

CodeAddress IDisasm::toCode(DbkAddr_t address)
{
    return {address.offset, static_cast<debugger::AddressKind>(address.kindAndSelector & 0xFF), address.selector()};
}

DbkAddr_t IDisasm::fromCode(CodeAddress address)
{
    return {address.offset, static_cast<uint32_t>(address.kind) | static_cast<uint32_t>(address.selector) << 16};
}

InterfaceIds IDisasm::interface_ids() const
{
    return platform::interface_list<IID_IDbkDisasm>;
}

uint32_t IDisasm::read_memory(CodeAddress address, std::span<uint8_t> buffer)
{
    const uint32_t flat = address.kind == debugger::AddressKind::selector16
                              ? static_cast<uint32_t>(address.selector) << 16 | (address.offset & 0xFFFF)
                              : address.offset;
    // Byte by byte at the end of what can be read, so that an instruction before an unreadable page decodes.
    uint32_t read = 0;
    if (process_->getMemory(flat, static_cast<uint32_t>(buffer.size()), buffer.data(), &read).isOk())
        return read;
    for (read = 0; read < buffer.size(); ++read) {
        uint32_t one = 0;
        if (!process_->getMemory(flat + read, 1, buffer.data() + read, &one).isOk())
            break;
    }
    return read;
}

uint32_t IDisasm::register_value(debugger::RegisterCode code)
{
    if (!thread_)
        return 0;
    const DbkRegisterBlock& r = thread_->registers();
    using debugger::RegisterCode;
    switch (code) {
    case RegisterCode::eax: return r.Eax;
    case RegisterCode::ebx: return r.Ebx;
    case RegisterCode::ecx: return r.Ecx;
    case RegisterCode::edx: return r.Edx;
    case RegisterCode::esi: return r.Esi;
    case RegisterCode::edi: return r.Edi;
    case RegisterCode::ebp: return r.Ebp;
    case RegisterCode::esp: return r.Esp;
    default: return 0;
    }
}

bool IDisasm::symbol_text(CodeAddress address, debugger::RegisterCode segment, std::span<char> buffer)
{
    IDbkProcClntOps* ops = process_->clntOps();
    if (!ops || buffer.empty())
        return false;
    uint32_t handled = 0;
    ops->addrToString(address.offset, fromCode(address).kindAndSelector, static_cast<uint32_t>(segment), buffer.data(),
                      static_cast<uint32_t>(buffer.size()), &handled);
    buffer.back() = 0;
    return handled != 0;
}

std::string_view IDisasm::hex_prefix()
{
    hexPrefix_ = process_->opts().hexConstSet ? process_->opts().disasmHexConst : "";
    return hexPrefix_;
}

HResult IDisasm::IsValid(uint32_t* flag)
{
    return give_read(flag, [&] { return decoder_.is_valid(); });
}

HResult IDisasm::GetXferAddr(DbkAddr_t* address)
{
    return give_read(address, [&] { return fromCode(decoder_.transfer_address()); });
}

HResult IDisasm::GetNextAddr(DbkAddr_t* address)
{
    return give_read(address, [&] { return fromCode(decoder_.next_address()); });
}

HResult IDisasm::GetPrevAddr(uint32_t* count, DbkAddr_t* address)
{
    uint32_t n = count ? *count : 1;
    const CodeAddress previous = decoder_.previous_address(n);
    if (count)
        *count = n;
    if (address)
        *address = fromCode(previous);
    return platform::S_OK;
}

HResult IDisasm::GetNumArgs(uint32_t* count)
{
    return give_read(count, [&] { return decoder_.operand_count(); });
}

HResult IDisasm::GetLength(uint32_t* length)
{
    return give_read(length, [&] { return decoder_.length(); });
}

HResult IDisasm::IsConditional(uint32_t* flag)
{
    return give_read(flag, [&] { return decoder_.is_conditional(); });
}

HResult IDisasm::IsCallLike(uint32_t* flag)
{
    return give_read(flag, [&] { return decoder_.is_call_like(); });
}

HResult IDisasm::GetPrefix(char* buffer, uint32_t bufferSize, const char** text)
{
    return give_text(buffer, bufferSize, text, [&](std::span<char> out) { decoder_.prefix_text(out); });
}

HResult IDisasm::GetMnemonic(char* buffer, uint32_t bufferSize, const char** text)
{
    return give_text(buffer, bufferSize, text, [&](std::span<char> out) { decoder_.mnemonic_text(out); });
}

HResult IDisasm::GetArguments(char* buffer, uint32_t bufferSize, const char** text)
{
    return give_text(buffer, bufferSize, text, [&](std::span<char> out) { decoder_.operands_text(out); });
}

HResult IDisasm::GetArgString(uint32_t index, char* buffer, uint32_t bufferSize, const char** text)
{
    return give_text(buffer, bufferSize, text, [&](std::span<char> out) { decoder_.operand_text(index, out); });
}

HResult IDisasm::GetArgValue(uint32_t index, uint32_t, uint32_t* value)
{
    return give_read(value, [&] { return decoder_.operand_value(index); });
}

HResult IDisasm::GetMemoryOperand(DbkAddr_t* address, uint32_t* size, uint32_t* found)
{
    debugger::Disassembler::MemoryOperand operand{};
    const bool has = decoder_.memory_operand(operand);
    if (found)
        *found = has;
    if (has && address)
        *address = fromCode(operand.address);
    if (has && size)
        *size = operand.size;
    return platform::S_OK;
}

HResult IDisasm::GetDisassemblyAt(DbkAddr_t address, char* buffer, uint32_t bufferSize, const char** text)
{
    return give_text(buffer, bufferSize, text, [&](std::span<char> out) { decoder_.text_at(toCode(address), out); });
}

HResult IDisasm::ToNext(DbkAddr_t* address)
{
    const CodeAddress next = decoder_.next_address();
    decoder_.decode(next);
    if (address)
        *address = fromCode(next);
    return platform::S_OK;
}

HResult IDisasm::ToPrev(DbkAddr_t* address)
{
    uint32_t count = 1;
    const CodeAddress previous = decoder_.previous_address(count);
    decoder_.decode(previous);
    if (address)
        *address = fromCode(previous);
    return platform::S_OK;
}

HResult IDisasm::ToTarget(DbkAddr_t* address)
{
    const CodeAddress target = decoder_.transfer_address();
    if (target.kind != debugger::AddressKind::none)
        decoder_.decode(target);
    if (address)
        *address = fromCode(target);
    return platform::S_OK;
}

HResult IDisasm::ToAddress(DbkAddr_t address, DbkAddr_t* decodedAt)
{
    decoder_.decode(toCode(address));
    return give_value(decodedAt, address);
}

// Whether the condition holds is not worked out: the answer is 0, and asking it of an instruction without a
// condition is a fault of the caller.
HResult IDisasm::IsConditionTrue(uint32_t* flag)
{
    dbkCheck(decoder_.is_conditional(), "IsConditional()");
    return give_value(flag, 0);
}

} // namespace qz::dbk
