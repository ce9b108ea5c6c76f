// The kernel as a component server, and the session's operations that need no program.
#include "tests/kernel/client.h"

#include "platform/registry.h"

#include <cstdlib>

namespace qz::test {
namespace {

class Server : public KernelSession {};

TEST_F(Server, ClassObjectsAndTheirInterfaces)
{
    KernelLibrary& library = KernelLibrary::get();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(library.getClassObject(CLSID_DbkSession, IID_IDbkSession, &out), platform::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(library.getClassObject(IID_IDbkProc, IID_IClassFactory, &out), platform::CLASS_E_CLASSNOTAVAILABLE);

    // Before any session the auxiliary class gives nothing, and succeeds.
    platform::IClassFactory* factory = nullptr;
    ASSERT_EQ(library.getClassObject(CLSID_DbkAux, IID_IUnknown, reinterpret_cast<void**>(&factory)), platform::S_OK);
    IDbkAux* aux = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDbkAux, reinterpret_cast<void**>(&aux)), platform::S_OK);
    EXPECT_EQ(aux, nullptr);
    EXPECT_EQ(factory->CreateInstance(factory, IID_IDbkAux, reinterpret_cast<void**>(&aux)),
              platform::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(library.canUnloadNow(), platform::S_FALSE); // the factory is a kernel object

    {
        KernelClient client;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDbkAux, reinterpret_cast<void**>(&aux)), platform::S_OK);
        ASSERT_NE(aux, nullptr);
        EXPECT_EQ(aux->setBlockProcEvents(1), 0u);
        EXPECT_EQ(aux->setBlockProcEvents(1), 1u);
        aux->setBlockProcEvents(0);
        void* unknown = nullptr;
        EXPECT_EQ(aux->QueryInterface(IID_IDbkProc, &unknown), platform::E_NOINTERFACE);
        EXPECT_EQ(unknown, nullptr);
        aux->Release();
    }
    factory->Release();
    EXPECT_EQ(library.canUnloadNow(), platform::S_OK);
}

