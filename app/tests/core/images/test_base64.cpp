// Base64: the encoder's padding and the decoder's refusal of every
// non-canonical form.
#include <gtest/gtest.h>

#include <string>

#include "images/base64.h"

namespace gk {
namespace {

// Each case is checked in both directions: the encoder must produce exactly the padded text, and
// decoding that text must give the bytes back. Input lengths 0 to 6 cover every remainder mod 3.
// One leftover byte ends in "==" and two leftover bytes end in "=". The last case puts 0x00 and
// bytes above 0x7F through the full alphabet, including '/' and '+'.
TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},          {"f", "Zg=="},          {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x80", 4), "AP/+gA=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    const auto decoded = base64_decode(c.text);
    // ASSERT ends the test at the first failed decode, so value() is never read from a failed
    // result; the text and its error are printed.
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error();
    EXPECT_EQ(decoded.value(), c.bytes);
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Lengths step by 37: 0, 37, 74, 111, 148, 185, 222. Their remainders mod 3 cycle 0, 1, 2, so
  // every padding form is round-tripped. The next step, 259, passes 256, so the longest slice is
  // 222 bytes.
  for (std::size_t len = 0; len <= bytes.size(); len += 37) {
    const std::string part = bytes.substr(0, len);
    EXPECT_EQ(base64_decode(base64_encode(part)).value(), part);
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"Zg", "missing padding"},
      {"Zg=", "missing padding"},
      {"Zm8", "missing padding"},
      {"Zm9vY", "invalid length"},
      {"Zm9v=", "excessive padding at offset 4"},
      {"Zm9v====", "excessive padding at offset 4"},
      {"Zm8==", "excessive padding at offset 4"},
      {"====", "excessive padding at offset 0"},
      {"Zh==", "non-zero trailing bits at offset 1"},
      {"Zm9=", "non-zero trailing bits at offset 2"},
      {"Zg==Zg==", "padding before the end at offset 2"},
      {"Zm 9v", "invalid character at offset 2"},
      {"Zm9v\n", "invalid character at offset 4"},
      {"Zm9v\r\nYmFy", "invalid character at offset 4"},
      {"Zm-v", "invalid character at offset 2"},
      {"Zm_v", "invalid character at offset 2"},
      {"Zm9v\xc3\xa9", "invalid character at offset 4"},
  };
  // Every refusal carries a byte offset into the text. In "Zh==", offset 1 is the 'h' before the
  // padding. In "Zm9v\xc3\xa9", offset 4 is the first byte of the two-byte character, not a
  // character count.
  for (const auto& c : cases) {
    const auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace gk
