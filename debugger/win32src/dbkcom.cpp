// The component server: object base, class factory, class table, registration and the exports.
#include "debugger/win32src/dbkcom.h"

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/trace/dbkassert.h"
#include "debugger/win32src/trace/dbktrace.h"
#include "platform/registry.h"

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace qz::dbk {
namespace {

std::atomic<uint32_t> live_objects{0};
std::atomic<int32_t> server_locks{0};

constexpr char dead_magic[4] = {'U', 'N', 'K', '?'};

using CreateFunction = decltype(&createDbkSession);

struct ClassRow {
    Guid clsid;
    CreateFunction create;
    const char* description;
    const char* progId;
    const char* versionIndependentProgId;
};

// "DbkUax" against "DbkAux" is how clients have always found the auxiliary class.
const ClassRow class_table[] = {
    {CLSID_DbkSession, createDbkSession, "Vestrio debugger kernel  session (root) interface", "Vestrio.Dbk.1",
     "Vestrio.Dbk"},
    {CLSID_DbkAux, createDbkAux, "Vestrio debugger kernel auxiliary (internal) interface", "Vestrio.DbkUax.1",
     "Vestrio.DbkAux"},
};

class DbkCFactory final : public DbkObject<platform::IClassFactory> {
public:
    explicit DbkCFactory(const ClassRow& row) : row_(row) {}

    InterfaceIds interface_ids() const override { return platform::interface_list<platform::IID_IClassFactory>; }
    const char* className() const override { return "DbkCFactory"; }

    HResult CreateInstance(IUnknown* outer, const Guid& iid, void** out) override
    {
        if (out == nullptr)
            return platform::E_POINTER;
        *out = nullptr;
        if (outer != nullptr && iid != platform::IID_IUnknown)
            return platform::CLASS_E_NOAGGREGATION;
        DbkCom* object = nullptr;
        HResult result = row_.create(outer, &object);
        if (platform::succeeded(result) && object != nullptr)
            result = object->init();
        if (platform::succeeded(result) && object != nullptr)
            result = object->innerUnknown()->QueryInterface(iid, out);
        if (object != nullptr)
            object->comRelease();
        return result;
    }

    HResult LockServer(int32_t lock) override
    {
        if (lock)
            ++server_locks;
        else
            --server_locks;
        return platform::S_OK;
    }

private:
    const ClassRow& row_;
};

std::string module_path()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

void set_default(platform::Hive hive, const std::string& path, const std::string& text)
{
    platform::RegistryKey key;
    if (platform::create_key(hive, path, key) == platform::RegistryStatus::ok)
        platform::write_value(key, "", platform::RegistryValue::of_string(text));
}

void register_class(const ClassRow& row, const std::string& module)
{
    using platform::Hive;
    const std::string clsid = platform::registry_text(row.clsid);
    const std::string clsid_key = "CLSID\\" + clsid;
    set_default(Hive::classes_root, clsid_key, row.description);
    set_default(Hive::classes_root, clsid_key + "\\InprocServer32", module);
    set_default(Hive::classes_root, clsid_key + "\\ProgID", row.progId);
    set_default(Hive::classes_root, clsid_key + "\\VersionIndependentProgID", row.versionIndependentProgId);
    set_default(Hive::classes_root, row.versionIndependentProgId, row.description);
    set_default(Hive::classes_root, std::string(row.versionIndependentProgId) + "\\CLSID", clsid);
    set_default(Hive::classes_root, std::string(row.versionIndependentProgId) + "\\CurVer", row.progId);
    set_default(Hive::classes_root, row.progId, row.description);
    set_default(Hive::classes_root, std::string(row.progId) + "\\CLSID", clsid);
}

bool delete_class_key(const std::string& path)
{
    platform::RegistryKey root;
    if (platform::open_key(platform::Hive::classes_root, "", platform::KeyAccess::write, root) !=
        platform::RegistryStatus::ok)
        return true; // nothing was ever written
    const platform::RegistryStatus status = platform::delete_tree(root, path);
    return status == platform::RegistryStatus::ok || status == platform::RegistryStatus::not_found;
}

} // namespace

DbkCom::DbkCom()
{
    ++live_objects;
}

DbkCom::~DbkCom()
{
    dbkTraceClass(trace_class::reference_counts, "ComImpl::Unknown::~Unknown: %p [%s]: %lu", this, "DbkCom",
                  static_cast<unsigned long>(references_.value()));
    dbkCheck(std::memcmp(magic_, dead_magic, sizeof magic_) == 0, "memcmp(magic, UNK2, sizeof(magic)) == 0");
    dbkCheck(references_.value() == 0, "refc == 0");
    --live_objects;
}

HResult DbkCom::comQueryInterface(const Guid& iid, void** out)
{
    IUnknown* face = innerUnknown();
    IUnknown* answer = platform::find_interface(face, iid, platform::interface_list<platform::IID_IUnknown>);
    if (answer == nullptr)
        answer = platform::find_interface(face, iid, interface_ids());
    if (trace_enabled())
        dbkTraceClass(trace_class::reference_counts, "ComImpl::Unknown::QueryInterface: %s [%s]: %p",
                      platform::plain_text(iid).c_str(), interface_name(iid).c_str(), static_cast<void*>(answer));
    return platform::answer_interface(answer, out);
}

uint32_t DbkCom::comAddRef()
{
    const uint32_t after = references_.add();
    dbkTraceClass(trace_class::reference_counts, "ComImpl::Unknown::AddRef: %p [%s]: %lu", this, className(),
                  static_cast<unsigned long>(after - 1));
    return after;
}

uint32_t DbkCom::comRelease()
{
    const uint32_t left = references_.drop();
    dbkTraceClass(trace_class::reference_counts, "ComImpl::Unknown::Release: %p [%s]: %lu", this, className(),
                  static_cast<unsigned long>(left + 1));
    if (left == 0) {
        std::memcpy(magic_, dead_magic, sizeof magic_);
        delete this;
    }
    return left;
}

uint32_t liveDbkObjects()
{
    return live_objects.load();
}

void ReleaseDbkIntf(IUnknown* face)
{
    DbkCom* object = face ? dynamic_cast<DbkCom*>(face) : nullptr;
    if (!dbkCheck(object != nullptr, "(!\"Unrecognized interface passed to ReleaseDbkIntf!\")"))
        return;
    object->DbkRelease();
}

} // namespace qz::dbk

