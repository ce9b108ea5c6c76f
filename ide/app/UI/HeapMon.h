// The heap monitor: with "/HM" every allocation of the program passes through counting entry points that chain to the
// memory manager that was in force before.
#pragma once

#include "ide/packages/shared_memory.h"

#include <cstddef>

namespace ksb {

extern bool HeapMonitorInstalled;
extern ide::packages::TMemoryManager PreviousMemoryManager;
extern int LiveBlockCount;
extern int LiveByteTotal;

void InstallHeapMonitor();
void* CountingGetMem(std::size_t Size);
int CountingFreeMem(void* Block);
void* CountingReallocMem(void* Block, std::size_t Size);
std::size_t HeapBlockSize(const void* Block);

} // namespace ksb
