// The texts that trace lines use for the kernel's enumerations, masks, results and exceptions. Each value out of
// its range has a text that says so.
#pragma once

#include "debugger/win32src/dbktypes.h"

#include <string>

namespace qz::dbk {

const char* reduceValueText(uint32_t value);
const char* continueValueText(uint32_t value);
const char* runDoneText(uint32_t value);
const char* cppExceptionEventText(uint32_t value);
const char* suspendSettingText(uint32_t value);
const char* evaluatorKindText(uint32_t value);
const char* threadStateText(uint32_t value);
const char* errInfoKindText(uint32_t value);
const char* orbEventKindText(uint32_t value);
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
