#include "dispatch/args_text.h"

#include "support/base64.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace norvane_lib {

namespace {

// Deeper nesting is refused: no argument nests like that, and copying such a value would
// recurse once per level.
constexpr std::size_t kMaxDepth = 128;
constexpr const char* kTooDeepText = "recursion limit exceeded";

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

// The key of the top-level member whose value holds byte `at` of an object's text, or
// nothing (the fault lies elsewhere, or the text is no object). Strings are skipped whole, so
// a brace or a colon inside one counts for nothing.
std::string top_level_key_at(std::string_view text, std::size_t at) {
    int depth = 0;
    std::string key;
    std::size_t last_string = std::string_view::npos, last_string_end = 0;
    for (std::size_t i = 0; i < text.size() && i < at; ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = i;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            if (i >= at)
                break; // the fault lies inside this string: a key or a value of the member
            last_string = start;
            last_string_end = i;
        } else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        else if (c == ':' && depth == 1 && last_string != std::string_view::npos)
            key = std::string(text.substr(last_string + 1, last_string_end - last_string - 1));
        else if (c == ',' && depth == 1)
            key.clear();
    }
    return key;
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
    } catch (const nlohmann::json::parse_error& e) {
        args.shape = TextArgs::Shape::invalid;
        args.error = reader_message(e);
        // The reader counts the byte it stopped at from 1.
        args.error_key = top_level_key_at(text, e.byte > 0 ? e.byte - 1 : 0);
    } catch (const nlohmann::json::exception& e) {
        args.shape = TextArgs::Shape::invalid;
        args.error = reader_message(e);
    } catch (const TooDeep&) {
        args.shape = TextArgs::Shape::invalid;
        args.error = kTooDeepText;
    }
    return args;
}

// Reads the base64 of a marked byte string up to its closing quote into entry; answers the
// position after the quote, or null when the string holds anything else (an escape, a
// character outside the alphabet), which the general reader then takes.
const char* read_base64_bytes(const char* p, const char* end, TextArgs::Entry& entry) {
    const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
    if (quote == nullptr)
        return nullptr;
    const char* close = static_cast<const char*>(quote);
    ByteArray bytes;
    if (!support::decode_base64(std::string_view(p, static_cast<std::size_t>(close - p)), bytes))
        return nullptr;
    entry.bytes = std::move(bytes);
    return close + 1;
}

// The byte arrays that came after a call's text, taken in order.
struct Attached {
    ByteArray* bytes = nullptr;
    std::size_t size = 0; // of all of them, as they came
    std::size_t at = 0;   // where the next one begins

    bool used_up() const { return at == size; }
};

// `p` after the raw marker: the length, the closing quote; takes that many attached bytes.
const char* read_raw_bytes(const char* p, const char* end, Attached& attached,
                           TextArgs::Entry& entry) {
    if (attached.bytes == nullptr)
        return nullptr;
    std::size_t length = 0;
    const char* digits = p;
    for (; p < end && *p >= '0' && *p <= '9' && p - digits < 12; ++p)
        length = length * 10 + static_cast<std::size_t>(*p - '0');
    if (p == digits || p >= end || *p != '"' || length > attached.size - attached.at)
        return nullptr;
    ByteArray& all = *attached.bytes;
    if (length == 0) {
        entry.bytes = ByteArray();
    } else if (length == attached.size) {
        entry.bytes = std::move(all); // the one array of the call: no copy
    } else {
        const auto from = all.begin() + static_cast<std::ptrdiff_t>(attached.at);
        entry.bytes = ByteArray(from, from + static_cast<std::ptrdiff_t>(length));
    }
    attached.at += length;
    return p + 1;
}

