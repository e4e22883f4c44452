/*
 * Checks the path helpers against tables of inputs, then routing through a Router whose handlers
 * answer with the pattern they were registered under, so that the body names the route that won.
 * The fixture turns each resolution into one string, which lets matches and redirects share a
 * table. The last test drops the catch-all, leaving an unknown path nothing to fall back on.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace korvane::http {
namespace {

TEST(CleanPathTest, ResolvesSegmentsAndKeepsFinalSlash) {
  struct Case {
    std::string_view in, want;
  };
  // At the root ".." has nothing to remove, so "/../../x" must give "/x". "/a/b/.." loses its last
  // segment and gains no final slash, because the input did not end in one.
  for (const Case& c :
       {Case{"", "/"}, Case{"/", "/"}, Case{"/metrics", "/metrics"}, Case{"//metrics", "/metrics"},
        Case{"/a//b", "/a/b"}, Case{"/./metrics", "/metrics"}, Case{"/a/../metrics", "/metrics"},
        Case{"/../../x", "/x"}, Case{"/a/b/", "/a/b/"}, Case{"/a/./", "/a/"}, Case{"/..", "/"},
        Case{"metrics", "/metrics"}, Case{"/a/b/..", "/a"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(ParseTargetTest, SplitsDecodesAndRejects) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view path, query;
  };
  // Just the path is decoded: "%6d" becomes "m" there, while "%20" stays as it is in the query. An
  // escaped slash becomes a real one. "/cut%4" fails for want of a second hex digit.
  for (const Case& c : {
           Case{"/metrics", true, "/metrics", ""},
           Case{"/metrics?x=1&y=%20", true, "/metrics", "x=1&y=%20"},
           Case{"/%6detrics", true, "/metrics", ""},
           Case{"/a%2Fb", true, "/a/b", ""},
           Case{"http://example.invalid/healthz?q", true, "/healthz", "q"},
           Case{"http://example.invalid", true, "/", ""},
           Case{"/?", true, "/", ""},
           Case{"*", false, "", ""},
           Case{"metrics", false, "", ""},
           Case{"/bad%zz", false, "", ""},
           Case{"/cut%4", false, "", ""},
       }) {
    SCOPED_TRACE(c.in);
    Result<Target> t = ParseTarget(c.in);
    // Ends the test on a mismatch, because t-> below needs a value.
    ASSERT_EQ(t.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(t->path, c.path);
      EXPECT_EQ(t->query, c.query);
    }
  }
}

class MuxTest : public ::testing::Test {
 protected:
  MuxTest() {
    for (std::string pattern : {"/metrics", "/healthz", "/", "/tree/"}) {
      // Captures pattern by value, since the loop variable is gone when the handler runs.
      mux_.Handle(pattern, Route{[pattern](const HttpRequest&) {
                    Response r;
                    r.body = pattern;
                    return r;
                  }});
    }
  }

  // The pattern that answered, or "<status> <Location>" for a fixed answer.
  std::string Answer(std::string method, std::string path, std::string query = "") {
    HttpRequest req{std::move(method), std::move(path), std::move(query), {}};
    Router::Resolution r = mux_.Resolve(req);
    if (r.route != nullptr) return r.route->handler(req).body;
    // A fixed answer without a Location ends in a bare space, as in "404 ".
    return std::to_string(r.response.status) + " " +
           std::string(r.response.Header("Location").value_or(""));
  }

  Router mux_;
};

TEST_F(MuxTest, MatchesExactSubtreeAndCatchAll) {
  struct Case {
    std::string_view path, query, want;
  };
  // "/tree" redirects instead of falling to "/" because "/tree/" is registered. An unclean path
  // redirects even where just the catch-all covers it: "/a b//c" comes back cleaned and escaped
  // again.
  for (const Case& c : {
           Case{"/metrics", "", "/metrics"},
           Case{"/metrics", "x=1", "/metrics"},
           Case{"/metrics/", "", "/"},  // no pattern covers it: the catch-all
           Case{"/healthz/", "", "/"},
           Case{"/tree/", "", "/tree/"},
           Case{"/tree/a/b", "", "/tree/"},
           Case{"/tree", "q=1", "301 /tree/?q=1"},
           Case{"//metrics", "", "301 /metrics"},
           Case{"/x/../metrics", "a=b&c", "301 /metrics?a=b&c"},
           Case{"/./healthz", "", "301 /healthz"},
           Case{"/a b//c", "", "301 /a%20b/c"},
           Case{"/anything", "", "/"},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Answer("GET", std::string(c.path), std::string(c.query)), c.want);
  }
}

TEST_F(MuxTest, RedirectCarriesHTMLBodyForGETAndHEADOnly) {
  HttpRequest get{"GET", "//metrics", "", {}};
  Response r = mux_.Resolve(get).response;
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.body, "<a href=\"/metrics\">Moved Permanently</a>.\n\n");
  HttpRequest post{"POST", "//metrics", "", {}};
  EXPECT_EQ(mux_.Resolve(post).response.body, "");
}

TEST(MuxWithoutCatchAllTest, UnknownPathIs404) {
  Router mux;
  mux.Handle("/metrics", Route{[](const HttpRequest&) { return Response{}; }});
  HttpRequest req{"GET", "/other", "", {}};
  Router::Resolution r = mux.Resolve(req);
  ASSERT_EQ(r.route, nullptr);
  EXPECT_EQ(r.response.status, 404);
  EXPECT_EQ(r.response.body, "404 page not found\n");
  EXPECT_EQ(r.response.Header("X-Content-Type-Options").value_or(""), "nosniff");
}

}  // namespace
}  // namespace korvane::http
