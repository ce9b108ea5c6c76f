// The kernel's trace log.
//
// The kernel writes a trace of its work to a text file when, and only when, a settings file "log.dbk" lies beside
// the program that loaded it. Every line carries a class word: a level in bits 0-3 (0 the most important) and
// category bits above, which the settings filter; class 0 always passes. The first trace call reads the settings,
// writes every key back with its effective value, and creates the log file "dbk_N.log" beside them (N the low 8 bits
// of the process id). When another holder has that file, lines wait in a buffer, marked " BUFFERED", until the client
// supplies a file of its own; after 100 of them tracing stops. A missing settings file, "Enabled=0" or a log file
// that cannot be made turn tracing off for good: tracing never reports a failure to its callers.
//
// dbkTrace and dbkTraceClass test trace_enabled() before they format anything, so a kernel without "log.dbk" pays one
// call and one test for a line. A site whose arguments cost something to compute (a text built for the line) tests
// trace_enabled() itself first.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::dbk {

using TraceClass = uint32_t;

namespace trace_category {
constexpr TraceClass DbEval32 = 0x10;
constexpr TraceClass DbkApi = 0x20;
constexpr TraceClass OSApi = 0x40;
constexpr TraceClass DbkEvent = 0x80;
constexpr TraceClass RComm = 0x100;
constexpr TraceClass EntryTrace = 0x200;
constexpr TraceClass COM = 0x400;
constexpr TraceClass ClntOp = 0x800;
constexpr TraceClass ORB = 0x1000;
} // namespace trace_category

// The classes that the kernel's sites use.
namespace trace_class {
constexpr TraceClass plain = 0;
constexpr TraceClass api = trace_category::DbkApi | trace_category::EntryTrace;
constexpr TraceClass os_calls = trace_category::OSApi;
constexpr TraceClass reference_counts = trace_category::COM;
constexpr TraceClass stack_sources = trace_category::DbEval32;
} // namespace trace_class

constexpr size_t maximumTraceLine = 3000; // a longer line is cut to this size

namespace trace_detail {
extern std::atomic<bool> enabled;
}

// False once tracing is off for good.
inline bool trace_enabled()
{
    return trace_detail::enabled.load(std::memory_order_relaxed);
}

// A kernel object as its trace lines show it: the low 32 bits of its address.
inline unsigned traced(const void* object)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object));
}

// The one writer of lines; the two entries below format into it.
void traceVPrint(TraceClass traceClass, const char* format, va_list arguments);
[[gnu::format(printf, 1, 2)]] void dbkTrace(const char* format, ...);
[[gnu::format(printf, 2, 3)]] void dbkTraceClass(TraceClass traceClass, const char* format, ...);

// True when tracing is on and lines have somewhere to go.
bool isDbkLoggingOn();

// The file that the client gave for the trace (a descriptor, or -1 for none): later lines go there, the buffered
// ones first. The kernel does not close it.
void setTraceLogHandle(int fileHandle);

// Forgets the state, so that the next trace call reads the settings anew from `settingsDirectory` (empty: the
// directory of the running program). The embedding program and tests choose the place this way.
void restartTracing(std::string_view settingsDirectory = {});

// Writes "[start:" and the name when it begins and "leave:]" and the name when it ends, indented by the depth of
// scopes open on all threads; both lines carry the class with EntryTrace added. A scope begun while tracing was
// off writes no end.
class TraceScope {
public:
    [[gnu::format(printf, 3, 4)]] TraceScope(TraceClass traceClass, const char* format, ...);
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
    ~TraceScope();

private:
    TraceClass class_;
    bool traced_ = false;
    char name_[255] = {};
};

} // namespace qz::dbk
