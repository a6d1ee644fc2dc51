// A shell-style glob pattern, compiled once and matched against a whole text (a window or
// webview label, a page address). Bytewise and case-sensitive: `*` matches any run of bytes
// (the empty one and "/" included), `?` exactly one byte, `[...]` one byte of a set or range
// (negated by a leading `!` or `^`; a `]` first in the set is itself), `\` makes the next
// byte literal. An unclosed `[` or a trailing `\` does not compile.
#pragma once

#include "support/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace app_config {

class WindowPattern {
  public:
    static support::Result<WindowPattern> compile(std::string_view text);

    // True only when the pattern covers the whole of `text`, not a part or a beginning.
    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

    bool operator==(const WindowPattern& other) const { return text_ == other.text_; }

  private:
    struct Piece {
        enum class Kind : unsigned char { Literal, AnyByte, AnyRun, Set } kind;
        std::string bytes;    // the literal run, or the set's single bytes
        std::string ranges;   // the set's ranges as pairs of bytes, first and last
        bool negated = false; // a set that matches what it does not hold
    };
    bool matches_from(std::size_t piece, std::string_view rest) const;
    static bool in_set(const Piece& set, unsigned char byte);

    std::string text_;
    std::vector<Piece> pieces_;
};

} // namespace app_config
