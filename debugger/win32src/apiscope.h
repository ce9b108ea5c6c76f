// The guard of every operation of the kernel's interfaces: it holds the session's API section for its scope, so that
// the client's operations and the handlers of debug events never run at once.
#pragma once

#include <string>

namespace qz::dbk {

class SessionView;

// Serializes the kernel's operations; the depth counts nested guards so that an inner one leaves the flag set.
class ApiScope {
public:
    ApiScope(SessionView* session, const char* name);
    ApiScope(const ApiScope&) = delete;
    ApiScope& operator=(const ApiScope&) = delete;
    ~ApiScope();

private:
    SessionView* session_;
    std::string name_;
    bool entered_;
};

} // namespace qz::dbk
