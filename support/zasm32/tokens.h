// The words of one source line, and the cursor with which statements read them.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qz::zasm32 {

// The reason why the source is refused. Whoever knows the line catches it and fills that in.
struct SourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
    uint32_t line = 0;
};

// A view into the source. Its first character tells its kind; a string keeps its quotes.
struct Token {
    std::string_view text;

    bool is_name() const;
    bool is_number() const;
    bool is_string() const { return text.starts_with('\'') || text.starts_with('"'); }
    bool is(std::string_view keyword) const; // in any letter case

    uint64_t number() const;
    std::string string() const; // a doubled quote stands for one
};

// Up to the comment.
std::vector<Token> split_into_tokens(std::string_view line);

class TokenCursor {
public:
    explicit TokenCursor(std::span<const Token> tokens) : rest_(tokens) {}

    // Beyond the end there are empty tokens.
    Token peek(size_t distance = 0) const { return distance < rest_.size() ? rest_[distance] : Token{}; }
    Token next();
    bool at_end() const { return rest_.empty(); }
    std::span<const Token> take_rest();

    bool accept(std::string_view keyword);
    void expect(std::string_view keyword);
    std::string_view expect_name();
    std::string expect_string();
    void expect_end() const;

    SourceError expected(std::string_view what) const;

private:
    std::span<const Token> rest_;
};

} // namespace qz::zasm32
