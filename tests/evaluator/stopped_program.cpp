#include "tests/evaluator/stopped_program.h"

#include <cstdlib>
#include <unistd.h>

namespace qz::test {

using namespace debugging;

namespace {

constexpr DWORD patience_ms = 20000;

} // namespace

StoppedProgram::~StoppedProgram()
{
    if (evaluator) {
        evaluator->setServices(this);
        evaluator->enterContext();
        evaluator->endEvaluation();
        evaluator->destroy();
    }
    if (running_) {
        TerminateProcess(process_, 0);
        resume();
        for (DEBUG_EVENT event{}; WaitForDebugEvent(&event, patience_ms);) {
            if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
                break;
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        }
    }
}

bool StoppedProgram::start(const std::string& source, int line, const std::string& file_name, const std::string& build)
{
    const char* path = std::getenv("PATH");
    setenv("PATH", (built_file("bin") + ":" + (path ? path : "")).c_str(), 1);
    file_name_ = file_name;
    workspace.write(file_name, source);
    const Outcome built = workspace.run(build.empty() ? "qzc32 -q -w- -v " + file_name : build);
    if (built.status != 0) {
        failure = built.output;
        return false;
    }
    const std::string program = workspace.path(file_name.substr(0, file_name.rfind('.')) + ".exe");
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        nullptr, &started)) {
        failure = "CreateProcessA: " + std::to_string(GetLastError());
        return false;
    }
    running_ = true;
    struct Dll {
        int descriptor;
        uint32_t base;
        std::string path;
    };
    std::vector<Dll> dlls;
    // Up to the loader's breakpoint.
    for (;;) {
        if (!WaitForDebugEvent(&last_, patience_ms))
            return failure = "no event", false;
        if (last_.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            entry_ = last_.u.CreateProcessInfo.lpStartAddress;
            process_ = last_.u.CreateProcessInfo.hProcess;
            thread_ = last_.u.CreateProcessInfo.hThread;
            close(static_cast<int>(last_.u.CreateProcessInfo.hFile));
        } else if (last_.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            const LOAD_DLL_DEBUG_INFO& dll = last_.u.LoadDll;
            char path[512] = {};
            uint32_t done = 0;
            ReadProcessMemory(process_, read_word(dll.lpImageName), path, sizeof path - 1, &done);
            dlls.push_back({static_cast<int>(dll.hFile), dll.lpBaseOfDll, path});
        } else if (last_.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
            break;
        }
        resume();
    }
    evaluator = DbEval32InitProc(this, 0);
    if (!evaluator)
        return failure = "no evaluator", false;
    evaluator->setServices(this);
    evaluator->enterContext();
    uint32_t entry = 0;
    int32_t no_information = 1;
    module = evaluator->loadModule(program.c_str(), 0, nullptr, &entry, 0x400000, -1, &no_information);
    if (module < 0 || no_information)
        return failure = "no debug information", false;
    module_bases_[module] = 0x400000;
    for (const Dll& dll : dlls) {
        evaluator->setServices(this);
        evaluator->enterContext();
        const int32_t slot =
            evaluator->loadModule(dll.path.c_str(), 0, nullptr, &entry, dll.base, dll.descriptor, &no_information);
        close(dll.descriptor);
        if (slot >= 0) {
            module_bases_[slot] = dll.base;
            dll_modules[dll.path.substr(dll.path.find_last_of("/\\") + 1)] = slot;
        }
    }
    evaluator->setServices(this);
    evaluator->enterContext();
    evaluator->debuggeeAttached();
    return run_to(line);
}

uint32_t StoppedProgram::address_of_line(int line)
{
    evaluator->setServices(this);
    evaluator->enterContext();
    int32_t file = evaluator->getFileIndex(module, file_name_.c_str());
    uint32_t address = 0;
    evaluator->setServices(this);
    evaluator->enterContext();
    evaluator->findLineCodes(file, line, module, &address);
    return address;
}

bool StoppedProgram::run_to(int line)
{
    const uint32_t address = address_of_line(line);
    if (!address)
        return failure = "no code for line " + std::to_string(line), false;
    return run_to_address(address);
}

bool StoppedProgram::run_to_address(uint32_t address)
{
    uint8_t original = 0, int3 = 0xCC;
    uint32_t done = 0;
    read_memory(address, &original, 1, &done);
    write_memory(address, &int3, 1, &done);
    if (evaluator) {
        evaluator->setServices(this);
        evaluator->enterContext();
        evaluator->endEvaluation();
    }
    for (;;) {
        resume();
        if (!WaitForDebugEvent(&last_, patience_ms))
            return failure = "no event", false;
        if (last_.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            running_ = false;
            return failure = "the program ended", false;
        }
        if (last_.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
            last_.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT &&
            last_.u.Exception.ExceptionRecord.ExceptionAddress == address)
            break;
    }
    write_memory(address, &original, 1, &done);
    CONTEXT registers = context();
    registers.Eip = address;
    set_context(registers);
    return true;
}

