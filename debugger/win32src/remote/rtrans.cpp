// The names that trace lines give message codes and object types.
#include "debugger/win32src/remote/rtrans.h"

#include <iterator>

namespace qz::dbk::remote {
namespace {

constexpr const char* code_names[] = {
#define QZ_RTRANS_NAME(name) #name,
    QZ_RTRANS_CODES(QZ_RTRANS_NAME)
#undef QZ_RTRANS_NAME
};
static_assert(std::size(code_names) == rtransCodeCount);

constexpr const char* object_names[] = {
    "SRCBKPT",  "ADDRBKPT", "XEVBKPT",    "QGEVBKPT",  "SRCBKPTCLNT",   "BKPTCLNT", "SESSIONCLNT",
    "DISASM",   "INSPECT",  "PROC",       "PROCCLNT",  "SESSION",       "LINKUNIT", "LINKUNITCLNT",
    "TCONTEXT", "THREAD",   "THREADCLNT", "EVALUATOR", "EVALUATORCLNT",
};

} // namespace

const char* rtrans_name(uint32_t code)
{
    return code < std::size(code_names) ? code_names[code] : "UNKNOWN RTRANS code";
}

const char* robj_name(uint32_t type)
{
    return type < std::size(object_names) ? object_names[type] : "UNKNOWN ROBJ code";
}

} // namespace qz::dbk::remote
