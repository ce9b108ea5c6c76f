// The two outside libraries that the helper calls: the database engine's uninstall library and the ORB's service
// library. Each is loaded from a known place only and freed again before the call that loaded it returns.
#pragma once

#include <cstdint>

namespace qz::uninstall {

// Calls the database engine's registry clean-up in "KQUNINST.DLL" beside the helper; false when it does not load.
bool RunDatabaseEngineUninstall();

// Removes the ORB's agent and object-activation services that exist, asking first when `ask` is set.
void remove_orb_services(bool ask);

} // namespace qz::uninstall
