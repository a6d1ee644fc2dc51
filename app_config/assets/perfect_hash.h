// Perfect-hash lookup by path over tables that live in constant data: SipHash-1-3 with a
// 128-bit output picks a displacement pair, the pair picks the slot. The build-time
// generator and the running program share this code, so the slots that the generator
// chose are the slots that a lookup finds.
#pragma once

#include "support/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_config {

struct SipHash128 {
    std::uint64_t low;  // first output word
    std::uint64_t high; // second output word
};

// SipHash-1-3 with 128-bit output over the bytes as given (no length, no terminator added).
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
    bool operator==(const Displacement&) const = default;
};

// The three numbers that a key contributes to its slot.
struct KeyHash {
    std::uint32_t g;  // selects the displacement pair
    std::uint32_t f1; // multiplied by d1
    std::uint32_t f2; // added
};

KeyHash hash_key_for_table(std::uint64_t hash_key, std::string_view key);

// (d2 + f1 * d1 + f2) in 32 bits with wrap-around, modulo the number of entries.
inline std::size_t displaced_slot(const KeyHash& h, Displacement d, std::size_t entry_count) {
    const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;
    return mixed % entry_count;
}

// The slot a key lands on, or nothing for a table without displacement pairs.
std::optional<std::size_t> slot_for_key(std::uint64_t hash_key,
                                        std::span<const Displacement> displacements,
                                        std::size_t entry_count, std::string_view key);

// A table whose entries carry a `path`; the entries stand in slot order. A lookup hashes
// the key once, reads one pair and one entry, and allocates nothing.
template <class Entry> struct PerfectHashTable {
    std::span<const Displacement> displacements;
    std::span<const Entry> entries;
    std::uint64_t hash_key = 0;

    const Entry* find(std::string_view key) const {
        const auto slot = slot_for_key(hash_key, displacements, entries.size(), key);
        if (!slot || *slot >= entries.size()) {
            return nullptr;
        }
        const Entry& entry = entries[*slot];
        return entry.path == key ? &entry : nullptr;
    }
};

// What the generator chose for a set of keys: the hash key, one pair for every five keys
// (rounded up), and for each key (in the order given) its slot.
struct PerfectHashLayout {
    std::uint64_t hash_key = 0;
    std::vector<Displacement> displacements;
    std::vector<std::size_t> slots;
};

// Tries hash keys drawn from `seed` until every key gets a slot of its own; answers an
// error after `max_hash_keys` keys have failed (duplicate keys always fail). The same
// keys and seed give the same layout.
support::Result<PerfectHashLayout> build_perfect_hash(const std::vector<std::string>& keys,
                                                      std::uint64_t seed,
                                                      unsigned max_hash_keys = 1000);

} // namespace app_config
