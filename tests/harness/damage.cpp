#include "tests/harness/damage.h"

#include <cstdlib>
#include <random>

namespace qz::test {
namespace {

constexpr size_t every_cut_limit = 4096;

using Bytes = std::vector<uint8_t>;

void put_word(Bytes& bytes, size_t at, uint32_t value, size_t width)
{
    for (size_t i = 0; i < width && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// One random damage of a non-empty input; returns its name.
std::string_view damage_once(Bytes& bytes, std::mt19937& random, const std::vector<std::string>& words)
{
    constexpr uint32_t edge_values[] = {0,          1,          0x7F,       0x80,       0xFF, 0x7FFF, 0x8000, 0xFFFF,
                                        0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 64,   255,    256,    4096};
    auto below = [&](size_t limit) { return limit == 0 ? 0 : random() % limit; };
    switch (random() % 8) {
    case 0:
        for (int i = 1 + random() % 4; i > 0 && !bytes.empty(); --i)
            bytes[below(bytes.size())] ^= static_cast<uint8_t>(1u << (random() % 8));
        return "bit flipped";
    case 1:
        for (int i = 1 + random() % 4; i > 0 && !bytes.empty(); --i)
            bytes[below(bytes.size())] = static_cast<uint8_t>(random());
        return "byte replaced";
    case 2: {
        size_t width = size_t{1} << (random() % 3);
        put_word(bytes, below(bytes.size()), edge_values[random() % std::size(edge_values)], width);
        return "word replaced";
    }
    case 3: {
        size_t at = below(bytes.size() + 1), count = 1 + random() % 300;
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), count, static_cast<uint8_t>(random()));
        return "grown";
    }
    case 4: {
        size_t at = below(bytes.size()), count = std::min(bytes.size() - at, size_t{1} + random() % 32);
        bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + count));
        return "shrunk";
    }
    case 5: {
        if (words.empty())
            return damage_once(bytes, random, words);
        for (int i = 1 + random() % 3; i > 0; --i) {
            const std::string& word = words[random() % words.size()];
            bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(below(bytes.size() + 1)), word.begin(), word.end());
        }
        return "word inserted";
    }
    case 6: {
        size_t at = below(bytes.size()), count = std::min(bytes.size() - at, size_t{1} + random() % 64);
        Bytes piece(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + count));
        for (int i = 1 + random() % 8; i > 0; --i)
            bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), piece.begin(), piece.end());
        return "piece repeated";
    }
    default: {
        size_t size = below(2 * bytes.size() + 16);
        bytes.resize(size);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(random());
        return "garbage";
    }
    }
}

} // namespace

size_t damage_rounds(size_t rounds)
{
    const char* scale = std::getenv("QZ_DAMAGE_SCALE");
    long factor = scale ? std::strtol(scale, nullptr, 10) : 1;
    return rounds * static_cast<size_t>(factor > 0 ? factor : 1);
}

size_t for_each_damage(std::span<const uint8_t> input, const DamageOptions& options,
                       const std::function<void(const std::vector<uint8_t>& damaged, std::string_view what)>& use)
{
    size_t made = 0;
    size_t cuts = std::min(input.size(), every_cut_limit);
    for (size_t i = 0; i < cuts; ++i) {
        size_t length = input.size() <= every_cut_limit ? i : i * input.size() / every_cut_limit;
        use(Bytes(input.begin(), input.begin() + static_cast<ptrdiff_t>(length)), "cut");
        ++made;
    }
    std::mt19937 random(options.seed);
    for (size_t round = damage_rounds(options.rounds); round > 0; --round) {
        Bytes damaged(input.begin(), input.end());
        std::string_view what = damage_once(damaged, random, options.words);
        // Some inputs take more than one blow.
        while (random() % 4 == 0)
            damage_once(damaged, random, options.words);
        use(damaged, what);
        ++made;
    }
    return made;
}

size_t for_each_damage(std::string_view input, const DamageOptions& options,
                       const std::function<void(const std::string& damaged, std::string_view what)>& use)
{
    return for_each_damage(std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size()), options,
                           [&](const std::vector<uint8_t>& damaged, std::string_view what) {
                               use(std::string(damaged.begin(), damaged.end()), what);
                           });
}

} // namespace qz::test
