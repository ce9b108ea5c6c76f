// The KIBITZ exports: the host's door to the completion answers.
#include "compiler/ide/browse/exports.h"

#include "compiler/ide/browse/completion.h"
#include "compiler/ide/browse/result_tables.h"

using namespace qz;
using namespace qz::browse;

int32_t KIBITZGETKIND(const KibitzRecord* record)
{
    return record ? static_cast<int32_t>(record->kind) : 0;
}

int32_t KIBITZGETARGINDEX(const KibitzRecord* record)
{
    return record ? record->argument_index : 0;
}

uint32_t KIBITZRESULTGETFLAGS(const KibitzRecord* record)
{
    return record ? record->flags.bits() : 0;
}

uint32_t KIBITZRESULTSETFLAGS(uint32_t flags, KibitzRecord* record)
{
    if (!record)
        return 0;
    return std::exchange(record->flags, Flags<KibitzFlag>::from_bits(flags)).bits();
}

char* KIBITZRESULTGETNAME(KibitzRecord* record)
{
    return record ? record->name : nullptr;
}

int32_t KIBITZGETVALIDSYMBOLS(int32_t max_count, uint8_t* reach, uintptr_t* handles, KibitzRecord* record)
{
    if (!record || record->kind == KibitzKind::none)
        return 0;
    return run_export(CallBack::kibitz, browse_state.kibitz_export_running, 0,
                      [&] { return valid_symbols(max_count, reach, handles, *record); });
}

int32_t KIBITZGETOVERLOADS(int32_t max_count, uintptr_t* handles, KibitzRecord* record)
{
    if (!record)
        return 0;
    return run_export(CallBack::kibitz, browse_state.kibitz_export_running, 0,
                      [&] { return overloads(max_count, handles, *record); });
}
