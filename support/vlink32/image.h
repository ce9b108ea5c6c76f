// Turns the resolved modules into a PE32 image.
#pragma once

#include "support/vlink32/link.h"

namespace qz::vlink32 {

struct Image {
    platform::Bytes file;
    uint32_t base = 0;
    std::vector<pe::SectionHeader> sections;
    std::vector<std::string> exported_names;
};

// Gives every kept segment its RVA and applies its fix-ups in place. Throws LinkError, with a line for each symbol that
// is used but not defined.
//
// For the start-up code the linker defines `__image_base`, `__tls_index`, and the bounds `__init_start`, `__init_end`,
// `__exit_start` and `__exit_end` of the tables of start-up and exit functions.
Image build_image(Link& link, const LinkRequest& request);

// The segments and the public symbols with their addresses, as text.
std::string link_map(const Link& link, const Image& image);

} // namespace qz::vlink32
