// A build step: writes the guest's side of one library's host services as assembler source. Each export puts its
// number into EAX, traps to the host and returns.
#include "support/win32/processor.h"
#include "support/win32/services.h"

#include <cstdio>
#include <string>

namespace qz::win32 {
namespace {

void write_stub(std::FILE* out, Library library, const Service& service, size_t number)
{
    const bool is_cdecl = library == Library::crt;
    const std::string name = (is_cdecl ? "_" : "") + std::string(service.name);
    std::fprintf(out, "\tpublicdll %s\n%s:\n\tmov eax,%zu\n\tint %u\n", name.c_str(), name.c_str(), number,
                 static_cast<unsigned>(Vector::host_call));
    if (service.result == ResultKind::real)
        std::fputs("\tpush edx\n\tpush eax\n\tfld qword ptr [esp]\n\tadd esp,8\n", out);
    if (is_cdecl || service.argument_count == 0)
        std::fputs("\tret\n", out);
    else
        std::fprintf(out, "\tret %u\n", 4 * service.argument_count);
}

bool write_stubs(Library library, const char* path)
{
    std::FILE* out = std::fopen(path, "w");
    if (!out)
        return false;
    std::fputs("\t.386p\n\tmodel flat\n_TEXT\tsegment dword public use32 'CODE'\n", out);
    for (size_t table = 0; table < std::size(service_tables); ++table) {
        const auto [owner, services] = *service_tables[table];
        for (size_t position = 0; owner == library && position < services.size(); ++position)
            write_stub(out, library, services[position], table * services_per_table + position);
    }
    std::fputs("_TEXT\tends\n\tend\n", out);
    return std::fclose(out) == 0;
}

} // namespace
} // namespace qz::win32

int main(int argc, char** argv)
{
    using namespace qz::win32;
    if (argc != 5) {
        std::fputs("usage: write_stubs ntdll.asm kernel32.asm crt.asm user32.asm\n", stderr);
        return 1;
    }
    if (write_stubs(Library::ntdll, argv[1]) && write_stubs(Library::kernel32, argv[2]) &&
        write_stubs(Library::crt, argv[3]) && write_stubs(Library::user32, argv[4]))
        return 0;
    std::perror("write_stubs");
    return 1;
}
