// Tables of names. A value past the end of its table gets the table's text for the unknown.
#include "debugger/win32src/trace/dbktexts.h"

#include "debugger/win32src/trace/dbktrace.h"

#include <cstdio>
#include <iterator>
#include <span>

namespace qz::dbk {
namespace {

constexpr const char* reduce_values[] = {
    "NONE",        "PROTECT_FAULT", "STEP_OVER_ABH", "STMT_FOUND",  "INSTR_STEP",      "AT_BKPT",      "PROTECT_ERR",
    "ALL_RUNNING", "THREAD_EXIT",   "THREAD_CREATE", "ANY_STOPPED", "DATA_BKPT_FAULT", "OLE_RPC_EVENT"};
constexpr const char* continue_values[] = {"CONTINUE", "EXCPT_CONTINUE", "NO_CONTINUE", "NOT_SET"};
constexpr const char* run_done_values[] = {"ALL_RUNNING", "ANY_AT1ST_SOURCE", "ONE_AT1ST_SOURCE", "ANY_STOPPED",
                                           "ERROR_COULD_NOT_SET_STMNT_BKPTS"};
constexpr const char* cpp_exception_events[] = {"EventNull",
                                                "EventThrow",
                                                "EventCatch",
                                                "EventDestructor",
                                                "EventUnexpected",
                                                "EventTerminated",
                                                "EventListLast",
                                                "EventListMore",
                                                "EventListEmpty",
                                                "EventRawExceptionStart",
                                                "EventRawExceptionFinish"};
constexpr const char* suspend_settings[] = {
    "EVENT_REPORTED", "EVENT_SYMPATHY", "SUSPENDED", "EVREPORTED_AND_SUSPENDED", "EVENTSYMPATHY_AND_SUSPENDED",
    "NOT_SUSPENDED"};
constexpr const char* evaluator_kinds[] = {"OSTREL", "QZC", "MS_C", "JAVA", "ASM", "CONSTANT"};
constexpr const char* thread_states[] = {"STOPPED", "RUNNABLE", "BLOCKED"};
constexpr const char* err_info_kinds[] = {"NONE",
                                          "OS_ERR",
                                          "EVAL_RESULT",
                                          "MODIFY_RESUL",
                                          "EVAL_CONDITION_RESULT",
                                          "INSPECT_RESULT",
                                          "INSPECT_MEMBER_RESULT"};
constexpr const char* orb_event_kinds[] = {"ClientPrepareRequest",
                                           "ClientSendRequest",
                                           "ClientSendRequestFailed",
                                           "ClientSendRequestSucceeded",
                                           "ClientReceiveReply",
                                           "ClientReceiveReplyFailed",
                                           "ClientExceptionOccurred",
                                           "ServerLocate",
                                           "ServerLocateSucceeded",
                                           "ServerLocateForwarded",
                                           "ServerLocateFailed",
                                           "ServerReceiveRequest",
                                           "ServerPrepareReply",
                                           "ServerSendReply",
                                           "ServerSendReplyFailed",
                                           "ServerRequestCompleted",
                                           "ServerExceptionOccurred",
                                           "ServerShutdown",
                                           "Bind",
                                           "BindFailed",
                                           "BindSucceeded",
                                           "Rebind",
                                           "RebindFailed",
                                           "RebindSucceeded",
                                           "BindExceptionOccurred"};

struct CodeText {
    uint32_t code;
    const char* text;
};
constexpr CodeText win32_events[] = {
    {1, "EXCEPTION_DEBUG_EVENT"},   {2, "CREATE_THREAD_DEBUG_EVENT"}, {3, "CREATE_PROCESS_DEBUG_EVENT"},
    {4, "EXIT_THREAD_DEBUG_EVENT"}, {5, "EXIT_PROCESS_DEBUG_EVENT"},  {6, "LOAD_DLL_DEBUG_EVENT"},
    {7, "UNLOAD_DLL_DEBUG_EVENT"},  {8, "OUTPUT_DEBUG_STRING_EVENT"}, {9, "RIP_EVENT"},
};
constexpr CodeText java_events[] = {
    {0, "JavaEv_ODS"},       {1, "JavaEv_BKPT"},        {2, "JavaEv_XCEPT"},        {3, "JavaEv_THREAD_EXIT"},
    {4, "JavaEv_PROC_EXIT"}, {5, "JavaEv_CLASS_DELTA"}, {6, "JavaEv_THREAD_DELTA"},
};

const char* text_of_code(std::span<const CodeText> table, uint32_t code)
{
    for (const CodeText& entry : table)
        if (entry.code == code)
            return entry.text;
    return "UNKNOWN_EVENT";
}

constexpr const char* why_stopped_names[] = {"TINIT ",
                                             "STEP_DONE ",
                                             "AT_BP ",
                                             "FAULT ",
                                             "NOT_STOPPED ",
                                             "RES_FAULT ",
                                             "UNKNOWN ",
                                             "QG_EVENT ",
                                             "1STCHANCE ",
                                             "XEV ",
                                             "DLL_LOAD ",
                                             "DLL_UNLOAD ",
                                             "FCALL_RETURN ",
                                             "DbkTStop_INTERP_EVENT",
                                             "DbkTStop_THREAD_EXIT",
                                             "DbkTStop_ORB_EVENT"};
constexpr size_t maximumWhyStoppedText = 511;

struct ExceptionName {
    uint32_t code;
    const char* format;
};
constexpr ExceptionName exception_names[] = {
    {0x40000005, "EXCEPTION_STATUS_VDM_EVENT"},
    {0x40010005, "DBG_CONTROL_C at 0x%x"},
    {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT at 0x%x"},
    {0x80000003, "BREAKPOINT exception at 0x%x"},
    {0x80000004, "EXCEPTION_SINGLE_STEP at 0x%x"},
    {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION at 0x%x"},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED at 0x%x"},
    {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND at 0x%x"},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO at 0x%x"},
    {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT at 0x%x"},
    {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION at 0x%x"},
    {0xC0000091, "EXCEPTION_FLT_OVERFLOW at 0x%x"},
    {0xC0000092, "EXCEPTION_FLT_STACK_CHECK at 0x%x"},
    {0xC0000093, "EXCEPTION_FLT_UNDERFLOW at 0x%x"},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO at 0x%x"},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW at 0x%x"},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION at 0x%x"},
};
constexpr uint32_t accessViolation = 0xC0000005;

} // namespace

const char* enumText(TextTable table, uint32_t value)
{
    struct Names {
        std::span<const char* const> names;
        const char* unknown;
    };
    static constexpr Names tables[] = {
        {reduce_values, "UNKNOWN_REDUCE_VAL"},         {continue_values, "UNKNOWN_CONTVAL_VAL"},
        {run_done_values, "UNKNOWN_RUN_DONE_VAL"},     {cpp_exception_events, "UNKNOWN_XX_EVENT_KIND"},
        {suspend_settings, "UNKNOWN_SUSPEND_SETTING"}, {evaluator_kinds, "UNKNOWN_EVALUATOR"},
        {thread_states, "UNKNOWN_THREAD_STATE"},       {err_info_kinds, "UNKNOWN_ERR_INFO_TY"},
        {orb_event_kinds, "UNKNOWN ORB Event Type"},
    };
    const Names& names = tables[static_cast<size_t>(table)];
    return value < names.names.size() ? names.names[value] : names.unknown;
}

const char* win32EventText(uint32_t code)
{
    return text_of_code(win32_events, code);
}
const char* javaEventText(uint32_t code)
{
    return text_of_code(java_events, code);
}

std::string whyStoppedText(uint32_t mask)
{
    std::string text;
    for (size_t bit = 0; bit < std::size(why_stopped_names); ++bit) {
        if ((mask & 1u << bit) == 0)
            continue;
        std::string_view name = why_stopped_names[bit];
        if (text.size() + name.size() > maximumWhyStoppedText)
            break;
        text += name;
    }
    return text;
}

std::string resultWordText(DbkRet_t ret)
{
    const char* status = ret.isOk() ? "OK" : ret.isDeferred() ? "DEFERRED" : "ERR";
    char text[80];
    std::snprintf(text, sizeof text, "%s  ret.count %d ret.errCode %d ", status, static_cast<int>(ret.count()),
                  static_cast<int>(ret.errCode()));
    return text;
}

std::string codePosText(const DbkCodePos& position)
{
    char text[48];
    std::snprintf(text, sizeof text, "f:%u, l:%u, s:%u", position.fileIndex, position.line, position.linkUnitId);
    return text;
}

std::string exceptionText(const DbkExceptionInfo& exception)
{
    char text[128];
    if (exception.exceptionCode == accessViolation) {
        uint32_t access = exception.numberParameters > 0 ? exception.exceptionInformation[0] : 2;
        const char* what = access == 0 ? "read" : access == 1 ? "write" : "other";
        uint32_t address = exception.numberParameters > 1 ? exception.exceptionInformation[1] : 0;
        std::snprintf(text, sizeof text, "EXCEPTION_ACCESS_VIOLATION at 0x%x: %s of 0x%x", exception.exceptionAddress,
                      what, address);
        return text;
    }
    for (const ExceptionName& name : exception_names)
        if (name.code == exception.exceptionCode) {
            std::snprintf(text, sizeof text, name.format, exception.exceptionAddress);
            return text;
        }
    std::snprintf(text, sizeof text, "UNKNOWN exception code 0x%x", exception.exceptionCode);
    return text;
}

void traceException(const DbkExceptionInfo& exception)
{
    if (trace_enabled())
        dbkTrace("%s", exceptionText(exception).c_str());
}

} // namespace qz::dbk
