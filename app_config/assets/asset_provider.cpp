/*
 * Answers lookups in the embedded tables: get finds a file's entry by key and unpacks its Brotli
 * stream, while script_hashes joins the shared hash sources with those recorded for one page.
 */
#include "app_config/assets/asset_provider.h"

#include <brotli/decode.h>

namespace app_config {

std::optional<std::vector<std::uint8_t>> decode_entry(const AssetEntry& entry) {
    std::vector<std::uint8_t> out(entry.decoded_size);
    std::uint8_t empty = 0; // brotli wants a writable pointer even for no output
    // Goes in as the room available and comes back as the bytes produced, so a stream shorter than
    // recorded, which decodes without error, is caught by the size check below.
    std::size_t written = out.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        entry.data.size(), entry.data.data(), &written, out.empty() ? &empty : out.data());
    // A stream with more output than recorded fails here too: the buffer is exactly sized.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || written != out.size()) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetSource::get(std::string_view key) const {
    const AssetEntry* entry = provider_.files.find(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return decode_entry(*entry);
}

std::vector<CspHashSource> EmbeddedAssetSource::script_hashes(std::string_view page_path) const {
    // Null for a page without sources of its own, which then gets the global ones alone.
    const PageHashEntry* own = provider_.page_hashes.find(page_path);
    std::vector<CspHashSource> out;
    out.reserve(provider_.global_hashes.size() + (own ? own->sources.size() : 0));
    out.assign(provider_.global_hashes.begin(), provider_.global_hashes.end());
    if (own != nullptr) {
        out.insert(out.end(), own->sources.begin(), own->sources.end());
    }
    return out;
}

} // namespace app_config
