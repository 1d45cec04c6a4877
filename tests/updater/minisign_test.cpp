#include "updater/minisign.h"

#include "update_fixture.h"
#include "updater/update_check.h"

#include <gtest/gtest.h>

namespace vesk::updater {
namespace {

class Minisign : public ::testing::Test {
 protected:
  test::TempFolder dir_ = test::TempFolder("vesk-updater");
  test::KeyPair keys_{dir_.path() / "keys"};
  std::string data_ = "the archive bytes\n";
};

TEST_F(Minisign, BothSignatureFormsOfMinisignVerify) {
  auto key = decode_minisign_key(keys_.public_key());
  ASSERT_TRUE(key) << key.error();
  for (bool legacy : {false, true}) {
    auto sig = decode_minisign_signature(keys_.sign(data_, "Vesk_1.0.0.app.tar.gz", legacy));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(trusted_comment_file(sig->trusted_comment), std::optional<std::string_view>("Vesk_1.0.0.app.tar.gz"));
    EXPECT_TRUE(verify_minisign(*key, *sig, byte_view(data_))) << "legacy " << legacy;
    std::string altered = data_;
    altered[0] ^= 1;
    EXPECT_FALSE(verify_minisign(*key, *sig, byte_view(altered))) << "legacy " << legacy;
    EXPECT_FALSE(verify_minisign(*key, *sig, byte_view(data_.substr(1)))) << "legacy " << legacy;
  }
}

TEST_F(Minisign, TheTrustedCommentIsCoveredByTheGlobalSignature) {
  auto key = decode_minisign_key(keys_.public_key());
  auto sig = decode_minisign_signature(keys_.sign(data_, "Vesk_1.0.0.app.tar.gz"));
  ASSERT_TRUE(key && sig);
  sig->trusted_comment = "timestamp:1\tfile:Vesk_9.9.9.app.tar.gz";
  auto r = verify_minisign(*key, *sig, byte_view(data_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the trusted comment's signature does not match");
}

TEST_F(Minisign, AnotherKeyIsRefused) {
  test::KeyPair other(dir_.path() / "other");
  auto key = decode_minisign_key(other.public_key());
  auto sig = decode_minisign_signature(keys_.sign(data_, "x"));
  ASSERT_TRUE(key && sig);
  EXPECT_FALSE(verify_minisign(*key, *sig, byte_view(data_)));
}

TEST_F(Minisign, MalformedKeysAndSignaturesAreErrors) {
  EXPECT_FALSE(decode_minisign_key("not base64!"));
  EXPECT_FALSE(decode_minisign_key(test::base64("just one line\n")));
  EXPECT_FALSE(decode_minisign_key(test::base64("untrusted comment: x\nRWQ=\n")));
  EXPECT_FALSE(decode_minisign_signature(test::base64("untrusted comment: x\n")));
  std::string sig = test::file_text(keys_.pub_path());  // a key is no signature
  EXPECT_FALSE(decode_minisign_signature(test::base64(sig)));
}

TEST(TrustedCommentFile, OnlyAFileFieldNamesAFile) {
  EXPECT_EQ(trusted_comment_file("timestamp:1\tfile:a.tar.gz\thashed"), std::optional<std::string_view>("a.tar.gz"));
  EXPECT_EQ(trusted_comment_file("release 1.0"), std::nullopt);
  EXPECT_EQ(trusted_comment_file("timestamp:1\tprofile:x"), std::nullopt);
  EXPECT_EQ(trusted_comment_file("file:"), std::optional<std::string_view>(""));
}

}  // namespace
}  // namespace vesk::updater
