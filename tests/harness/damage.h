// Damaged copies of a good input, for tests that check what a reader makes of every kind of damage.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::test {

// The rounds of random damage that a test runs: its own count, times QZ_DAMAGE_SCALE when that is set (a whole
// number, for a longer run by hand).
size_t damage_rounds(size_t rounds);

struct DamageOptions {
    size_t rounds = 1000;                // random damages, before scaling
    uint32_t seed = 1;                   // the same seed gives the same damages
    std::vector<std::string> words = {}; // tokens of the input's own language, to put in at random places
};

// Calls `use` with every cut of the input (at every length up to 4096 bytes, else at 4096 places spread over it),
// then with random damages: flipped bytes, words replaced by edge values, grown and shrunk middles, inserted words,
// repeated pieces and plain garbage. `what` names the damage. Returns how many damaged inputs it made.
size_t for_each_damage(std::span<const uint8_t> input, const DamageOptions& options,
                       const std::function<void(const std::vector<uint8_t>& damaged, std::string_view what)>& use);
size_t for_each_damage(std::string_view input, const DamageOptions& options,
                       const std::function<void(const std::string& damaged, std::string_view what)>& use);

} // namespace qz::test
