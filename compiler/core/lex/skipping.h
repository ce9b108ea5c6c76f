// Passing over text that yields no tokens: blanks, comments, and lines that do not count.
#pragma once

namespace qz {

// After a `/`: skips the comment that it opens, if it does. The line end behind a line comment is left unread.
bool skip_comment();

// These two start behind the opener.
void skip_block_comment();
void skip_line_comment();

// Stops at the end of the line. Returns the next character, as peek_char does.
int skip_blanks_and_comments();

// Stop before the line end, minding comments, literals and splices.
void skip_line_rest();
void skip_directive_rest(); // strict ANSI allows nothing but blanks and comments here

} // namespace qz
