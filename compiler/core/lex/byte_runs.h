// Passing over a run of bytes sixteen at a step, without a branch that depends on the run's length. Every source has
// `run_width` readable bytes behind its closing zero, at which all of these stop.
#pragma once

#include <bit>
#include <cstddef>
#include <emmintrin.h>

namespace qz {

constexpr size_t run_width = sizeof(__m128i);

namespace byte_runs {

inline __m128i equal(__m128i bytes, char c)
{
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

// `select` turns the bytes that end the run into 0xFF.
template <class Select>
const char* find(const char* position, Select select)
{
    for (;; position += run_width)
        if (unsigned found = _mm_movemask_epi8(select(_mm_loadu_si128(reinterpret_cast<const __m128i*>(position)))))
            return position + std::countr_zero(found);
}

} // namespace byte_runs

// The first of the `stops`, control character other than a tab, or byte above 0x7F.
template <char... stops>
const char* end_of_plain_run(const char* position)
{
    using byte_runs::equal;
    return byte_runs::find(position, [](__m128i bytes) {
        __m128i unusual = _mm_andnot_si128(equal(bytes, '\t'), _mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')));
        return (unusual | ... | equal(bytes, stops));
    });
}

inline const char* end_of_indentation(const char* position)
{
    using byte_runs::equal;
    return byte_runs::find(position, [](__m128i bytes) { return ~(equal(bytes, ' ') | equal(bytes, '\t')); });
}

} // namespace qz