TEST_F(Server, RegistrationWritesAndRemovesTheClassKeys)
{
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = before ? before : "";
    setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
    KernelLibrary& library = KernelLibrary::get();
    EXPECT_EQ(library.unregisterServer(), platform::S_OK); // nothing was written yet
    EXPECT_EQ(library.registerServer(), platform::S_OK);

    auto read_default = [](const std::string& key_path) {
        platform::RegistryKey key;
        std::string text;
        if (platform::open_key(platform::Hive::classes_root, key_path, platform::KeyAccess::read, key) ==
            platform::RegistryStatus::ok)
            platform::read_string(key, "", text);
        return text;
    };
    const std::string clsid = "CLSID\\{C751C710-8493-11D2-8835-00C04FB17199}";
    EXPECT_EQ(read_default(clsid), "Vestrio debugger kernel  session (root) interface");
    EXPECT_THAT(read_default(clsid + "\\InprocServer32"), testing::EndsWith("libVTRdbk41.so"));
    EXPECT_EQ(read_default(clsid + "\\ProgID"), "Vestrio.Dbk.1");
    EXPECT_EQ(read_default("Vestrio.Dbk\\CurVer"), "Vestrio.Dbk.1");
    EXPECT_EQ(read_default("Vestrio.DbkUax.1\\CLSID"), "{AFF684AF-4DCD-11D2-8800-00C04FB17199}");
    EXPECT_EQ(read_default("Vestrio.DbkAux\\CurVer"), "Vestrio.DbkUax.1");

    EXPECT_EQ(library.unregisterServer(), platform::S_OK);
    EXPECT_EQ(read_default(clsid), "");
    EXPECT_EQ(read_default("Vestrio.Dbk"), "");
    if (before)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Server, SessionOptionsAndErrorRecords)
{
    KernelClient client;
    IDbkSession* session = client.session();
    DbkRet_t ret;
    DbkOption option;
    option.kind = DbkProcOpt::MONITOR_SPAWNED_PROCS;
    session->getOpt(&option, &ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(option.value, 1u);

    // JAVA_VM_PARAMS: a buffer of one character gets an empty text, a size of 0 leaves the buffer alone.
    std::string parameters = "-Xmx64m";
    option = {};
    option.kind = DbkProcOpt::JAVA_VM_PARAMS;
    option.value = 1;
    option.buffer = parameters.data();
    session->setOpt(&option, &ret);
    EXPECT_TRUE(ret.isOk());
    char buffer[8] = "xxxxxxx";
    option.buffer = buffer;
    option.value = 1;
    session->getOpt(&option, &ret);
    EXPECT_STREQ(buffer, "");
    buffer[0] = 'y';
    option.value = 0;
    session->getOpt(&option, &ret);
    EXPECT_EQ(buffer[0], 'y');
    option.value = sizeof buffer;
    session->getOpt(&option, &ret);
    EXPECT_STREQ(buffer, "-Xmx64m");

    // Bad records and kinds: 19 for a get, 9 for a set.
    option.kind = DbkProcOpt::STOP_ON_DLL_LOAD;
    session->getOpt(&option, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::badOption);
    session->setOpt(&option, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::badArgument);
    option.structSize = 16;
    option.kind = DbkProcOpt::MONITOR_SPAWNED_PROCS;
    session->getOpt(&option, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::badOption);

    // No error yet: the record says so with error 9. An unknown process is no error.
    DbkErrInfo info;
    session->getLastErrInfo(&info, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::badArgument);
    EXPECT_EQ(info.status, DbkStatus::OK);
    IDbkProc* proc = reinterpret_cast<IDbkProc*>(1);
    session->getProc(77, &proc, &ret);
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(proc, nullptr);
    session->destroyProcess(77, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::badArgument);

    // A wait with a time-out in which nothing calls back ends with completed 0.
    uint32_t completed = 1;
    session->waitForNextCallback(20, &completed);
    EXPECT_EQ(completed, 0u);
}

// The disassembly of the process, on bytes written into the stopped program.
TEST_F(Server, DisassemblyOfBytesInTheProgram)
{
    KernelClient client;
    ASSERT_TRUE(client.create(assemble("steps")).isOk());
    ASSERT_TRUE(client.waitForStop());
    IDbkTContext* context = nullptr;
    client.mainThread()->getContext(&context);
    const DbkRegisterBlock* block = nullptr;
    context->regs(&block);
    const uint32_t scratch = block->Esp - 512; // below the stack pointer, written and read back
    context->Release();
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    } const cases[] = {
        {{0x55}, "push ebp"}, {{0x8B, 0xEC}, "mov ebp,esp"},  {{0x83, 0xC4, 0xEC}, "add esp,-0x14"},
        {{0xA7}, "cmpsd "},   {{0x66, 0x66, 0xA7}, "cmpsw "}, {{0xD6}, "db 1 "},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        bytes.resize(16, 0x90);
        DbkRet_t ret;
        uint32_t written = 0;
        client.proc()->setMem(scratch, static_cast<uint32_t>(bytes.size()), bytes.data(), &written, &ret);
        ASSERT_TRUE(ret.isOk());
        char text[64] = {};
        uint32_t length = 0, flags = 0;
        client.proc()->disasmAt(DbkAddr_t::flat(scratch), text, sizeof text, &length, &flags, &ret);
        EXPECT_TRUE(ret.isOk());
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(length, c.bytes.size()) << c.text;
    }
    char text[64] = {};
    uint32_t length = 0, flags = 0;
    DbkRet_t ret;
    client.proc()->disasmAt(DbkAddr_t::flat(0x10), text, sizeof text, &length, &flags, &ret);
    EXPECT_EQ(ret.errCode(), DbkErr::badArgument);

    // Whether a condition holds answers 0; asked of an instruction without one, it raises the box first (the kernel
    // module's box reports on the standard error stream).
    const uint8_t jump[] = {0x74, 0x02, 0x55};
    uint32_t written = 0;
    client.proc()->setMem(scratch, sizeof jump, jump, &written, &ret);
    ASSERT_TRUE(ret.isOk());
    IDbkDisasm* cursor = nullptr;
    client.proc()->getDisasm(&cursor);
    ASSERT_NE(cursor, nullptr);
    DbkAddr_t at{};
    uint32_t holds = 7;
    testing::internal::CaptureStderr();
    cursor->ToAddress(DbkAddr_t::flat(scratch), &at);
    cursor->IsConditionTrue(&holds);
    EXPECT_EQ(holds, 0u);
    const std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet.find("IsConditional()"), std::string::npos) << quiet;
    testing::internal::CaptureStderr();
    cursor->ToAddress(DbkAddr_t::flat(scratch + 2), &at);
    holds = 7;
    cursor->IsConditionTrue(&holds);
    EXPECT_EQ(holds, 0u);
    const std::string alerted = testing::internal::GetCapturedStderr();
    EXPECT_NE(alerted.find("IsConditional()"), std::string::npos) << alerted;
    cursor->Release();
}

} // namespace
} // namespace qz::test
