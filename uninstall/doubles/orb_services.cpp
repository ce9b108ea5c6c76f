// A double of the ORB's service library. A service exists while the file of its name ("agent-service",
// "oad-service") is in the doubles' folder; removing it deletes the file.
#include "uninstall/doubles/record.h"

#include <cstdint>
#include <unistd.h>

namespace {

constexpr int32_t service_exists = 8;

__attribute__((constructor)) void loaded()
{
    qz::doubles::record("Register.dll", "load");
}

__attribute__((destructor)) void unloaded()
{
    qz::doubles::record("Register.dll", "unload");
}

int32_t exists(const char* service)
{
    return ::access(qz::doubles::state_file(service).c_str(), F_OK) == 0 ? service_exists : 0;
}

int32_t remove(const char* call, const char* service)
{
    qz::doubles::record("Register.dll", call);
    return ::unlink(qz::doubles::state_file(service).c_str());
}

} // namespace

QZ_DOUBLE_EXPORT int32_t AgentServiceExists()
{
    return exists("agent-service");
}
QZ_DOUBLE_EXPORT int32_t OADServiceExists()
{
    return exists("oad-service");
}
QZ_DOUBLE_EXPORT int32_t RemoveAgentService()
{
    return remove("RemoveAgentService", "agent-service");
}
QZ_DOUBLE_EXPORT int32_t RemoveOADService()
{
    return remove("RemoveOADService", "oad-service");
}
