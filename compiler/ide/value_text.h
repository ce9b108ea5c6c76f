// The writer of value texts, one for the whole library: every value, symbol and message text that the evaluator
// shows is written through it into a caller's buffer. A text that finds no room asks the writer's overflow hook for
// more (the inspector grows its texts so); when there is none, the evaluation is abandoned with the text written so
// far. Temporary blocks that a text needs while it is written are taken from the writer and freed together once the
// top-level value is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace qz::ide {

struct ValueTextWriter;

// Asked for more room: true when the writer's last byte moved on. The hook may move the whole text (start, cursor and
// last together).
using ValueTextHook = std::function<bool(ValueTextWriter&)>;

struct ValueTextWriter {
    char* start = nullptr;
    char* cursor = nullptr;
    char* last = nullptr; // the byte that keeps the text terminated
    ValueTextHook overflow;
    std::vector<std::unique_ptr<std::byte[]>> allocations;
    int structure_depth = 0; // nested structure values being written
};

extern ValueTextWriter value_text;

// Writes from the start of `buffer`, `size` bytes of room including the terminating zero; the temporary list starts
// empty.
void begin_value_text(ValueTextHook hook, uint32_t size, char* buffer);
// Abandons the evaluation (code 1) when neither the buffer nor the hook gives room.
void value_text_put_char(char c);
void value_text_put(std::string_view text);
// Room that lasts until `free_value_text_allocs`; a failure abandons the evaluation.
void* value_text_alloc(size_t size);
void free_value_text_allocs();

} // namespace qz::ide
