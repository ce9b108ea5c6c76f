// The BROWSER exports: the host's door to the unit's declarations.
#include "compiler/ide/browse/exports.h"

#include "compiler/ide/browse/browser.h"
#include "compiler/ide/browse/result_tables.h"

using namespace qz;
using namespace qz::browse;

namespace {

template <class Result, class Work>
Result browser_export(Result fallback, Work&& work)
{
    return run_export(CallBack::any, browse_state.browser_export_running, fallback, std::forward<Work>(work));
}

} // namespace

int32_t BROWSERGETSYMBOLS(uintptr_t* handles, uint32_t flags, uintptr_t scope)
{
    return browser_export(0, [&] { return list_symbols(handles, flags, scope); });
}

uintptr_t BROWSERFINDSYMBOL(uint32_t flags, uintptr_t scope, const char* name)
{
    return browser_export(Handle{0}, [&] { return find_symbol(flags, scope, name); });
}

BrowserLocation* BROWSERFINDDECLARATION(int32_t, uintptr_t symbol, BrowserLocation* result)
{
    if (!result)
        return nullptr;
    *result = {0, 0, 0};
    browser_export(0, [&] {
        find_declaration(symbol, *result);
        return 0;
    });
    return result;
}

int32_t BROWSERGETREFERENCES(BrowserLocation* locations, uintptr_t symbol)
{
    return browser_export(0,
                          [&] { return list_references(reinterpret_cast<DeclarationLocation*>(locations), symbol); });
}

void BROWSERGETSYMBOLTEXT(uint32_t text_flags, char* buffer, uintptr_t handle)
{
    if (!buffer)
        return;
    browser_export(0, [&] {
        buffer[0] = '\0';
        write_symbol_text(text_flags, buffer, handle);
        return 0;
    });
}

uint32_t BROWSERGETSYMBOLFLAGS(uintptr_t handle)
{
    return browser_export(0u, [&] { return symbol_flags(handle); });
}

uint32_t BROWSERGETTYPECODE(uintptr_t handle)
{
    return browser_export(0u, [&] { return type_code(handle); });
}

uintptr_t BROWSERGETTYPESYMBOL(uintptr_t handle)
{
    return browser_export(Handle{0}, [&] { return type_symbol(handle); });
}

uintptr_t BROWSERGETRESULTTYPE(uintptr_t symbol)
{
    return browser_export(Handle{0}, [&] { return result_type(symbol); });
}

uintptr_t BROWSERGETBASETYPE(uintptr_t handle)
{
    return browser_export(Handle{0}, [&] { return base_type(handle); });
}

uintptr_t BROWSERGETOBJTYPE(uint32_t flags, uintptr_t symbol)
{
    return browser_export(Handle{0}, [&] { return object_type(flags, symbol); });
}

uintptr_t BROWSERGETAUTOTYPE(uintptr_t)
{
    return 0;
}

uintptr_t BROWSERGETAUTORESULTTYPE(uintptr_t)
{
    return 0;
}

const char* BROWSERFILEINDEXTONAME(int32_t index)
{
    try {
        return file_index_to_name(index);
    } catch (...) {
        return nullptr;
    }
}
