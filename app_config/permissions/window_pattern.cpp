/*
 * Compiles a glob into a list of pieces in one pass from left to right, then matches by consuming
 * the text piece by piece. Adjacent literal bytes share one piece, so they are compared as a run.
 * Only a star leaves a choice of how much to consume, and matching recurses there to try the
 * possible lengths.
 */
#include "app_config/permissions/window_pattern.h"

namespace app_config {

support::Result<WindowPattern> WindowPattern::compile(std::string_view text) {
    WindowPattern pattern;
    pattern.text_ = std::string(text);
    // Escaped bytes join the run too: `a\*b` becomes a single literal piece of three bytes.
    auto literal = [&](char byte) {
        if (pattern.pieces_.empty() || pattern.pieces_.back().kind != Piece::Kind::Literal)
            pattern.pieces_.push_back(Piece{Piece::Kind::Literal, {}, {}, false});
        pattern.pieces_.back().bytes.push_back(byte);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (++i == text.size())
                return support::make_error("window pattern \"" + pattern.text_ +
                                           "\" ends in an escape");
            literal(text[i]);
        } else if (c == '?') {
            pattern.pieces_.push_back(Piece{Piece::Kind::AnyByte, {}, {}, false});
        } else if (c == '*') {
            // Runs of stars are one star.
            if (pattern.pieces_.empty() || pattern.pieces_.back().kind != Piece::Kind::AnyRun)
                pattern.pieces_.push_back(Piece{Piece::Kind::AnyRun, {}, {}, false});
        } else if (c == '[') {
            Piece set{Piece::Kind::Set, {}, {}, false};
            std::size_t j = i + 1;
            if (j < text.size() && (text[j] == '!' || text[j] == '^')) {
                set.negated = true;
                ++j;
            }
            bool closed = false;
            // `first` is true only for the byte after `[` or its negation sign, so `[]a]` holds
            // `]` and `a`, while `[]` alone never closes and is an error.
            for (bool first = true; j < text.size(); first = false) {
                char member = text[j];
                if (member == ']' && !first) {
                    closed = true;
                    break;
                }
                if (member == '\\' && j + 1 < text.size())
                    member = text[++j];
                // A dash makes a range only with a byte other than `]` after it; `[a-]` therefore
                // holds `a` and `-` as single bytes.
                if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
                    char last = text[j + 2];
                    if (last == '\\' && j + 3 < text.size()) {
                        last = text[j + 3];
                        // The step of three below covers first byte, dash and last byte; an
                        // escaped last byte takes one more.
                        ++j;
                    }
                    set.ranges.push_back(member);
                    set.ranges.push_back(last);
                    j += 3;
                } else {
                    set.bytes.push_back(member);
                    ++j;
                }
            }
            if (!closed)
                return support::make_error("window pattern \"" + pattern.text_ +
                                           "\" has an unclosed [");
            pattern.pieces_.push_back(std::move(set));
            // Leaves i on the closing `]`, which the outer loop's increment then passes.
            i = j;
        } else {
            literal(c);
        }
    }
    return pattern;
}

// Bytes are compared as unsigned because char may be signed, which would put values from 0x80 up
// below ASCII. Negation is applied last, over single bytes and ranges together.
bool WindowPattern::in_set(const Piece& set, unsigned char byte) {
    bool found = set.bytes.find(static_cast<char>(byte)) != std::string::npos;
    for (std::size_t r = 0; !found && r + 1 < set.ranges.size(); r += 2)
        found = static_cast<unsigned char>(set.ranges[r]) <= byte &&
                byte <= static_cast<unsigned char>(set.ranges[r + 1]);
    return found != set.negated;
}

bool WindowPattern::matches(std::string_view text) const {
    return matches_from(0, text);
}

bool WindowPattern::matches_from(std::size_t piece, std::string_view rest) const {
    for (; piece < pieces_.size(); ++piece) {
        const Piece& p = pieces_[piece];
        switch (p.kind) {
        case Piece::Kind::Literal:
            // substr shortens itself to what is left, so a text that is too short compares
            // unequal, and the prefix is removed only once it is known to be there.
            if (rest.substr(0, p.bytes.size()) != p.bytes)
                return false;
            rest.remove_prefix(p.bytes.size());
            break;
        case Piece::Kind::AnyByte:
            if (rest.empty())
                return false;
            rest.remove_prefix(1);
            break;
        case Piece::Kind::Set:
            if (rest.empty() || !in_set(p, static_cast<unsigned char>(rest.front())))
                return false;
            rest.remove_prefix(1);
            break;
        case Piece::Kind::AnyRun:
            if (piece + 1 == pieces_.size())
                return true;
            // Each call gets its own view of the rest, so a failed attempt leaves nothing to undo.
            // For `*n` against `main`, skips 0 to 2 fail and skip 3 leaves `n`, which matches. The
            // recursive call handles all later pieces, so the loop above does not resume after
            // this.
            for (std::size_t skip = 0; skip <= rest.size(); ++skip)
                if (matches_from(piece + 1, rest.substr(skip)))
                    return true;
            return false;
        }
    }
    // Bytes left over mean no match: `main` against `main2` ends here with `2`. An empty pattern
    // matches only an empty text.
    return rest.empty();
}

} // namespace app_config
