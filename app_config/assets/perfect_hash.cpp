/*
 * Builds and searches a hash table in which each key has its own slot. build_perfect_hash draws
 * hash keys, hashes all paths with hash_key_for_table and lets place_buckets look for one
 * displacement pair per bucket; slot_for_key later repeats the same hash, bucket choice and
 * displaced_slot arithmetic. Builder and lookup must therefore change together, or stored layouts
 * stop matching. Unknown keys get a slot too, so the caller has to compare the stored path, as
 * PerfectHashTable::find does.
 */
#include "app_config/assets/perfect_hash.h"

#include <algorithm>
#include <numeric>

namespace app_config {

namespace {

// b must stay within 1 to 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
        v3 ^= m;
        round(); // one compression round per word: the "1" of 1-3
        v0 ^= m;
    }

    std::uint64_t finish_word() {
        for (int i = 0; i < 3; ++i) { // three finalization rounds per output word
            round();
        }
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

// Builds the word from p[7] down, so p[0] ends up lowest on a host of either byte order: bytes 01
// 02 followed by six zeros give 0x0201. Eight readable bytes are required.
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t m = 0;
    for (int i = 7; i >= 0; --i) {
        m = (m << 8) | p[i];
    }
    return m;
}

// Advances state on every call, so the sequence of results depends on the seed alone and a build
// can be repeated.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Places every key of every bucket; answers false when some bucket finds no pair.
bool place_buckets(const std::vector<KeyHash>& hashes, std::size_t pair_count,
                   std::vector<Displacement>& displacements, std::vector<std::size_t>& slots) {
    const std::size_t n = hashes.size();
    std::vector<std::vector<std::size_t>> buckets(pair_count);
    // The bucket number must be computed exactly as slot_for_key picks its pair, by g modulo the
    // number of pairs.
    for (std::size_t i = 0; i < n; ++i) {
        buckets[hashes[i].g % pair_count].push_back(i);
    }
    std::vector<std::size_t> order(pair_count);
    std::iota(order.begin(), order.end(), 0);
    // The fullest buckets go first, while most slots are still free.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    displacements.assign(pair_count, Displacement{0, 0});
    slots.assign(n, 0);
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> trial;
    for (const std::size_t b : order) {
        const auto& members = buckets[b];
        if (members.empty()) {
            continue;
        }
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                trial.clear();
                bool fits = true;
                for (const std::size_t key : members) {
                    // With n = 7, f1 = 3, f2 = 5 and the pair {2, 1}, the slot is (1 + 3 * 2 + 5)
                    // % 7 = 5.
                    const std::size_t s = displaced_slot(hashes[key], {d1, d2}, n);
                    // taken holds only the slots of earlier buckets, so a clash between two keys
                    // of this bucket has to be looked for in trial.
                    if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) {
                        fits = false;
                        break;
                    }
                    trial.push_back(s);
                }
                if (!fits) {
                    continue;
                }
                // Slots are claimed only once the whole bucket fits, so a rejected pair leaves
                // nothing to undo.
                for (std::size_t k = 0; k < members.size(); ++k) {
                    taken[trial[k]] = true;
                    slots[members[k]] = trial[k];
                }
                displacements[b] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) {
            return false;
        }
    }
    return true;
}

} // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    s.v1 ^= 0xee; // the 128-bit variant

    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t len = bytes.size();
    // For 13 bytes, whole is 8: one full word, then five bytes go into the last word below the
    // length byte 0x0D.
    const std::size_t whole = len - (len % 8);
    for (std::size_t i = 0; i < whole; i += 8) {
        s.compress(load_le64(data + i));
    }
    // The last word carries the remaining bytes and the length modulo 256 in its top byte.
    std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
    for (std::size_t i = 0; i < len % 8; ++i) {
        last |= static_cast<std::uint64_t>(data[whole + i]) << (8 * i);
    }
    s.compress(last);

    s.v2 ^= 0xee;
    // Both words come from one running state, so low has to be taken before high.
    const std::uint64_t low = s.finish_word();
    s.v1 ^= 0xdd;
    const std::uint64_t high = s.finish_word();
    return {low, high};
}

KeyHash hash_key_for_table(std::uint64_t hash_key, std::string_view key) {
    // g and f1 are the two halves of the first word and f2 is the lower half of the second;
    // another split would invalidate layouts already built.
    const SipHash128 h = siphash13_128(0, hash_key, key);
    return {static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
            static_cast<std::uint32_t>(h.high)};
}

std::optional<std::size_t> slot_for_key(std::uint64_t hash_key,
                                        std::span<const Displacement> displacements,
                                        std::size_t entry_count, std::string_view key) {
    // Both sizes are divisors below, so zero must be turned away first.
    if (displacements.empty() || entry_count == 0) {
        return std::nullopt;
    }
    const KeyHash h = hash_key_for_table(hash_key, key);
    return displaced_slot(h, displacements[h.g % displacements.size()], entry_count);
}

support::Result<PerfectHashLayout> build_perfect_hash(const std::vector<std::string>& keys,
                                                      std::uint64_t seed, unsigned max_hash_keys) {
    PerfectHashLayout layout;
    if (keys.empty()) {
        return layout;
    }
    // Rounds up: 5 keys give 1 pair, 6 keys give 2.
    const std::size_t pair_count = (keys.size() + 4) / 5;
    std::uint64_t state = seed;
    std::vector<KeyHash> hashes(keys.size());
    for (unsigned attempt = 0; attempt < max_hash_keys; ++attempt) {
        layout.hash_key = splitmix64(state);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            hashes[i] = hash_key_for_table(layout.hash_key, keys[i]);
        }
        // A failed attempt leaves both vectors partly filled; place_buckets resets them when the
        // next hash key is tried.
        if (place_buckets(hashes, pair_count, layout.displacements, layout.slots)) {
            return layout;
        }
    }
    return support::make_error("no hash key of " + std::to_string(max_hash_keys) +
                               " tried gives each of the " + std::to_string(keys.size()) +
                               " paths a slot of its own");
}

} // namespace app_config
