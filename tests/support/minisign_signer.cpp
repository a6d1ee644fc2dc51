/*
 * Makes the texts of minisign's public key and signature files in memory, so that a test can sign
 * its own data. The constructor fills the key fields; public_key() and sign() then only read them.
 * Both pass each binary line through base64(), and then the finished file as a whole.
 */
#include "support/minisign_signer.h"

#include "updater/minisign.h"

#include <sodium.h>
#include <stdexcept>
#include <vector>

namespace test_support {

namespace {

std::string as_text(const std::uint8_t* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

} // namespace

std::string base64(std::string_view bytes) {
    // The length macro counts the closing NUL, so 3 bytes need 5 characters; the string built from
    // the pointer below leaves that NUL out.
    std::vector<char> text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return std::string(text.data());
}

std::string unbase64(std::string_view text) {
    // Decoded bytes never outnumber the text, so this buffer is large enough. With no ignored
    // characters and no end pointer, a line break inside the text makes the decoder fail.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("not base64");
    bytes.resize(length);
    return bytes;
}

MinisignSigner::MinisignSigner() {
    // A library that is already running answers 1, so several signers can be made in one process.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(public_bytes.data(), secret_bytes.data());
    randombytes_buf(key_id.data(), key_id.size());
}

std::string MinisignSigner::public_key() const {
    std::string key_line = "Ed" + as_text(key_id.data(), key_id.size()) +
                           as_text(public_bytes.data(), public_bytes.size());
    return base64("untrusted comment: minisign public key " + updater::key_id_text(key_id) + "\n" +
                  base64(key_line) + "\n");
}

std::string MinisignSigner::sign(std::string_view bytes, bool prehashed,
                                 const std::string& trusted_comment) const {
    // Declared outside the branch because message may point into it until the signature is made.
    std::array<std::uint8_t, 64> digest{};
    const auto* message = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t message_size = bytes.size();
    if (prehashed) {
        crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
        message = digest.data();
        message_size = digest.size();
    }
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message, message_size, secret_bytes.data());

    // The second signature covers the first one and the comment's text without its "trusted
    // comment: " label, which binds the two together.
    std::string comment_signed = as_text(signature.data(), signature.size()) + trusted_comment;
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const std::uint8_t*>(comment_signed.data()),
                         comment_signed.size(), secret_bytes.data());

    // The tag has to follow prehashed, since it tells a verifier whether to hash the bytes first.
    std::string signature_line = std::string(prehashed ? "ED" : "Ed") +
                                 as_text(key_id.data(), key_id.size()) +
                                 as_text(signature.data(), signature.size());
    return base64("untrusted comment: signature from minisign secret key\n" +
                  base64(signature_line) + "\ntrusted comment: " + trusted_comment + "\n" +
                  base64(as_text(global.data(), global.size())) + "\n");
}

} // namespace test_support
