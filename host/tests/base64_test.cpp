/*
 * Checks base64_encode and base64_decode: each vector must encode to its text and decode back to
 * its bytes, and decoding must refuse malformed text.
 */
#include "base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veyra {
namespace {

struct Vector {
  std::vector<std::uint8_t> bytes;
  std::string text;
};

class Base64Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Base64Vectors, EncodesAndDecodesBothWays) {
  EXPECT_EQ(base64_encode(GetParam().bytes), GetParam().text);
  EXPECT_EQ(base64_decode(GetParam().text), GetParam().bytes);
}

// RFC 4648 test vectors, plus bytes that use '+', '/' and the extreme values.
INSTANTIATE_TEST_SUITE_P(
    Rfc4648, Base64Vectors,
    testing::Values(Vector{{}, ""}, Vector{{'f'}, "Zg=="}, Vector{{'f', 'o'}, "Zm8="},
                    Vector{{'f', 'o', 'o'}, "Zm9v"}, Vector{{'f', 'o', 'o', 'b'}, "Zm9vYg=="},
                    Vector{{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE="},
                    Vector{{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
                    Vector{{0x00, 0xff}, "AP8="}, Vector{{0xfb, 0xff, 0xbf}, "+/+/"}));

TEST(Base64, DecodeRefusesTextThatIsNotPaddedStandardBase64) {
  // Each case breaks one rule: missing padding, wrong padding count, padding at the start or
  // middle, a character outside the alphabet, or the URL-safe '-' and '_'.
  for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm-_", "=Zg="}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace veyra