bool StoppedProgram::step_instruction()
{
    constexpr uint32_t trap_flag = 0x100;
    if (evaluator) {
        evaluator->setServices(this);
        evaluator->enterContext();
        evaluator->endEvaluation();
    }
    CONTEXT registers = context();
    registers.EFlags |= trap_flag;
    set_context(registers);
    for (;;) {
        resume();
        if (!WaitForDebugEvent(&last_, patience_ms))
            return failure = "no event", false;
        if (last_.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            running_ = false;
            return failure = "the program ended", false;
        }
        if (last_.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
            last_.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_SINGLE_STEP)
            break;
    }
    registers = context();
    registers.EFlags &= ~trap_flag;
    set_context(registers);
    return true;
}

std::string StoppedProgram::eval(const std::string& text, bool side_effects)
{
    char result[1024] = {};
    int32_t editable = 0;
    uint32_t location = 0, size = 0;
    int32_t status = call().evaluate(text.c_str(), result, sizeof result, &editable, side_effects, 0, 0, 255, nullptr,
                                     &location, &size);
    return status == 0 ? std::string(result) : std::to_string(status) + ": " + result;
}

IDbEval32& StoppedProgram::call()
{
    evaluator->setServices(this);
    evaluator->enterContext();
    return *evaluator;
}

std::string StoppedProgram::call_header(int frame)
{
    char text[256] = {};
    uint32_t slot = 0;
    call().getCallHeader(frame, text, sizeof text, &slot);
    return text;
}

CONTEXT StoppedProgram::context()
{
    if (!cached_context_) {
        CONTEXT registers{};
        registers.ContextFlags = CONTEXT_FULL | CONTEXT_FLOATING_POINT;
        GetThreadContext(thread_, &registers);
        cached_context_ = registers;
    }
    return *cached_context_;
}

void StoppedProgram::set_context(const CONTEXT& registers)
{
    cached_context_ = registers;
    context_changed_ = true;
}

// As the kernel does: the registers go back to the thread, and what was read of the program is forgotten.
void StoppedProgram::resume()
{
    if (context_changed_ && cached_context_) {
        CONTEXT copy = *cached_context_;
        copy.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
        SetThreadContext(thread_, &copy);
    }
    context_changed_ = false;
    cached_context_.reset();
    pages_.clear();
    ContinueDebugEvent(last_.dwProcessId, last_.dwThreadId, DBG_CONTINUE);
}

bool StoppedProgram::read_memory(uint32_t address, void* destination, uint32_t length, uint32_t* done)
{
    auto* out = static_cast<uint8_t*>(destination);
    *done = 0;
    while (*done < length) {
        const uint32_t at = address + *done, page = at & ~0xFFFu, offset = at - page;
        auto cached = pages_.find(page);
        if (cached == pages_.end()) {
            std::vector<uint8_t> bytes(4096);
            uint32_t read = 0;
            ReadProcessMemory(process_, page, bytes.data(), 4096, &read);
            if (read != 4096) {
                uint32_t rest = 0;
                ReadProcessMemory(process_, at, out + *done, length - *done, &rest);
                *done += rest;
                return *done == length;
            }
            cached = pages_.emplace(page, std::move(bytes)).first;
        }
        const uint32_t n = std::min(length - *done, 4096 - offset);
        std::memcpy(out + *done, cached->second.data() + offset, n);
        *done += n;
    }
    return true;
}

bool StoppedProgram::write_memory(uint32_t address, const void* source, uint32_t length, uint32_t* done)
{
    for (uint32_t page = address & ~0xFFFu; page < address + length; page += 4096)
        pages_.erase(page);
    return WriteProcessMemory(process_, address, source, length, done);
}

uint32_t StoppedProgram::read_word(uint32_t address)
{
    uint32_t word = 0, done = 0;
    read_memory(address, &word, 4, &done);
    return word;
}

void StoppedProgram::getRegisters(uint8_t* block)
{
    ++register_reads;
    std::memset(block, 0, dbeval_register_block_size);
    const CONTEXT registers = context();
    const uint32_t words[] = {registers.Eax, registers.Ebx, registers.Ecx, registers.Edx, registers.Esi,
                              registers.Edi, registers.Ebp, registers.Esp, registers.Eip, registers.EFlags};
    std::memcpy(block, words, sizeof words);
    const uint16_t segments[] = {uint16_t(registers.SegCs), uint16_t(registers.SegDs), uint16_t(registers.SegSs),
                                 uint16_t(registers.SegEs), uint16_t(registers.SegFs), uint16_t(registers.SegGs)};
    std::memcpy(block + 40, segments, sizeof segments);
    std::memcpy(block + 52, registers.FloatSave.RegisterArea, 10);
}

void StoppedProgram::setRegisters(const uint8_t* block)
{
    CONTEXT registers = context();
    uint32_t words[10];
    std::memcpy(words, block, sizeof words);
    registers.Eax = words[0], registers.Ebx = words[1], registers.Ecx = words[2], registers.Edx = words[3];
    registers.Esi = words[4], registers.Edi = words[5], registers.Ebp = words[6], registers.Esp = words[7];
    registers.Eip = words[8], registers.EFlags = words[9];
    set_context(registers);
}