// The one-pass reader; false when the text is not of the common shape.
bool read_fast(std::string_view text, TextArgs& args, Attached& attached) {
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
        } else if (p < end && *p == '"' &&
                   std::string_view(p + 1, static_cast<std::size_t>(end - p - 1))
                           .rfind(kBytesMarker, 0) == 0) {
            value_end = read_base64_bytes(p + 1 + kBytesMarker.size(), end, entry);
        } else if (p < end && *p == '"' &&
                   std::string_view(p + 1, static_cast<std::size_t>(end - p - 1))
                           .rfind(kRawBytesMarker, 0) == 0) {
            value_end = read_raw_bytes(p + 1 + kRawBytesMarker.size(), end, attached, entry);
            if (!value_end && attached.bytes != nullptr)
                return false;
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

#if defined(__x86_64__)
// Shuffle masks that gather the bytes of the lanes set in an 8-bit mask to the front.
struct GatherTable {
    alignas(16) std::uint8_t low[256][16];  // lanes 0..7
    alignas(16) std::uint8_t high[256][16]; // lanes 8..15
    constexpr GatherTable() : low{}, high{} {
        for (int mask = 0; mask < 256; ++mask) {
            int n = 0;
            for (int bit = 0; bit < 8; ++bit) {
                if (mask & (1 << bit)) {
                    low[mask][n] = static_cast<std::uint8_t>(bit);
                    high[mask][n] = static_cast<std::uint8_t>(bit + 8);
                    ++n;
                }
            }
            for (; n < 16; ++n)
                low[mask][n] = high[mask][n] = 0x80;
        }
    }
};
constexpr GatherTable kGather;

// Reads the numbers that end in the 32-character blocks from block on, as long as a block
// holds only digits and commas; at least four characters of the run lie before block.
// Every lane is read as the possible end of a number: its value is made from the three
// characters before it, and the lanes that hold a comma are gathered into the output.
// Sets start after the last comma read, and bad when a number did not fit (empty, more
// than three digits, a leading zero, above 255).
__attribute__((target("avx2,popcnt"))) void read_byte_blocks(const char* block, const char* end,
                                                             std::uint8_t*& o, const char*& start,
                                                             bool& bad) {
    const __m256i zero_char = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i two = _mm256_set1_epi8(2);
    const __m256i comma = _mm256_set1_epi8(',');
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i tens = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0));
    const __m256i hundreds = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 100, static_cast<char>(200), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
// Lambdas would not take the function's target: these are macros, undefined below.
#define NORVANE_DIGITS_AT(p)                                                                       \
    _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero_char)
#define NORVANE_IS_DIGIT(d) _mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d)
#define NORVANE_GATHER(values, mask, table)                                                        \
    do {                                                                                           \
        __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>((table)[mask]));           \
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(values, order));          \
        o += __builtin_popcount(mask);                                                             \
    } while (false)
    __m256i wrong_lanes = zero;
    while (end - block > 32) {
        const __m256i d0 = NORVANE_DIGITS_AT(block);
        const __m256i commas = _mm256_cmpeq_epi8(_mm256_add_epi8(d0, zero_char), comma);
        if (_mm256_movemask_epi8(_mm256_or_si256(commas, NORVANE_IS_DIGIT(d0))) != -1)
            break; // the closing bracket or something unusual: the caller's loop goes on
        // Digits 1, 2, 3 and 4 places before each lane.
        const __m256i d1 = NORVANE_DIGITS_AT(block - 1), d2 = NORVANE_DIGITS_AT(block - 2),
                      d3 = NORVANE_DIGITS_AT(block - 3), d4 = NORVANE_DIGITS_AT(block - 4);
        const __m256i one_digit = NORVANE_IS_DIGIT(d1);
        const __m256i two_digits = _mm256_and_si256(one_digit, NORVANE_IS_DIGIT(d2));
        const __m256i three_digits = _mm256_and_si256(two_digits, NORVANE_IS_DIGIT(d3));
        const __m256i four_digits = _mm256_and_si256(three_digits, NORVANE_IS_DIGIT(d4));
        const __m256i ten = _mm256_and_si256(d2, two_digits);
        const __m256i hundred = _mm256_and_si256(d3, three_digits);
        const __m256i below_hundred =
            _mm256_add_epi8(_mm256_and_si256(d1, one_digit), _mm256_shuffle_epi8(tens, ten));
        const __m256i with_hundreds =
            _mm256_and_si256(_mm256_shuffle_epi8(hundreds, hundred), three_digits);
        const __m256i value = _mm256_adds_epu8(below_hundred, with_hundreds);
        const __m256i above_255 = _mm256_xor_si256(
            _mm256_cmpeq_epi8(value, _mm256_add_epi8(below_hundred, with_hundreds)), ones);
        const __m256i hundred_above_2 = _mm256_andnot_si256(
            _mm256_cmpeq_epi8(_mm256_min_epu8(hundred, two), hundred), three_digits);
        const __m256i leading_zero = _mm256_or_si256(
            _mm256_andnot_si256(three_digits,
                                _mm256_and_si256(two_digits, _mm256_cmpeq_epi8(d2, zero))),
            _mm256_and_si256(three_digits, _mm256_cmpeq_epi8(d3, zero)));
        const __m256i wrong = _mm256_or_si256(
            _mm256_or_si256(_mm256_xor_si256(one_digit, ones), four_digits),
            _mm256_or_si256(_mm256_or_si256(above_255, hundred_above_2), leading_zero));
        wrong_lanes = _mm256_or_si256(wrong_lanes, _mm256_and_si256(wrong, commas));

        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(commas));
        const __m128i low_values = _mm256_castsi256_si128(value);
        const __m128i high_values = _mm256_extracti128_si256(value, 1);
        NORVANE_GATHER(low_values, mask & 0xFF, kGather.low);
        NORVANE_GATHER(low_values, (mask >> 8) & 0xFF, kGather.high);
        NORVANE_GATHER(high_values, (mask >> 16) & 0xFF, kGather.low);
        NORVANE_GATHER(high_values, mask >> 24, kGather.high);
        if (mask != 0)
            start = block + (31 - __builtin_clz(mask)) + 1;
        block += 32;
    }
    bad |= !_mm256_testz_si256(wrong_lanes, wrong_lanes);
