/*
 * Checks how Url splits an address into parts, which malformed addresses it refuses, and how the
 * hub's HTTP address follows from its WebSocket address. The accepted addresses are also printed
 * and parsed again, so parse() and to_string() have to agree. Percent encoding and decoding of a
 * single component are tested in both directions. The tests are tables of literals that share no
 * state.
 */
#include <gtest/gtest.h>

#include "engine/net/url.h"

namespace orv {
namespace {

// `port` is the number written in the address, or -1 if there is none; `effective_port` fills in
// the scheme's default, 80 for http and ws and 443 for https and wss. `target` is what goes on the
// request line: path and query without the fragment.
struct Parsed {
  const char* text;
  const char* scheme;
  const char* userinfo;
  const char* host;
  int port;
  const char* path;
  const char* query;
  const char* fragment;
  const char* target;
  int effective_port;
};

TEST(Url, SplitsAddressesIntoParts) {
  const Parsed cases[] = {
      {"ws://127.0.0.1:8770/zmp", "ws", "", "127.0.0.1", 8770, "/zmp", "", "", "/zmp", 8770},
      {"wss://ana:pw@hub.example/zmp?token=a%20b#top", "wss", "ana:pw", "hub.example", -1, "/zmp", "token=a%20b", "top",
       "/zmp?token=a%20b", 443},
      {"http://[::1]:8080/packs/a.glb?v=2", "http", "", "::1", 8080, "/packs/a.glb", "v=2", "", "/packs/a.glb?v=2", 8080},
      {"https://[2001:db8::7]", "https", "", "2001:db8::7", -1, "", "", "", "/", 443},
      {"HTTP://Hub.Example?home=layouts", "http", "", "Hub.Example", -1, "", "home=layouts", "", "/?home=layouts", 80},
      {"ws://host:/zmp", "ws", "", "host", -1, "/zmp", "", "", "/zmp", 80},
      {"http://a@b@host:1/", "http", "a@b", "host", 1, "/", "", "", "/", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->userinfo, c.userinfo);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
    EXPECT_EQ(url->target(), c.target);
    EXPECT_EQ(url->effective_port(), c.effective_port);
    // What it prints parses back to the same parts.
    auto again = Url::parse(url->to_string());
    // The printed text is shown on failure because it is what did not parse.
    ASSERT_TRUE(again.has_value()) << url->to_string();
    EXPECT_EQ(again->to_string(), url->to_string());
    EXPECT_EQ(again->host, url->host);
    EXPECT_EQ(again->port, url->port);
  }
}

TEST(Url, RefusesMalformedAddresses) {
  // Line breaks, spaces, backslashes and raw non-ASCII bytes are refused, not repaired, so an
  // address cannot carry a second header line into a request.
  const char* cases[] = {
      "",
      "127.0.0.1:8770/zmp",  // no scheme
      "ws:/127.0.0.1/zmp",   // no authority
      "ws://",               // no host
      "ws://:8770/zmp",
      "ws://user@/zmp",
      "ws://host:65536/",  // port out of range
      "ws://host:80a/",
      "ws://host:-1/",
      "ws://[::1/zmp",  // unclosed literal
      "ws://[]/",
      "ws://[zz::1]/",
      "ws://[::1]x/",
      "ws://[127.0.0.1]/",  // brackets are for IPv6 only
      "ws://ho st/",
      "ws://host/a b",
      "ws://host/zmp\r\nX-Evil: 1",
      "ws://host/\xc3\xa9",
      "http://ho\\st/",
      "1ws://host/",
  };
  for (const char* c : cases) EXPECT_FALSE(Url::parse(c).has_value()) << c;
}

TEST(Url, HubHttpBaseFollowsTheWebSocketScheme) {
  struct Case {
    const char* ws;
    const char* base;  // nullptr: none
  };
  // Only ws and wss have an HTTP counterpart, in any letter case; an address that is http already
  // gives none. The base ends after the host and port, and a port is printed only where one was
  // written.
  const Case cases[] = {
      {"ws://127.0.0.1:8770/zmp", "http://127.0.0.1:8770"},
      {"wss://hub.example/zmp?session=1#x", "https://hub.example"},
      {"WSS://Hub.Example:9443/zmp", "https://Hub.Example:9443"},
      {"ws://[::1]:8770/zmp", "http://[::1]:8770"},
      {"http://127.0.0.1:8770/zmp", nullptr},
      {"ftp://127.0.0.1/", nullptr},
      {"127.0.0.1:8770", nullptr},
  };
  for (const auto& c : cases) {
    auto base = hub_http_base(c.ws);
    if (c.base) {
      ASSERT_TRUE(base.has_value()) << c.ws;
      EXPECT_EQ(*base, c.base);
    } else {
      EXPECT_FALSE(base.has_value()) << c.ws;
    }
  }

  // The full address keeps its path and query on the HTTP side.
  auto layouts = Url::parse("wss://hub.example:9443/zmp?a=1")->http_from_ws();
  ASSERT_TRUE(layouts.has_value());
  EXPECT_EQ(layouts->to_string(), "https://hub.example:9443/zmp?a=1");
  EXPECT_TRUE(layouts->is_secure());
}

TEST(Url, PercentEncodingOfAComponent) {
  struct Case {
    const char* raw;
    const char* encoded;
  };
  // Letters, digits and - _ . ~ stay as they are; other characters are escaped byte by byte, so
  // the two UTF-8 bytes of the accented letter become %C3%A9. The slash is escaped too, since a
  // component must not split a path.
  const Case cases[] = {
      {"orvane-room-1", "orvane-room-1"},
      {"A-Z_a.z~09", "A-Z_a.z~09"},
      {"living room/2", "living%20room%2F2"},
      {"?&=#%+@:", "%3F%26%3D%23%25%2B%40%3A"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.raw), c.encoded) << c.raw;
    EXPECT_EQ(percent_decode(c.encoded), std::string(c.raw)) << c.encoded;
  }
  // The length 3 is given because a plain C string would end at the zero byte and lose the b.
  EXPECT_EQ(percent_encode(std::string("a\0b", 3)), "a%00b");
  EXPECT_EQ(percent_decode("%2f%2F"), "//");
  // A percent sign needs two hex digits after it; a broken escape makes the whole decoding fail
  // instead of being passed through.
  for (const char* bad : {"%", "%4", "%zz", "abc%g1"}) EXPECT_FALSE(percent_decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace orv