uint32_t StoppedProgram::setDebugMem(uint32_t address, const void* source, uint32_t length)
{
    uint32_t done = 0;
    write_memory(address, source, length, &done);
    return done;
}

uint32_t StoppedProgram::getDebugMem(uint32_t address, void* destination, uint32_t length)
{
    memory_bytes_asked += length;
    uint32_t done = 0;
    read_memory(address, destination, length, &done);
    return done;
}

std::vector<std::pair<std::string, uint32_t>> StoppedProgram::exports_of(int32_t module)
{
    std::vector<std::pair<std::string, uint32_t>> exports;
    const auto base = module_bases_.find(module);
    if (base == module_bases_.end())
        return exports;
    const uint32_t image = base->second, header = image + read_word(image + 0x3C);
    const uint32_t directory = read_word(header + 0x78);
    if (!directory)
        return exports;
    const uint32_t names = read_word(image + directory + 0x18), functions = image + read_word(image + directory + 0x1C);
    const uint32_t name_table = image + read_word(image + directory + 0x20);
    const uint32_t ordinals = image + read_word(image + directory + 0x24);
    for (uint32_t i = 0; i < names && i < 65536; ++i) {
        char name[256] = {};
        uint32_t done = 0;
        read_memory(image + read_word(name_table + 4 * i), name, sizeof name - 1, &done);
        const uint32_t ordinal = read_word(ordinals + 2 * i) & 0xFFFF;
        exports.emplace_back(name, image + read_word(functions + 4 * ordinal));
    }
    return exports;
}

uint32_t StoppedProgram::getNamedExports(int32_t module)
{
    return uint32_t(exports_of(module).size());
}

uint32_t StoppedProgram::getNamedExportItem(int32_t module, uint32_t position, const char** name)
{
    const auto exports = exports_of(module);
    if (position >= exports.size())
        return 0;
    if (name)
        *name = (export_name_ = exports[position].first).c_str();
    return exports[position].second;
}

uint32_t StoppedProgram::getExportAddress(int32_t module, const char* name, int (*compare)(const char*, const char*))
{
    for (const auto& [text, address] : exports_of(module))
        if (compare ? compare(text.c_str(), name) == 0 : text == name)
            return address;
    return 0;
}

const char* StoppedProgram::getExportName(int32_t module, uint32_t address)
{
    for (const auto& [text, at] : exports_of(module))
        if (at == address)
            return (export_name_ = text).c_str();
    return nullptr;
}

uint32_t StoppedProgram::startFuncCall()
{
    place_call_page();
    uint32_t done = 0;
    const uint8_t int3 = 0xCC;
    read_memory(entry_, &entry_byte_, 1, &done);
    write_memory(entry_, &int3, 1, &done);
    in_call_ = true;
    return entry_;
}

void StoppedProgram::doneFuncCall()
{
    uint32_t done = 0;
    if (in_call_)
        write_memory(entry_, &entry_byte_, 1, &done);
    in_call_ = false;
}

// Room for a call's arguments and results, which the evaluator may ask for before the call starts.
void StoppedProgram::place_call_page()
{
    if (!call_page_)
        call_page_ = (context().Esp - 0x3000) & ~0xFFFu;
}

uint32_t StoppedProgram::reserveStackSpace(uint32_t size)
{
    place_call_page();
    if (stack_in_use + size > 4096)
        return 0;
    const uint32_t top = call_page_ + 4095 - stack_in_use;
    stack_in_use += size;
    return top;
}

void StoppedProgram::releaseStackSpace(uint32_t top)
{
    stack_in_use -= top + stack_in_use - call_page_ - 4095;
}

// What the kernel's call code does: copies the argument words onto the thread's stack, pushes the return address,
// runs the function, and reports an exception in ECX (its code) and EAX (its address).
int32_t StoppedProgram::callFunction(uint32_t)
{
    CONTEXT registers = context();
    words_passed.push_back(registers.Esi);
    std::vector<uint32_t> words(registers.Esi);
    uint32_t done = 0;
    read_memory(registers.Edi, words.data(), uint32_t(words.size() * 4), &done);
    uint32_t esp = (call_page_ - 64) & ~3u;
    esp -= uint32_t(words.size() * 4);
    write_memory(esp, words.data(), uint32_t(words.size() * 4), &done);
    esp -= 4;
    write_memory(esp, &registers.Ebp, 4, &done);
    registers.Esp = esp;
    registers.Eip = registers.Ebx;
    set_context(registers);
    for (;;) {
        resume();
        if (!WaitForDebugEvent(&last_, patience_ms))
            return 0;
        if (last_.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            running_ = false;
            return 0;
        }
        if (last_.dwDebugEventCode != EXCEPTION_DEBUG_EVENT)
            continue;
        const EXCEPTION_RECORD& exception = last_.u.Exception.ExceptionRecord;
        registers = context();
        if (exception.ExceptionCode == EXCEPTION_BREAKPOINT && exception.ExceptionAddress == entry_) {
            registers.Ecx = 0;
        } else {
            registers.Ecx = exception.ExceptionCode;
            registers.Eax = exception.ExceptionAddress;
        }
        set_context(registers);
        return 1;
    }
}

} // namespace qz::test
