// Events as the kernel's threads create, signal and wait for them, each call traced under the OSApi category so that
// the log shows who waited for what.
#pragma once

#include "platform/sync.h"

#include <cstdint>
#include <memory>

namespace qz::dbk {

using EventHandle = std::shared_ptr<platform::Event>;

// A named event is the one that open_named_event finds by that name; `name` may be null.
EventHandle dynCreateEvent(bool manualReset, bool initialState, const char* name);
bool dynSetEvent(const EventHandle& event);
bool dynResetEvent(const EventHandle& event);
// Gives up this holder's share of the event; false for none.
bool dynCloseHandle(EventHandle& event);
// True when the event came within `milliseconds`; false on a time-out, and for no event (traced as a failure).
bool dynWaitForSingleObject(const EventHandle& event, uint32_t milliseconds);

} // namespace qz::dbk