#undef NORVANE_DIGITS_AT
#undef NORVANE_IS_DIGIT
#undef NORVANE_GATHER
}
#endif

// Reads one number "d" of the run at p and the character after it into out; answers the
// position after that character, the run's end (after ']') through done, or null.
const char* read_one_byte(const char* p, const char* end, std::uint8_t*& o, bool& done) {
    const char* q = p;
    unsigned v = 0;
    while (q < end && *q >= '0' && *q <= '9' && q - p < 4)
        v = v * 10 + static_cast<unsigned>(*q++ - '0');
    std::size_t length = static_cast<std::size_t>(q - p);
    if (length == 0 || length > 3 || v > 255 || (length > 1 && *p == '0') || q >= end)
        return nullptr;
    *o++ = static_cast<std::uint8_t>(v);
    if (*q == ',')
        return q + 1;
    done = *q == ']';
    return done ? q + 1 : nullptr;
}

} // namespace

const char* read_byte_run(const char* s, const char* end, ByteArray& out) {
    if (s < end && *s == ']') {
        out.clear();
        return s + 1;
    }
    // Each byte needs at least two characters ("7,"), so this bounds the count; the block
    // reader writes 8 bytes at a time and may run 8 past the last byte.
    out.resize(static_cast<std::size_t>(end - s) / 2 + 1 + 16);
    std::uint8_t* o = out.data();
    bool done = false;
    auto finish = [&](const char* after) {
        out.resize(static_cast<std::size_t>(o - out.data()));
        return after;
    };
    // The first numbers one by one, until four characters of the run lie behind.
    const char* p = s;
    while (p < s + 4) {
        p = read_one_byte(p, end, o, done);
        if (p == nullptr || done)
            return p == nullptr ? nullptr : finish(p);
    }
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        bool bad = false;
        read_byte_blocks(p, end, o, p, bad);
        if (bad)
            return nullptr;
    }
#endif
    while (true) {
        p = read_one_byte(p, end, o, done);
        if (p == nullptr || done)
            return p == nullptr ? nullptr : finish(p);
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
    Attached none;
    if (read_fast(text, args, none)) {
        args.fast = true;
        return args;
    }
    return read_with_general_reader(text);
}

TextArgs read_args_text(std::string_view text, ByteArray& attached) {
    if (attached.empty())
        return read_args_text(text);
    TextArgs args;
    Attached taken{&attached, attached.size(), 0};
    if (read_fast(text, args, taken) && taken.used_up()) {
        args.fast = true;
        return args;
    }
    TextArgs refused;
    refused.shape = TextArgs::Shape::invalid;
    refused.error = "the byte arrays after the arguments (" + std::to_string(taken.size) +
                    " bytes) do not match the arguments' raw byte markers";
    return refused;
}

} // namespace norvane_lib
