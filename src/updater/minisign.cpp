/*
 * Parses minisign public keys and signatures and verifies a streamed file against them. Both
 * parsers undo two layers of base64: the outer one gives the lines of the minisign file, the inner
 * one the binary fields of a line. Their results go to SignatureCheck::begin(), which verifies the
 * global signature, after which update() takes the file in order and finish() gives the verdict.
 * The algorithm letters read by parse_signature() decide whether update() hashes the bytes or
 * collects them.
 */
#include "updater/minisign.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <sodium.h>
#include <vector>

namespace updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
// The closing space belongs to the prefix: its size is what parse_signature() cuts off to get the
// comment's text.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    // The static runs sodium_init() once, even with several threads calling, and remembers the
    // outcome. The library answers 1 when it was already initialised, which counts as ready; a
    // negative answer is failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard base64 (with padding); nothing when the text is not that or does not decode to
// between 1 and `limit` bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t limit) {
    std::vector<std::uint8_t> bytes(limit);
    std::size_t length = 0;
    const char* end = nullptr;
    // libsodium stops at the first character it cannot use and reports the place in `end`, so a
    // success with text left over must be refused too. No characters are ignored, so a space or
    // line break inside the text is refused. A result longer than the buffer makes the call fail.
    if (text.empty() ||
        sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The lines of a minisign file, without their line ends; a last empty line is dropped.
std::vector<std::string> lines_of(const std::vector<std::uint8_t>& file) {
    std::vector<std::string> lines;
    std::string line;
    for (std::uint8_t byte : file) {
        if (byte == '\n') {
            // Accepts files with CRLF line ends: "a\r\nb" gives "a" and "b". An empty line in the
            // middle is kept, because the parsers address lines by position.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            // A moved-from string has no guaranteed content, so it is emptied before the next line
            // is collected.
            line.clear();
        } else {
            line.push_back(static_cast<char>(byte));
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

// Cuts spaces and tabs at the end only; leading ones stay and make the base64 decoding fail.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The lines of a base64-encoded minisign file, or an error naming what it should have been.
support::Result<std::vector<std::string>> file_lines(std::string_view base64_file,
                                                     std::string_view what) {
    auto file = decode_base64(trimmed(base64_file), 16 * 1024);
    if (!file)
        return support::make_error(std::string(what) + " is not base64 text");
    auto lines = lines_of(*file);
    // Callers may use the first line without a check of their own, since an empty list is refused
    // here.
    if (lines.empty() || !lines[0].starts_with(kUntrusted))
        return support::make_error(std::string(what) +
                                   " does not begin with an \"untrusted comment:\" line");
    return lines;
}

} // namespace

std::string key_id_text(const KeyId& id) {
    // minisign reads the 8 bytes as a little-endian number and prints it in hex without
    // leading zeros; the same text lets a person find the id in a key file's comment.
    std::uint64_t number = 0;
    // Starts at the last byte, the most significant one. The bytes 34 12 followed by six zeros
    // give the number 0x1234 and the text "1234".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte)
        number = (number << 8) | *byte;
    // Sixteen hex digits for 64 bits, and the terminating zero.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%" PRIX64, number);
    return digits;
}

support::Result<PublicKey> parse_public_key(std::string_view base64_file) {
    constexpr std::string_view what = "the update public key";
    auto lines = file_lines(base64_file, what);
    if (!lines)
        return lines.error();
    if (lines->size() < 2)
        return support::make_error(std::string(what) + " has no key line");
    auto key_line = decode_base64(trimmed((*lines)[1]), 64);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
    // offsets 2 and 10 used below. The size is tested first, so the letters are read from a line
    // that has them.
    if (!key_line || key_line->size() != 42 || (*key_line)[0] != 'E' || (*key_line)[1] != 'd')
        return support::make_error(std::string(what) + " is not an Ed25519 minisign key");
    PublicKey key;
    std::copy(key_line->begin() + 2, key_line->begin() + 10, key.key_id.begin());
    std::copy(key_line->begin() + 10, key_line->end(), key.key.begin());
    return key;
}

support::Result<Signature> parse_signature(std::string_view base64_file) {
    constexpr std::string_view what = "the update's signature";
    auto lines = file_lines(base64_file, what);
    if (!lines)
        return lines.error();
    if (lines->size() < 4 || !(*lines)[2].starts_with(kTrusted))
        return support::make_error(
            std::string(what) + " is not a minisign signature (four lines with a trusted comment)");
    auto signature_line = decode_base64(trimmed((*lines)[1]), 128);
    // Here the 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. A
    // capital 'D' as the second letter selects the prehashed form.
    if (!signature_line || signature_line->size() != 74 || (*signature_line)[0] != 'E' ||
        ((*signature_line)[1] != 'd' && (*signature_line)[1] != 'D'))
        return support::make_error(std::string(what) + " is not an Ed25519 minisign signature");
    auto global = decode_base64(trimmed((*lines)[3]), 128);
    if (!global || global->size() != 64)
        return support::make_error(std::string(what) + " has no valid global signature line");
    Signature signature;
    signature.prehashed = (*signature_line)[1] == 'D';
    std::copy(signature_line->begin() + 2, signature_line->begin() + 10, signature.key_id.begin());
    std::copy(signature_line->begin() + 10, signature_line->end(), signature.signature.begin());
    // Taken as it stands, without trimming: the global signature covers these exact bytes, so a
    // dropped trailing space would make it fail.
    signature.trusted_comment = (*lines)[2].substr(kTrusted.size());
    std::copy(global->begin(), global->end(), signature.global_signature.begin());
    return signature;
}

// Holds copies of the key and the signature, so the caller's objects may go away while the file is
// still being read.
struct SignatureCheck::State {
    PublicKey key;
    Signature signature;
    crypto_generichash_state hash;     // "ED" only
    std::vector<std::uint8_t> message; // "Ed" only: the whole file
};

// The move operations and the destructor are defined here, where State is complete, because
// unique_ptr needs the full type to delete it. A moved-from check has no state and must not be
// used.
SignatureCheck::SignatureCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

support::Result<SignatureCheck> SignatureCheck::begin(const PublicKey& key,
                                                      const Signature& signature) {
    if (!sodium_ready())
        return support::make_error("the signature check could not start (libsodium)");
    // The id is a plain label and proves nothing by itself; comparing it first gives a message
    // that names both keys. The proof of the key is the verification below.
    if (signature.key_id != key.key_id)
        return support::make_error("the update was signed with another key (key id " +
                                   key_id_text(signature.key_id) + "; this program trusts " +
                                   key_id_text(key.key_id) + ")");
    // The global signature covers the file's signature and the trusted comment together.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(),
                                             signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0)
        return support::make_error(
            "the update's signature does not verify: its trusted comment or signature was "
            "altered, or another key made it");
    auto state = std::make_unique<State>();
    state->key = key;
    state->signature = signature;
    // No key and the maximum output size of 64 bytes make this plain BLAKE2b-512. The hash state
    // stays uninitialised for the other form, which is why update() and finish() test the same
    // flag.
    if (signature.prehashed)
        crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    return SignatureCheck(std::move(state));
}

// Pieces may have any size but must come in file order. Without prehashing the whole file gathers
// in memory, since Ed25519 needs the complete message at once.
void SignatureCheck::update(std::span<const std::uint8_t> bytes) {
    if (state_->signature.prehashed)
        crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
    else
        state_->message.insert(state_->message.end(), bytes.begin(), bytes.end());
}

support::Result<void> SignatureCheck::finish() {
    const auto& signature = state_->signature;
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> message = state_->message;
    // Finalising uses up the hash state, so finish() is called once and no update() may follow.
    // `digest` is declared outside this block because `message` still points into it when the
    // signature is verified.
    if (signature.prehashed) {
        crypto_generichash_final(&state_->hash, digest.data(), digest.size());
        message = digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    state_->key.key.data()) != 0)
        return support::make_error(
            "the update's signature does not verify: the file is not the one that was signed");
    return {};
}

} // namespace updater
