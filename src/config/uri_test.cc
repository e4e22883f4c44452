/*
 * Tests ValidateURI from outside, with one list of texts it must accept and one of texts it must
 * refuse. The refusals are compared with the complete error text, so each case also fixes which
 * check speaks first.
 */
#include <gtest/gtest.h>

#include "config/load.h"

namespace korvane::config {
namespace {

TEST(ValidateURITest, AcceptsHTTPAndHTTPS) {
  // The less plain forms are an upper-case scheme, a bracketed IPv6 address whose colons are no
  // port, and an empty query directly after the host.
  for (std::string_view uri :
       {"http://127.0.0.1:9100/metrics", "https://host/x?y=1", "HTTP://h", "http://[::1]:9100/",
        "http://user:pw@h/", "http://h/a%20b", "http://h?"}) {
    EXPECT_TRUE(ValidateURI(uri)) << uri;
  }
}

TEST(ValidateURITest, RefusesWithItsText) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Each element names its type because the loop's braced list needs elements of one known type to
  // be deduced.
  for (
      const Case& c : {
          Case{"localhost:9100", "unsupported scheme: localhost"},
          Case{"/metrics", "unsupported scheme: "},
          Case{"*", "unsupported scheme: "},
          Case{"ftp://h/", "unsupported scheme: ftp"},
          Case{"127.0.0.1:9100",
               R"(invalid URI format: parse "127.0.0.1:9100": invalid URI for request)"},
          Case{"", R"(invalid URI format: parse "": empty url)"},
          Case{":foo", R"(invalid URI format: parse ":foo": missing protocol scheme)"},
          Case{"http://h:abc/",
               R"(invalid URI format: parse "http://h:abc/": invalid port ":abc" after host)"},
          Case{"http://[::1/", R"(invalid URI format: parse "http://[::1/": missing ']' in host)"},
          Case{"http://h/%zz",
               R"(invalid URI format: parse "http://h/%zz": invalid URL escape "%zz")"},
          Case{"http://h/%4",
               R"(invalid URI format: parse "http://h/%4": invalid URL escape "%4")"},
          Case{"http://a b/",
               R"(invalid URI format: parse "http://a b/": invalid character " " in host name)"},
          Case{"http://u{x}@h/",
               R"(invalid URI format: parse "http://u{x}@h/": net/url: invalid userinfo)"},
          Case{
              "http://h/\x01",
              R"(invalid URI format: parse "http://h/\x01": net/url: invalid control character in URL)"},
      }) {
    SCOPED_TRACE(c.in);
    Status st = ValidateURI(c.in);
    // Stops this test if the text was accepted, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.want);
  }
}

}  // namespace
}  // namespace korvane::config
