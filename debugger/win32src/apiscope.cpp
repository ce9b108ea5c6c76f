// The guard of the kernel's operations.
#include "debugger/win32src/apiscope.h"

#include "debugger/win32src/sessview.h"
#include "debugger/win32src/trace/dbktrace.h"

namespace qz::dbk {

ApiScope::ApiScope(SessionView* session, const char* name) : session_(session), name_(name)
{
    ++session_->apiDepth();
    dbkTraceClass(trace_class::api, "[API-> %s", name_.c_str());
    entered_ = session_->apiSection().enter(api_section_bound);
}

ApiScope::~ApiScope()
{
    --session_->apiDepth();
    dbkTraceClass(trace_class::api, "<-API] %s", name_.c_str());
    if (entered_)
        session_->apiSection().leave();
}

} // namespace qz::dbk
