#pragma init_seg(lib)
#include "shared_member.h"

static Announced early("library");

const Announced* library_view() { return &Shared<int>::member; }
