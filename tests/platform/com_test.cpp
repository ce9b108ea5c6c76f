#include "platform/com.h"

#include <gmock/gmock.h>

namespace qz::platform {
namespace {

constexpr Guid session_class = guid("C751C710-8493-11D2-8835-00C04FB17199");

TEST(Guid, ReadsAndWritesTheRegistryText)
{
    EXPECT_EQ(session_class.data1, 0xC751C710u);
    EXPECT_EQ(session_class.data2, 0x8493);
    EXPECT_EQ(session_class.data3, 0x11D2);
    EXPECT_EQ(session_class.data4[0], 0x88);
    EXPECT_EQ(session_class.data4[7], 0x99);
    EXPECT_EQ(registry_text(session_class), "{C751C710-8493-11D2-8835-00C04FB17199}");
    EXPECT_EQ(plain_text(session_class), "c751c710-8493-11d2-8835-00c04fb17199");
    EXPECT_EQ(parse_guid("{c751c710-8493-11d2-8835-00c04fb17199}"), session_class);
    EXPECT_EQ(parse_guid(registry_text(IID_IClassFactory)), IID_IClassFactory);
}

TEST(Guid, RefusesTextOfAnotherShape)
{
    for (const char* text : {"", "C751C710-8493-11D2-8835-00C04FB1719", "{C751C710-8493-11D2-8835-00C04FB17199",
                             "C751C710-8493-11D2-8835-00C04FB1719G", "C751C710+8493-11D2-8835-00C04FB17199",
                             "{C751C710-8493-11D2-8835-00C04FB17199}}"})
        EXPECT_EQ(parse_guid(text), std::nullopt) << text;
}

class Probe : public IUnknown, public ReferenceCounted {
public:
    explicit Probe(bool& destroyed) : destroyed_(destroyed) {}
    HResult QueryInterface(const Guid& iid, void** out) override
    {
        return answer_interface(iid == IID_IUnknown ? this : nullptr, out);
    }
    uint32_t AddRef() override { return add_reference(); }
    uint32_t Release() override { return release_reference(); }

private:
    ~Probe() override { destroyed_ = true; }
    bool& destroyed_;
};

TEST(ReferenceCounted, TheLastReleaseDestroysAndQueryInterfaceAlwaysWritesItsAnswer)
{
    bool destroyed = false;
    auto* probe = new Probe(destroyed);
    {
        ComRef<IUnknown> held(probe);
        EXPECT_EQ(probe->reference_count(), 2u);
        void* answer = &destroyed;
        EXPECT_EQ(held->QueryInterface(IID_IClassFactory, &answer), E_NOINTERFACE);
        EXPECT_EQ(answer, nullptr);
        ComRef<IUnknown> unknown;
        EXPECT_EQ(held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.receive())), S_OK);
        EXPECT_EQ(probe->reference_count(), 3u);
    }
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

} // namespace
} // namespace qz::platform
