// A minisign key pair made at test time (libsodium), writing public keys and signatures in
// minisign's file formats as base64 of the whole file, the way the updater's settings and
// manifests carry them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

class MinisignSigner {
  public:
    // A fresh Ed25519 key pair with a random key id.
    MinisignSigner();

    // Base64 of the ".pub" file.
    std::string public_key() const;
    // Base64 of a ".minisig" file for the bytes: prehashed ("ED", BLAKE2b-512) or over the
    // bytes themselves ("Ed"), with this trusted comment.
    std::string
    sign(std::string_view bytes, bool prehashed = true,
         const std::string& trusted_comment = "timestamp:1765000000\tfile:update") const;

    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_bytes{};
    std::array<std::uint8_t, 64> secret_bytes{};
};

std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);

} // namespace test_support
