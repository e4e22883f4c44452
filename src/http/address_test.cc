/*
 * Checks parsing and resolving of listen addresses through tables of accepted and refused inputs.
 * Parsing errors are compared in full, because callers see that text; lookup errors only by their
 * beginning, because the rest comes from the system's resolver. Each loop asserts success or
 * failure before it reads the value or the error, and a failed assertion ends that test at once.
 */
#include "http/address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvane::http {
namespace {

TEST(ParseListenAddressTest, SplitsHostAndPort) {
  struct Case {
    std::string addr, host;
    uint16_t port;
  };
  // A bracketed host loses its brackets, and "[]" is just long enough to count as one, which
  // leaves the empty host. Port 0 and port 65535 are the ends of the accepted range.
  for (const Case& c : {
           Case{"127.0.0.1:9100", "127.0.0.1", 9100},
           Case{":9100", "", 9100},  // every interface
           Case{"[::1]:0", "::1", 0},
           Case{"[::]:65535", "::", 65535},
           Case{"[fe80::1%eth0]:80", "fe80::1%eth0", 80},
           Case{"node.example:007", "node.example", 7},
           Case{"[]:80", "", 80},
       }) {
    SCOPED_TRACE(c.addr);
    Result<ListenAddress> a = ParseListenAddress(c.addr);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
}

TEST(ParseListenAddressTest, NamesWhatIsWrong) {
  struct Case {
    std::string addr, error;
  };
  // The order of the checks decides which error appears. "::" splits into host ":" and an empty
  // port, but the host is checked first, so the colons are reported. "[::1:9120" lacks its closing
  // bracket, and again the colons win over the bracket. 65536 fits an unsigned int and fails the
  // range check, while the twenty-digit port already overflows in from_chars.
  for (const Case& c : {
           Case{"127.0.0.1", "address 127.0.0.1: missing port in address"},
           Case{"", "address : missing port in address"},
           Case{"::", "address ::: too many colons in address"},
           Case{":::9120", "address :::9120: too many colons in address"},
           Case{"::1:9120", "address ::1:9120: too many colons in address"},
           Case{"[::1:9120", "address [::1:9120: too many colons in address"},
           Case{"[host:80", "address [host:80: unexpected bracket in address"},
           Case{"host]:80", "address host]:80: unexpected bracket in address"},
           Case{"host:", "address : invalid port"},
           Case{"host:65536", "address 65536: invalid port"},
           Case{"host:99999999999999999999", "address 99999999999999999999: invalid port"},
           Case{"host:-1", "address -1: invalid port"},
           Case{"host:+80", "address +80: invalid port"},
           Case{"host:80x", "address 80x: invalid port"},
           Case{"host: 80", "address  80: invalid port"},
           Case{"[::1]:http", "address http: invalid port"},
       }) {
    SCOPED_TRACE(c.addr);
    Result<ListenAddress> a = ParseListenAddress(c.addr);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), c.error);
  }
}

// The lookup needs no network: numeric hosts are taken as they stand,
// "localhost" comes from the hosts file, and ".invalid" names fail at once.
TEST(ResolveListenAddressTest, GivesTheAddressAListenerWouldBind) {
  struct Case {
    std::string addr;
    std::vector<std::string> hosts;  // any one of them
    uint16_t port;
  };
  // The first three return without a lookup. Which loopback address "localhost" gives first
  // depends on the machine, so either is accepted.
  for (const Case& c : {
           Case{":9100", {""}, 9100},
           Case{"127.0.0.1:80", {"127.0.0.1"}, 80},
           Case{"[::1]:0", {"::1"}, 0},
           Case{"localhost:9100", {"127.0.0.1", "::1"}, 9100},
       }) {
    SCOPED_TRACE(c.addr);
    Result<ListenAddress> a = ResolveListenAddress(c.addr);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_THAT(c.hosts, ::testing::Contains(a->host));
    EXPECT_EQ(a->port, c.port);
  }
}

TEST(ResolveListenAddressTest, FailsAsTheListenerWould) {
  struct Case {
    std::string addr, error;  // the error's beginning
  };
  // The first two fail while parsing, so the address appears twice: once from the outer prefix and
  // once from the parser's own message. The last parses well and fails in the lookup.
  for (const Case& c : {
           Case{"127.0.0.1:70000", "listen tcp 127.0.0.1:70000: address 70000: invalid port"},
           Case{":::9120", "listen tcp :::9120: address :::9120: too many colons in address"},
           Case{"no-such-host.invalid:9120",
                "listen tcp no-such-host.invalid:9120: lookup no-such-host.invalid: "},
       }) {
    SCOPED_TRACE(c.addr);
    Result<ListenAddress> a = ResolveListenAddress(c.addr);
    ASSERT_FALSE(a);
    EXPECT_THAT(a.error().text(), ::testing::StartsWith(c.error));
  }
}

}  // namespace
}  // namespace korvane::http
