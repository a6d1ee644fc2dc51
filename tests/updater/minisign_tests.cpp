// Keys and signatures written by the minisign tool itself read and check as minisign says:
// both of its signature forms, and a file changed after signing fails.
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "updater/minisign.h"

#include <cstdlib>
#include <gtest/gtest.h>

using test_support::base64;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

support::Result<void> check_file(const updater::PublicKey& key, const std::string& signature_file,
                                 const std::string& content) {
    auto signature = updater::parse_signature(base64(signature_file));
    if (!signature)
        return signature.error();
    auto check = updater::SignatureCheck::begin(key, *signature);
    if (!check)
        return check.error();
    // In uneven pieces, as a download delivers it.
    for (std::size_t at = 0; at < content.size(); at += 7)
        check->update({reinterpret_cast<const std::uint8_t*>(content.data()) + at,
                       std::min<std::size_t>(7, content.size() - at)});
    return check->finish();
}

TEST(Minisign, WhatTheMinisignToolWritesIsReadAndChecked) {
    TempDir temp;
    auto in = [&](const char* name) { return (temp.path() / name).string(); };
    const std::string content = "the new program, version 0.9.184\n";
    write_file(in("update"), content);
    ASSERT_EQ(std::system(("minisign -G -W -p " + in("key.pub") + " -s " + in("key.sec") +
                           " </dev/null >/dev/null")
                              .c_str()),
              0)
        << "the minisign tool (Debian package minisign) is needed";
    ASSERT_EQ(std::system(("minisign -S -s " + in("key.sec") + " -m " + in("update") + " -x " +
                           in("hashed.minisig") + " -t 'release 0.9.184' </dev/null >/dev/null")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("minisign -S -l -s " + in("key.sec") + " -m " + in("update") + " -x " +
                           in("legacy.minisig") + " </dev/null >/dev/null")
                              .c_str()),
              0);

    const std::string pub = read_file(in("key.pub"));
    auto key = updater::parse_public_key(base64(pub));
    ASSERT_TRUE(key) << key.error_text();
    EXPECT_NE(pub.find("minisign public key " + updater::key_id_text(key->key_id) + "\n"),
              std::string::npos)
        << pub;

    for (const char* name : {"hashed.minisig", "legacy.minisig"}) {
        SCOPED_TRACE(name);
        const std::string signature_file = read_file(in(name));
        auto signature = updater::parse_signature(base64(signature_file));
        ASSERT_TRUE(signature) << signature.error_text();
        EXPECT_EQ(signature->prehashed, std::string(name) == "hashed.minisig");
        EXPECT_EQ(signature->key_id, key->key_id);
        auto good = check_file(*key, signature_file, content);
        EXPECT_TRUE(good) << good.error_text();
        auto changed = check_file(*key, signature_file, content + " ");
        ASSERT_FALSE(changed);
        EXPECT_EQ(
            changed.error_text(),
            "the update's signature does not verify: the file is not the one that was signed");
    }
    EXPECT_EQ(updater::parse_signature(base64(read_file(in("hashed.minisig"))))->trusted_comment,
              "release 0.9.184");
}

TEST(Minisign, KeyIdsReadAsTheToolPrintsThem) {
    // A little-endian number in hex without leading zeros, as in the tool's key comments.
    EXPECT_EQ(updater::key_id_text({0x44, 0x88, 0x19, 0xF8, 0xE4, 0x13, 0x73, 0x04}),
              "47313E4F8198844");
    EXPECT_EQ(updater::key_id_text({0x01, 0, 0, 0, 0, 0, 0, 0}), "1");
    EXPECT_EQ(updater::key_id_text({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
              "FFFFFFFFFFFFFFFF");
}

TEST(Minisign, TextsThatAreNoKeyOrSignatureSayWhatIsWrong) {
    const std::string key_line = "RWSu6d7uVAnMJ8Qp9dGFIKkh6eHIj6tAFpiCAdOu+ml9RbvGjA/mUL3a";
    for (auto [text, error] : std::vector<std::pair<std::string, std::string>>{
             {"not base64!", "the update public key is not base64 text"},
             {base64("RWSu6d7uVAnMJ8Qp9dGFIKkh6eHIj6tAFpiCAdOu+ml9RbvGjA/mUL3a\n"),
              "the update public key does not begin with an \"untrusted comment:\" line"},
             {base64("untrusted comment: x\n"), "the update public key has no key line"},
             {base64("untrusted comment: x\nRWSu6d7uVAnM\n"),
              "the update public key is not an Ed25519 minisign key"}}) {
        auto key = updater::parse_public_key(text);
        ASSERT_FALSE(key) << text;
        EXPECT_EQ(key.error_text(), error);
    }
    EXPECT_TRUE(updater::parse_public_key(base64("untrusted comment: x\r\n" + key_line + "\r\n")));

    auto signature = updater::parse_signature(base64("untrusted comment: x\n" + key_line + "\n"));
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error_text(), "the update's signature is not a minisign signature (four "
                                      "lines with a trusted comment)");
}

} // namespace
