// The debug information of a linked image, gathered from the debug segments of the modules that want it.
#pragma once

#include "support/vlink32/image.h"

namespace qz::vlink32 {

// The contents of the side file "<output>.zds": every module's symbols with their addresses in the image's sections,
// its lines, the image's globals, the types of all modules renumbered into one table, one pool of names and the
// browse references. Call after `build_image`. Empty when no module brings debug information.
platform::Bytes debug_information(const Link& link, const Image& image);

} // namespace qz::vlink32
