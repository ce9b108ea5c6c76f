// The ids that the client gives its call-back proxies: an id of a proxy that is gone is used again, and an id that
// holds no proxy finds none, so that a server's stale id cannot reach a deleted object.
#include "debugger/win32src/remote/rproxy.h"

#include <gtest/gtest.h>

namespace qz::dbk::remote {
namespace {

TEST(ProxyObjMap, GivesTheIdOfAGoneProxyToTheNext)
{
    // The map only stores and compares the pointers, so any distinct addresses stand for proxies.
    alignas(8) char storage[3][8];
    auto* a = reinterpret_cast<ProxyObj*>(storage[0]);
    auto* b = reinterpret_cast<ProxyObj*>(storage[1]);
    auto* c = reinterpret_cast<ProxyObj*>(storage[2]);
    ProxyObjMap map;
    uint32_t idA = map.add(a);
    uint32_t idB = map.add(b);
    EXPECT_NE(idA, idB);
    map.remove(a);
    EXPECT_EQ(map.find(idA), nullptr);
    EXPECT_EQ(map.find(idB), b);
    EXPECT_EQ(map.add(c), idA);
    EXPECT_EQ(map.find(idA), c);
    EXPECT_EQ(map.find(4000), nullptr);
    EXPECT_EQ(map.live_count(), 2u);
}

} // namespace
} // namespace qz::dbk::remote
