// The product's settings in the registry and the shared components that it releases.
#pragma once

#include <string_view>

namespace qz::uninstall {

// Whether the user may remove the settings: anyone, unless the product was installed by an administrator.
bool CheckInstallAdmin();

// Deletes the current user's settings of the product and releases the shared components that the product used; the
// shared-components key goes with the last of them.
void RemoveProductSettings();

// Gives up the product's use of one shared component; with no user left, the component's folder and key go. False
// when the component is still held: its count or its folder could not be read, or the registry refused the change.
bool ReleaseSharedComponent(std::string_view component);

} // namespace qz::uninstall
