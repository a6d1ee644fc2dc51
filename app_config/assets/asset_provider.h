// The embedded front end: a perfect-hash table of Brotli-compressed files, the
// content-security-policy hash sources of its scripts, and the asset source through which
// the webview host reaches them. Everything but a decompressed answer is constant data.
#pragma once

#include "app_config/assets/perfect_hash.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace app_config {

// One file of the front end's build output.
struct AssetEntry {
    std::string_view path;              // "/" + the path below the output folder; case matters
    std::span<const std::uint8_t> data; // one complete Brotli stream of the file
    std::size_t decoded_size;           // the file's size, so that get() allocates once
};

enum class CspHashKind { script, style };

// A content-security-policy hash source: "'sha256-" + base64 of the digest + "'".
struct CspHashSource {
    CspHashKind kind;
    std::string_view source;
    bool operator==(const CspHashSource&) const = default;
};

struct PageHashEntry {
    std::string_view path;
    std::span<const CspHashSource> sources;
};

using EmbeddedAssetTable = PerfectHashTable<AssetEntry>;
using PageHashTable = PerfectHashTable<PageHashEntry>;
// One source per script file, in the order of the scripts' paths compared without regard
// to letter case.
using ScriptHashSources = std::span<const CspHashSource>;

// The value that start-up builds and hands to the context builder.
struct AssetProvider {
    EmbeddedAssetTable files;
    ScriptHashSources global_hashes; // apply to every page
    PageHashTable page_hashes;       // page path -> sources for that page only
};

// The provider built from the front end when the program was built (generated code).
AssetProvider embedded_asset_provider();

// What the host asks of the embedded front end.
class AssetSource {
  public:
    virtual ~AssetSource() = default;
    // The decompressed bytes of the file stored under exactly this key, or nothing.
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
    // The sources for every page, followed by the page's own.
    virtual std::vector<CspHashSource> script_hashes(std::string_view page_path) const = 0;
};

class EmbeddedAssetSource final : public AssetSource {
  public:
    explicit EmbeddedAssetSource(const AssetProvider& provider) : provider_(provider) {}

    // Decompresses afresh into a new buffer on every call. A stream that fails to decode,
    // or decodes to another size than recorded, answers nothing.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
    std::vector<CspHashSource> script_hashes(std::string_view page_path) const override;

    const AssetProvider& provider() const { return provider_; }

  private:
    AssetProvider provider_;
};

// Decompresses one stored entry; nothing when the stream is damaged.
std::optional<std::vector<std::uint8_t>> decode_entry(const AssetEntry& entry);

} // namespace app_config
