// Destroying what an exception leaves behind. Objects are measured in units, as table_layouts.h explains.
#ifndef QZ_RUNTIME_DESTRUCTION_H
#define QZ_RUNTIME_DESTRUCTION_H

#include "support/runtime/cxx/descriptors.h"

namespace qz {

struct CleanupEntry {
    const Descriptor* type;
    unsigned flags;
    int frame_offset;
};

void destroy_object(char* object, const Descriptor* type);

// Destroys the first so many units of a run of the destructor table, the last one first. While an exception unwinds
// the frame, a watching debugger hears of each object before its destructor runs.
enum Unwinding { not_unwinding, unwinding };
void destroy_run(const CleanupEntry* run, int units, char* frame_pointer, Unwinding during = not_unwinding);

} // namespace qz

#endif
