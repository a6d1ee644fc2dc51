// minisign public keys and signatures, and the check of a file against them: Ed25519
// through libsodium, over the file itself ("Ed") or over its BLAKE2b-512 hash ("ED", the
// prehashed form), and the global signature that binds the trusted comment to the file's
// signature. Keys and signatures are taken as base64 texts of whole minisign files.
#pragma once

#include "support/result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false; // "ED": the signature is over the BLAKE2b-512 hash of the file
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: upper-case hex, without leading zeros.
std::string key_id_text(const KeyId& id);

// A ".pub" file (an untrusted comment line, then the key line), as base64 of the whole file.
support::Result<PublicKey> parse_public_key(std::string_view base64_file);
// A ".minisig" file (untrusted comment, signature, trusted comment, global signature), as
// base64 of the whole file.
support::Result<Signature> parse_signature(std::string_view base64_file);

// Checks a file as it streams past: begin() refuses a signature of another key or one whose
// trusted comment was altered before any byte is read; finish() says whether the bytes fed
// are the ones that were signed.
class SignatureCheck {
  public:
    static support::Result<SignatureCheck> begin(const PublicKey& key, const Signature& signature);
    SignatureCheck(SignatureCheck&&) noexcept;
    SignatureCheck& operator=(SignatureCheck&&) noexcept;
    ~SignatureCheck();

    void update(std::span<const std::uint8_t> bytes);
    support::Result<void> finish();

  private:
    struct State;
    explicit SignatureCheck(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace updater
