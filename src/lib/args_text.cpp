#include "lib/args_text.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvane_lib {

namespace {

// Deeper nesting is refused: no argument nests like that, and copying such a value would
// recurse once per level.
constexpr std::size_t kMaxDepth = 128;
constexpr const char* kTooDeepText = "recursion limit exceeded";

// Value of a number of 1 to 3 ASCII digits held in the low bytes of word (digits already
// turned into 0..9); 0 for any other length, which the caller rejects.
inline unsigned small_number(std::uint32_t digits, std::size_t length, bool& bad) {
    static constexpr unsigned m0[4] = {0, 1, 10, 100}, m1[4] = {0, 0, 1, 10}, m2[4] = {0, 0, 0, 1};
    std::size_t l = length < 4 ? length : 0;
    unsigned b0 = digits & 0xF, b1 = (digits >> 8) & 0xF, b2 = (digits >> 16) & 0xF;
    unsigned v = b0 * m0[l] + b1 * m1[l] + b2 * m2[l];
    bad |= (l == 0) | (v > 255) | ((l > 1) & (b0 == 0));
    return v;
}

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skip_ws(const char* p, const char* end) {
    while (p < end && is_ws(*p))
        ++p;
    return p;
}

// The end of the string that starts at p (on its quote), or null.
const char* skip_string(const char* p, const char* end) {
    for (++p; p < end; ++p) {
        if (*p == '\\')
            ++p;
        else if (*p == '"')
            return p + 1;
    }
    return nullptr;
}

// The end of the value that starts at p. Only finds the extent; the caller has the general
// reader check the text, so a malformed value is never taken.
const char* skip_value(const char* p, const char* end) {
    if (p >= end)
        return nullptr;
    if (*p == '"')
        return skip_string(p, end);
    if (*p == '[' || *p == '{') {
        std::size_t depth = 0;
        while (p < end) {
            char c = *p;
            if (c == '"') {
                p = skip_string(p, end);
                if (!p)
                    return nullptr;
                continue;
            }
            if (c == '[' || c == '{') {
                if (++depth > kMaxDepth)
                    return nullptr;
            } else if (c == ']' || c == '}') {
                if (--depth == 0)
                    return p + 1;
            }
            ++p;
        }
        return nullptr;
    }
    while (p < end && *p != ',' && *p != '}' && *p != ']' && !is_ws(*p))
        ++p;
    return p;
}

std::string reader_message(const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." without the bracketed id.
    std::string text = e.what();
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("] ");
        if (close != std::string::npos)
            text.erase(0, close + 2);
    }
    return text;
}

TextArgs read_with_general_reader(std::string_view text) {
    struct TooDeep {};
    // depth counts the containers around the one that starts, as the one-pass reader does.
    auto limit_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        bool starts = event == nlohmann::json::parse_event_t::object_start ||
                      event == nlohmann::json::parse_event_t::array_start;
        if (starts && depth > static_cast<int>(kMaxDepth))
            throw TooDeep{};
        return true;
    };
    TextArgs args;
    try {
        auto value = nlohmann::json::parse(text, limit_depth);
        if (!value.is_object()) {
            args.shape = TextArgs::Shape::not_object;
            return args;
        }
        for (auto& [key, item] : value.items())
            args.entries[key].value = std::move(item);
    } catch (const nlohmann::json::exception& e) {
        args.shape = TextArgs::Shape::invalid;
        args.error = reader_message(e);
    } catch (const TooDeep&) {
        args.shape = TextArgs::Shape::invalid;
        args.error = kTooDeepText;
    }
    return args;
}

