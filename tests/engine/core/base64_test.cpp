// Base64 as the hub reads it: the standard alphabet with padding, and a
// decoder that refuses anything that is not exactly that.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/base64.h"

using namespace orv;

TEST(Base64, KnownVectorsEncodeAndDecodeBothWays) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // Bytes that use the two last letters of the alphabet and high bits.
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\x00\x00\x00\xff", 4), "AAAA/w=="},
      {std::string("\x89PNG\r\n\x1a\n", 8), "iVBORw0KGgo="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64::encode(c.bytes), c.text);
    auto back = base64::decode(c.text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64, EveryByteValueRoundTripsAtEveryLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string part = bytes.substr(bytes.size() - n);
    const std::string text = base64::encode(part);
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
    auto back = base64::decode(text);
    ASSERT_TRUE(back.has_value()) << n;
    ASSERT_EQ(*back, part) << n;
  }
}

TEST(Base64, TextThatIsNotStrictPaddedBase64IsRefused) {
  const char* bad[] = {
      "Zg",        // unpadded
      "Zg=",       // short padding
      "Zm9v\n",    // a line break
      "Zm 9",      // a space
      "Zm9-",      // the URL-safe alphabet
      "Zm9_",
      "Z===",      // too much padding
      "Zg==Zm8=",  // padding inside the text
      "=Zm8",
      "Zh==",      // bits under the padding are not zero
      "Zm9=",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64::decode(text).has_value());
  }
  // A NUL byte inside the text.
  EXPECT_FALSE(base64::decode(std::string_view("Zm\0v", 4)).has_value());
}
