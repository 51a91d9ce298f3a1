/*
 * Checks the code generator at eight digits with SHA-1, SHA-256 and SHA-512 against fixed expected
 * codes, then six-digit verification with drift, then Base32 decoding. The first test feeds each
 * hash a seed of its own length, 20, 32 or 64 bytes, and compares whole code strings.
 */
#include "totp.h"

#include <gtest/gtest.h>

namespace {

using controller_sim::TotpHash;

TEST(Totp, MatchesTheTestVectorsOfRfc6238)
{
    const std::string sha1_seed = "12345678901234567890";
    const std::string sha256_seed = "12345678901234567890123456789012";
    const std::string sha512_seed =
        "1234567890123456789012345678901234567890123456789012345678901234";
    struct Vector {
        int64_t time;
        const char *sha1;
        const char *sha256;
        const char *sha512;
    };
    const Vector vectors[] = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const Vector &v : vectors) {
        // The trace names the time of any failing vector.
        SCOPED_TRACE(v.time);
        EXPECT_EQ(v.sha1, controller_sim::Totp(sha1_seed, v.time, TotpHash::kSha1, 8));
        EXPECT_EQ(v.sha256, controller_sim::Totp(sha256_seed, v.time, TotpHash::kSha256, 8));
        EXPECT_EQ(v.sha512, controller_sim::Totp(sha512_seed, v.time, TotpHash::kSha512, 8));
    }
}

TEST(Totp, VerifiesSixDigitCodesWithinOneStepOfDrift)
{
    std::string key;
    ASSERT_TRUE(controller_sim::DecodeBase32("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", &key));
    EXPECT_EQ("12345678901234567890", key);
    const int64_t now = 1111111111;
    // With no hash or digit count given, the code has six digits.
    const std::string code = controller_sim::Totp(key, now);
    EXPECT_EQ(6u, code.size());
    EXPECT_TRUE(controller_sim::VerifyTotp(key, code, now));
    // One 30-second step either way is accepted, two steps are not; an empty code or one with an
    // extra digit is refused.
    EXPECT_TRUE(controller_sim::VerifyTotp(key, code, now + 30));
    EXPECT_TRUE(controller_sim::VerifyTotp(key, code, now - 30));
    EXPECT_FALSE(controller_sim::VerifyTotp(key, code, now + 60));
    EXPECT_FALSE(controller_sim::VerifyTotp(key, "", now));
    EXPECT_FALSE(controller_sim::VerifyTotp(key, code + "0", now));
}

TEST(Base32, AcceptsCaseAndPaddingAndRefusesOtherCharacters)
{
    std::string bytes;
    ASSERT_TRUE(controller_sim::DecodeBase32("mzxw6===", &bytes));
    EXPECT_EQ("foo", bytes);
    // '1' lies outside the Base32 alphabet of A to Z and 2 to 7, so this is refused.
    EXPECT_FALSE(controller_sim::DecodeBase32("MZXW1", &bytes));
    EXPECT_FALSE(controller_sim::DecodeBase32("MZ!W6", &bytes));
}

} // namespace
