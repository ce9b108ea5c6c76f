// What the stand-alone preprocessor needs to see of the text between the tokens. The compiler has no observer.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

enum class LineBreak : uint8_t { plain, splice, in_comment, in_literal };

class ScannerObserver {
public:
    virtual void blank_between_tokens(char blank) = 0;
    virtual void layout(char c) = 0; // indentation, the blanks of a directive, the backslash of a splice
    virtual void line_started(LineBreak cause) = 0;

    virtual void comment_opened() = 0;
    virtual void comment_char(char c) = 0; // everything behind the opener but line ends
    virtual void comment_closed() = 0;

    virtual void include_entered() = 0;
    virtual void macro_defined(const NameRecord* name) = 0;
    virtual void macro_undefined(const NameRecord* name) = 0;

    // Pragmas are then not carried out: the rest of the line is scanned as ordinary tokens.
    virtual void pragma_started() = 0;

    // Whether one #include may name several files, with commas between them.
    virtual bool accepts_include_lists() const = 0;

protected:
    ~ScannerObserver() = default;
};

} // namespace qz
