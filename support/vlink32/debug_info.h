// The debug information of a linked image, gathered from the debug segments of the modules that want it.
#pragma once

#include "support/vlink32/image.h"

namespace qz::vlink32 {

// The contents of the side file "<output>.zds": every module's symbols with their addresses in the image's sections,
// its lines, the image's globals, the types of all modules renumbered into one table, one pool of names and the
// browse references. Call after `build_image`. Empty when no module brings debug information.
platform::Bytes debug_information(const Link& link, const Image& image);

// Writes one stamp, a hash of the image, into the time stamp of the image's file header and into the side file's
// directory header, so that a debugger can tell a side file that another link wrote. The same image gets the same
// stamp, with or without debug information, which may be empty. The side file is written before the image, so an
// image that is the same as before never stands beside a side file older than it.
void stamp_image(Image& image, platform::Bytes& debug_info);

} // namespace qz::vlink32