// The one-pass reader; false when the text is not of the common shape.
bool read_fast(std::string_view text, TextArgs& args) {
    const char* p = text.data();
    const char* end = p + text.size();
    p = skip_ws(p, end);
    if (p >= end || *p != '{')
        return false;
    p = skip_ws(p + 1, end);
    if (p < end && *p == '}')
        return skip_ws(p + 1, end) == end;

    for (;;) {
        if (p >= end || *p != '"')
            return false;
        const char* key_end = skip_string(p, end);
        if (!key_end)
            return false;
        std::string key;
        bool plain = true;
        for (const char* k = p + 1; k < key_end - 1; ++k) {
            auto c = static_cast<unsigned char>(*k);
            if (c == '\\' || c < 0x20 || c >= 0x80) {
                plain = false;
                break;
            }
        }
        if (plain) {
            key.assign(p + 1, key_end - 1);
        } else {
            std::string_view token(p, static_cast<std::size_t>(key_end - p));
            if (token.find('\0') != std::string_view::npos)
                return false;
            auto parsed = nlohmann::json::parse(token, nullptr, false);
            if (!parsed.is_string())
                return false;
            key = parsed.get<std::string>();
        }

        p = skip_ws(key_end, end);
        if (p >= end || *p != ':')
            return false;
        p = skip_ws(p + 1, end);

        TextArgs::Entry entry;
        const char* value_end = nullptr;
        if (p < end && *p == '[') {
            ByteArray bytes;
            value_end = read_byte_run(p + 1, end, bytes);
            if (value_end)
                entry.bytes = std::move(bytes);
        }
        if (!value_end) {
            value_end = skip_value(p, end);
            // The general reader stops at a NUL byte as if the text ended there; such a
            // text is left to it whole, where the NUL is an error.
            if (!value_end || std::memchr(p, '\0', static_cast<std::size_t>(value_end - p)))
                return false;
            entry.value = nlohmann::json::parse(std::string_view(p, value_end - p), nullptr, false);
            if (entry.value.is_discarded())
                return false;
        }
        args.entries.insert_or_assign(std::move(key), std::move(entry));

        p = skip_ws(value_end, end);
        if (p < end && *p == ',') {
            p = skip_ws(p + 1, end);
            continue;
        }
        if (p < end && *p == '}')
            return skip_ws(p + 1, end) == end;
        return false;
    }
}

} // namespace

const char* read_byte_run(const char* s, const char* end, ByteArray& out) {
    if (s < end && *s == ']') {
        out.clear();
        return s + 1;
    }
    // Each byte needs at least two characters ("7,"), so this bounds the count.
    out.resize(static_cast<std::size_t>(end - s) / 2 + 1);
    std::uint8_t* o = out.data();
    const char* start = s; // first character of the number being read
    bool bad = false;

#if defined(__SSE2__)
    // 64 characters at a time: when they are all digits and commas, each comma ends one
    // number, and the numbers are read without a branch that depends on their length.
    const char* block = s;
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i bias = _mm_set1_epi8(static_cast<char>(-128));
    const __m128i below_zero = _mm_set1_epi8(static_cast<char>('0' - 128));
    const __m128i above_nine = _mm_set1_epi8(static_cast<char>('9' - 128 + 1));
    while (end - block >= 64 + 4) {
        std::uint64_t commas = 0, known = 0;
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
            __m128i is_comma = _mm_cmpeq_epi8(v, comma);
            __m128i shifted = _mm_add_epi8(v, bias);
            __m128i is_digit = _mm_andnot_si128(_mm_cmplt_epi8(shifted, below_zero),
                                                _mm_cmplt_epi8(shifted, above_nine));
            commas |= std::uint64_t(std::uint16_t(_mm_movemask_epi8(is_comma))) << (16 * k);
            known |=
                std::uint64_t(std::uint16_t(_mm_movemask_epi8(_mm_or_si128(is_comma, is_digit))))
                << (16 * k);
        }
        if (known != ~std::uint64_t(0))
            break; // the closing bracket or something unusual: the loop below finishes
        while (commas) {
            const char* comma_at = block + __builtin_ctzll(commas);
            commas &= commas - 1;
            std::uint32_t word;
            std::memcpy(&word, start, 4);
            *o++ = static_cast<std::uint8_t>(
                small_number(word ^ 0x30303030u, static_cast<std::size_t>(comma_at - start), bad));
            start = comma_at + 1;
        }
        block += 64;
    }
    if (bad)
        return nullptr;
#endif

    for (const char* p = start;;) {
        const char* q = p;
        unsigned v = 0;
        while (q < end && *q >= '0' && *q <= '9' && q - p < 4)
            v = v * 10 + static_cast<unsigned>(*q++ - '0');
        std::size_t length = static_cast<std::size_t>(q - p);
        if (length == 0 || length > 3 || v > 255 || (length > 1 && *p == '0') || q >= end)
            return nullptr;
        *o++ = static_cast<std::uint8_t>(v);
        if (*q == ',') {
            p = q + 1;
            continue;
        }
        if (*q == ']') {
            out.resize(static_cast<std::size_t>(o - out.data()));
            return q + 1;
        }
        return nullptr;
    }
}

nlohmann::json TextArgs::to_json() const {
    if (shape != Shape::object)
        return nullptr;
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, entry] : entries)
        object[key] = entry.bytes ? nlohmann::json(*entry.bytes) : entry.value;
    return object;
}

TextArgs read_args_text(std::string_view text) {
    TextArgs args;
    if (read_fast(text, args)) {
        args.fast = true;
        return args;
    }
    return read_with_general_reader(text);
}

} // namespace norvane_lib
