// Decodes the code of a linked image again and again, once with the kernel's disassembler and once with an
// independent decoder, and prints how many instructions each decoded in a second of processor time.
//
//     disassembler_bench program.exe
#include "debugger/win32src/disasm/disassembler.h"
#include "platform/files.h"

#include <Zydis/Zydis.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using namespace qz::debugger;

struct Code final : DisassemblerClient {
    uint32_t base = 0;
    std::vector<uint8_t> bytes;

    uint32_t read_memory(CodeAddress address, std::span<uint8_t> buffer) override
    {
        if (address.offset < base || address.offset - base >= bytes.size())
            return 0;
        uint32_t start = address.offset - base;
        uint32_t count = uint32_t(std::min<size_t>(buffer.size(), bytes.size() - start));
        std::memcpy(buffer.data(), bytes.data() + start, count);
        return count;
    }
};

uint32_t word_at(const std::string& file, size_t at, size_t size)
{
    uint32_t value = 0;
    if (at + size <= file.size())
        std::memcpy(&value, file.data() + at, size);
    return value;
}

// The first code section of a PE image, at its address.
bool load_code(const std::string& file, Code& code)
{
    constexpr uint32_t code_section = 0x20;
    size_t header = word_at(file, 0x3C, 4);
    uint32_t image_base = word_at(file, header + 24 + 28, 4);
    size_t table = header + 24 + word_at(file, header + 20, 2);
    for (uint32_t i = 0; i < word_at(file, header + 6, 2); ++i) {
        size_t entry = table + 40 * i;
        if ((word_at(file, entry + 36, 4) & code_section) == 0)
            continue;
        uint32_t raw_size = word_at(file, entry + 16, 4), raw_start = word_at(file, entry + 20, 4);
        if (size_t(raw_start) + raw_size > file.size())
            return false;
        code.base = image_base + word_at(file, entry + 12, 4);
        code.bytes.assign(file.begin() + raw_start,
                          file.begin() + raw_start + std::min(raw_size, word_at(file, entry + 8, 4)));
        return true;
    }
    return false;
}

double processor_seconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// Instructions per second of `sweep`, which decodes the code once and returns how many instructions it found.
template <typename Sweep>
double rate(Sweep sweep)
{
    double start = processor_seconds(), elapsed = 0;
    uint64_t instructions = 0;
    while (elapsed < 1.0) {
        instructions += sweep();
        elapsed = processor_seconds() - start;
    }
    return double(instructions) / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: disassembler_bench program.exe\n");
        return 2;
    }
    auto file = qz::platform::read_text_file(argv[1]);
    Code code;
    if (!file || !load_code(*file, code)) {
        std::fprintf(stderr, "%s: no code section\n", argv[1]);
        return 1;
    }
    Disassembler ours(code);
    double our_rate = rate([&] {
        uint64_t count = 0;
        for (uint32_t address = code.base, end = code.base + uint32_t(code.bytes.size()); address < end; ++count) {
            uint32_t length = ours.decode({address, AddressKind::flat, 0});
            address += length == 0 ? 1 : length;
        }
        return count;
    });
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    double their_rate = rate([&] {
        uint64_t count = 0;
        ZydisDecodedInstruction instruction;
        for (size_t offset = 0; offset < code.bytes.size(); ++count) {
            bool decoded = ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, code.bytes.data() + offset,
                                                                      code.bytes.size() - offset, &instruction));
            offset += decoded ? instruction.length : 1;
        }
        return count;
    });
    std::printf("%.0f %.0f\n", our_rate, their_rate);
    return 0;
}
