// What the two halves of the debugging port share: the debugger's view of a thread's registers and of this machine's
// memory, in the records of the debugging calls, and a request and its answer on the port.
#pragma once

#include "support/win32/debug_server.h"

#include <span>

namespace qz::win32 {

// The registers of a thread as the debugging calls' context record, and a change of them, in which only the groups
// that the record's flags name change.
debugging::CONTEXT context_of(const Thread& thread);
void set_context(Thread& thread, const debugging::CONTEXT& context);

// As on Windows, a page that can be read can be written by the debugger, whatever its protection. The count written.
uint32_t write_as_debugger(AddressSpace& memory, Address address, std::span<const uint8_t> bytes);

// The descriptor of a flat segment, and what the memory query answers for an address.
debugging::LDT_ENTRY descriptor_of(Address base, uint32_t limit, bool is_code);
debugging::MEMORY_BASIC_INFORMATION query(const AddressSpace& memory, Address address);

struct Request {
    debug_port::Header header;
    std::span<const uint8_t> body;
};

// Answers the debugger's request: the error word, then the answer's bytes. False when the debugger went away.
bool reply(int socket, uint32_t error, std::span<const uint8_t> answer = {});

} // namespace qz::win32