using namespace qz::dbk;
namespace platform = qz::platform;

extern "C" HResult DllGetClassObject(const Guid& clsid, const Guid& iid, void** out)
{
    if (out != nullptr)
        *out = nullptr;
    if (iid != platform::IID_IUnknown && iid != platform::IID_IClassFactory)
        return platform::E_NOINTERFACE;
    for (const ClassRow& row : class_table) {
        if (row.clsid != clsid)
            continue;
        if (out == nullptr)
            return platform::E_POINTER;
        auto* factory = new (std::nothrow) DbkCFactory(row);
        if (factory == nullptr)
            return platform::E_OUTOFMEMORY;
        *out = static_cast<platform::IClassFactory*>(factory);
        return platform::S_OK;
    }
    return platform::CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HResult DllCanUnloadNow()
{
    return live_objects.load() > 0 || server_locks.load() > 0 ? platform::S_FALSE : platform::S_OK;
}

extern "C" HResult DllRegisterServer()
{
    const std::string module = module_path();
    dbkCheck(!module.empty(), "dwResult != 0");
    for (const ClassRow& row : class_table)
        register_class(row, module);
    return platform::S_OK;
}

extern "C" HResult DllUnregisterServer()
{
    for (const ClassRow& row : class_table) {
        const bool removed = delete_class_key("CLSID\\" + platform::registry_text(row.clsid)) &&
                             delete_class_key(row.versionIndependentProgId) && delete_class_key(row.progId);
        dbkCheck(removed, "(lResult == ERROR_SUCCESS) || (lResult == ERROR_FILE_NOT_FOUND)");
    }
    return platform::S_OK;
}
