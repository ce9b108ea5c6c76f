#include "uninstall/outside_libraries.h"

#include "platform/paths.h"
#include "platform/registry.h"
#include "uninstall/message_box.h"
#include "uninstall/product_root.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <string>

namespace qz::uninstall {
namespace {

constexpr std::string_view orb_key = "Software\\Zovudadu Software Inc\\Halvobroker\\3.0";

// What "AgentServiceExists" and "OADServiceExists" answer when the service is there.
constexpr int32_t service_exists = 8;

using EngineUninstall = void (*)(const char* argument);
using ServiceCall = int32_t (*)();

class SharedLibrary {
public:
    explicit SharedLibrary(const std::optional<std::string>& path)
        : handle_(path ? ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr)
    {
        if (!handle_)
            error_ = path ? ::dlerror() : std::strerror(errno);
    }
    ~SharedLibrary()
    {
        if (handle_)
            ::dlclose(handle_);
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    template <class Function>
    Function entry(const char* name) const
    {
        return handle_ ? reinterpret_cast<Function>(::dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_;
    std::string error_;
};

// The folder that holds this library.
std::string helper_directory()
{
    Dl_info info;
    if (!::dladdr(reinterpret_cast<void*>(&helper_directory), &info) || !info.dli_fname)
        return ".";
    return std::string(platform::directory_of(info.dli_fname));
}

void remove_service(const SharedLibrary& services, const char* exists, const char* remove, MessageText question,
                    bool ask)
{
    auto service_is_there = services.entry<ServiceCall>(exists);
    auto remove_service = services.entry<ServiceCall>(remove);
    if (!service_is_there || !remove_service || service_is_there() != service_exists)
        return;
    if (!ask || show_box(message_text(question), message_text(MessageText::orb_caption), VxBoxStyle::yes_no_question) ==
                    VxBoxAnswer::yes)
        remove_service();
}

} // namespace

bool RunDatabaseEngineUninstall()
{
    SharedLibrary engine(platform::resolve_path(helper_directory() + "KQUNINST.DLL"));
    if (!engine.loaded())
        return false;
    if (auto uninstall = engine.entry<EngineUninstall>("UNINSTALLZPXREGISTRY"))
        uninstall("/zpxreg");
    return true;
}

void remove_orb_services(bool ask)
{
    platform::RegistryKey orb;
    std::string orb_directory;
    if (platform::open_key(platform::Hive::local_machine, orb_key, platform::KeyAccess::read, orb) !=
            platform::RegistryStatus::ok ||
        platform::read_string(orb, "PathName", orb_directory) != platform::RegistryStatus::ok)
        return;
    std::string library = orb_directory + "\\bin\\Register.dll";
    errno = ENOENT;
    SharedLibrary services(product_file(library));
    if (!services.loaded()) {
        show_box(services.error(), library, VxBoxStyle::information);
        return;
    }
    remove_service(services, "AgentServiceExists", "RemoveAgentService", MessageText::agent_service_question, ask);
    remove_service(services, "OADServiceExists", "RemoveOADService", MessageText::activation_service_question, ask);
}

} // namespace qz::uninstall
