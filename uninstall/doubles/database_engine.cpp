// A double of the database engine's uninstall library, with or without its entry.
#include "uninstall/doubles/record.h"

namespace {

__attribute__((constructor)) void loaded()
{
    qz::doubles::record("KQUNINST.DLL", "load");
}

__attribute__((destructor)) void unloaded()
{
    qz::doubles::record("KQUNINST.DLL", "unload");
}

} // namespace

#ifndef WITHOUT_ENTRY
QZ_DOUBLE_EXPORT void UNINSTALLZPXREGISTRY(const char* argument)
{
    qz::doubles::record("KQUNINST.DLL", std::string("UNINSTALLZPXREGISTRY ") + argument);
}
#endif
