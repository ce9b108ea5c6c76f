// The texts that trace lines use for the kernel's enumerations, masks, results and exceptions. Each value out of
// its range has a text that says so.
#pragma once

#include "debugger/win32src/dbktypes.h"

#include <string>

namespace qz::dbk {

// The enumerations whose values are named by their position in a table.
enum class TextTable {
    reduceValue,
    continueValue,
    runDone,
    cppExceptionEvent,
    suspendSetting,
    evaluatorKind,
    threadState,
    errInfoKind,
    orbEventKind,
};
const char* enumText(TextTable table, uint32_t value);
const char* win32EventText(uint32_t code);
const char* javaEventText(uint32_t code);

// The names of every flag of a why-stopped mask, in flag order, each followed by a blank but the last three.
std::string whyStoppedText(uint32_t mask);
// "OK", "DEFERRED" or "ERR", then "  ret.count %d ret.errCode %d ".
std::string resultWordText(DbkRet_t ret);
// "f:%u, l:%u, s:%u".
std::string codePosText(const DbkCodePos& position);

// The trace line of an exception: its kind, its address, and for an access violation what was done where.
std::string exceptionText(const DbkExceptionInfo& exception);
void traceException(const DbkExceptionInfo& exception);

} // namespace qz::dbk
