// The fixed handlers, without sockets: health check, landing page, icon and
// the rate-limit step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "http/favicon.h"
#include "http/healthz.h"
#include "http/landing_page.h"
#include "http/ratelimit_step.h"

namespace korvane::http {
namespace {

using ::testing::HasSubstr;

// The braces fill HttpRequest's members in order: method, path, query and an empty header list, so
// a reordered struct would mix them up here.
HttpRequest Req(std::string method, std::string path, std::string query = "") {
  return HttpRequest{std::move(method), std::move(path), std::move(query), {}};
}

TEST(HealthzTest, BodyIsExactCompactJSON) {
  // Neither the method nor the query may change the answer. HEAD gets the full body too: leaving
  // it out is the connection's work, through the head flag of WriteResponse.
  for (const char* method : {"GET", "POST", "PUT", "HEAD"}) {
    SCOPED_TRACE(method);
    Response r = ServeHealthz("korvane", Req(method, "/healthz", "verbose=1"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(r.body, "{\"status\":\"ok\",\"message\":\"korvane is running normally.\"}\n");
  }
}

TEST(HealthzTest, EscapesHTMLSpecialsAndControls) {
  Response r = ServeHealthz("a<b>&\"c\\\n\x01\xff", Req("GET", "/healthz"));
  EXPECT_EQ(
      r.body,
      "{\"status\":\"ok\",\"message\":\"a\\u003cb\\u003e\\u0026\\\"c\\\\\\n\\u0001\xef\xbf\xbd"
      " is running normally.\"}\n");
}

TEST(HealthzTest, FailedEncodingAnswers500) {
  // The third argument stands in for the JSON encoder and always fails; its error text must not
  // reach the client, which gets the fixed body below.
  Response r = ServeHealthz(
      "korvane", Req("GET", "/healthz"),
      [](const healthzResponse&) -> Result<std::string> { return Error("unsupported value"); });
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Internal Server Error\n");
  EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Header("X-Content-Type-Options").value_or(""), "nosniff");
}

// The page the service serves with its default settings, byte for byte; the
// golden file leaves the built-in style sheet out.
TEST(LandingPageTest, DefaultPageMatchesTheGoldenFile) {
  const std::string path = std::string(KORVANE_SOURCE_DIR) + "/testdata/golden/landing_page.html";
  std::ifstream in(path, std::ios::binary);
  // Without this stop an unreadable file would give an empty golden text and a misleading mismatch
  // at the end.
  ASSERT_TRUE(in) << path;
  std::stringstream golden;
  golden << in.rdbuf();
  LandingPageHandler page = NewLandingPage(
      "", "korvane", {{"/metrics", "Metrics"}, {"/healthz", "Health Check"}}, "1.0.0");
  // A copy, since the style sheet is cut out of it below.
  std::string html = page.page();
  const std::string sheet = "<style>" + std::string(BuiltinLandingPageCSS()) + "</style>";
  const size_t at = html.find(sheet);
  // Must hold before the replace: std::string::replace throws when its position is npos.
  ASSERT_NE(at, std::string::npos);
  html.replace(at, sheet.size(), "<style></style>");
  EXPECT_EQ(html, golden.str());
}

TEST(LandingPageTest, HoldsTitleHeadingLinksInOrderAndVersion) {
  LandingPageHandler page = NewLandingPage(
      "", "korvane", {{"/custom/path", "Metrics"}, {"/healthz", "Health Check"}}, "1.2.3");
  const std::string& html = page.page();
  EXPECT_TRUE(html.starts_with("\n<!DOCTYPE html>"));
  EXPECT_THAT(html, HasSubstr("<meta charset=\"UTF-8\">"));
  EXPECT_THAT(
      html,
      HasSubstr("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"));
  EXPECT_THAT(html, HasSubstr("<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">"));
  EXPECT_THAT(html, HasSubstr("<title>korvane</title>"));
  EXPECT_THAT(html, HasSubstr("<h1>korvane</h1>"));
  size_t metrics = html.find("<li><a href=\"/custom/path\">Metrics</a></li>");
  size_t health = html.find("<li><a href=\"/healthz\">Health Check</a></li>");
  ASSERT_NE(metrics, std::string::npos);
  // Both links must be found before their order is compared: npos is the largest size_t, so a
  // missing second link would pass the EXPECT_LT.
  ASSERT_NE(health, std::string::npos);
  EXPECT_LT(metrics, health);
  EXPECT_THAT(html, HasSubstr("<p class=\"version\">Version: 1.2.3</p>"));
  // The built-in sheet, with the animations of both halves.
  EXPECT_THAT(html, HasSubstr("<style>" + std::string(BuiltinLandingPageCSS()) + "</style>"));
  for (const char* anim : {"fadeInDown", "gradientShift", "bounce", "float", "pulse"}) {
    EXPECT_THAT(std::string(BuiltinLandingPageCSS()), HasSubstr(std::string("@keyframes ") + anim));
  }
}

TEST(LandingPageTest, InsertsValuesUnescaped) {
  // Text that looks like markup or template syntax stays as it is.
  LandingPageHandler page = NewLandingPage("b{}", "<i>k&v {{.Name}}</i>",
                                           {{"/m?a=1&b=\"2\"", "<b>M</b> {{end}}"}}, "1.0.0<br>");
  EXPECT_THAT(page.page(), HasSubstr("<style>b{}</style>"));
  // Double braces inside a value must survive too: inserted text is not expanded in a second pass.
  EXPECT_THAT(page.page(), HasSubstr("<h1><i>k&v {{.Name}}</i></h1>"));
  EXPECT_THAT(page.page(), HasSubstr("<a href=\"/m?a=1&b=\"2\"\"><b>M</b> {{end}}</a>"));
  EXPECT_THAT(page.page(), HasSubstr("Version: 1.0.0<br></p>"));
}

TEST(LandingPageTest, ServesRootOnlyAnd404Elsewhere) {
  LandingPageHandler page = NewLandingPage("", "korvane", {}, "1.0.0");
  for (const char* method : {"GET", "POST"}) {
    Response r = page.ServeHTTP(Req(method, "/", "x=1"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/html; charset=UTF-8");
    EXPECT_EQ(r.body, page.page());
  }
  // Only the exact path "/" is the page; for other paths the handler itself answers 404.
  Response r = page.ServeHTTP(Req("GET", "/metrics/"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Header("X-Content-Type-Options").value_or(""), "nosniff");
}

// Reads back what PutLE32 in favicon.cc writes; at + 3 must lie inside s. Each char goes through
// uint8_t first, because a signed char of 0x80 or more would sign-extend and spoil the higher
// bytes. The size 4264 is 0x10a8, stored as a8 10 00 00: 168 + (16 << 8) = 4264.
uint32_t LE32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

TEST(FaviconTest, IsOne32x32TrueColourIcon) {
  favicon icon = NewFavicon();
  const std::string& b = icon.body();
  // 6 + 16 bytes of directory, 40 of bitmap header, 32 * 32 * 4 = 4096 of pixels and 32 * 4 = 128
  // of mask. An ASSERT, as the reads below index into these bytes.
  ASSERT_EQ(b.size(), 4286u);
  // The explicit length is needed: the literal starts with a NUL, at which a plain C string would
  // end.
  EXPECT_EQ(b.substr(0, 6), std::string("\0\0\1\0\1\0", 6));  // icon, one image
  EXPECT_EQ(b.substr(6, 4), std::string("\x20\x20\0\0", 4));  // 32x32, no palette
  EXPECT_EQ(b.substr(10, 4), std::string("\1\0\x20\0", 4));   // 1 plane, 32 bpp
  EXPECT_EQ(LE32(b, 14), 4264u);                              // image bytes
  EXPECT_EQ(LE32(b, 18), 22u);                                // image offset
  EXPECT_EQ(LE32(b, 22), 40u);                                // BITMAPINFOHEADER
  EXPECT_EQ(LE32(b, 26), 32u);
  EXPECT_EQ(LE32(b, 30), 64u);  // colour rows and mask rows

  Response r = icon.ServeHTTP(Req("POST", "/favicon.ico"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type").value_or(""), "image/x-icon");
  EXPECT_EQ(r.body, b);
}

// Hands out a fixed number of tokens and never refills, so the tests depend on no clock. Once the
// count is at zero, each Get fails and leaves it there.
class FakeLimiter : public ratelimit::RateLimiter {
 public:
  explicit FakeLimiter(int tokens) : tokens_(tokens) {}
  Status Get() override {
    if (tokens_ == 0) return Error("rate limited");
    --tokens_;
    return {};
  }
  void Stop() override {}

 private:
  int tokens_;
};

TEST(RatelimitStepTest, PassesWhileTokensLastThenAnswers429) {
  // One token: the first run spends it, the second finds none.
  std::vector<Step> steps{Ratelimit(std::make_shared<FakeLimiter>(1))};
  HttpRequest req = Req("GET", "/metrics");
  Response first;
  // False means that no step answered; the connection then goes on to the route's handler.
  EXPECT_FALSE(RunSteps(steps, req, first));
  Response second;
  // The response is filled in only when a step answered, so the checks below need this to hold.
  ASSERT_TRUE(RunSteps(steps, req, second));
  EXPECT_EQ(second.status, 429);
  EXPECT_EQ(second.Header("Content-Type").value_or(""), "text/html");
  // The limiter's error text becomes the body.
  EXPECT_EQ(second.body, "rate limited");
}

TEST(RatelimitStepTest, WithoutLimiterEveryRequestPasses) {
  std::vector<Step> steps{Ratelimit(nullptr)};
  HttpRequest req = Req("GET", "/metrics");
  // Several rounds, so that a step that lets just the first request through would fail.
  for (int i = 0; i < 3; ++i) {
    Response r;
    EXPECT_FALSE(RunSteps(steps, req, r));
  }
}

TEST(RequestStepsTest, AStepThatAnsweredEndsTheChain) {
  int later = 0;
  std::vector<Step> steps{[](Exchange& r) {
                            // Set before Fail, as the error's text is what the client gets as the
                            // body.
                            r.error = Error("teapot");
                            r.Fail(418);
                          },
                          [&later](Exchange&) { ++later; }};
  HttpRequest req = Req("GET", "/metrics");
  Response r;
  EXPECT_TRUE(RunSteps(steps, req, r));
  // The second step would have raised the count; zero shows that RunSteps stopped at the first
  // answer.
  EXPECT_EQ(later, 0);
  EXPECT_EQ(r.status, 418);
  EXPECT_EQ(r.body, "teapot");
}

}  // namespace
}  // namespace korvane::http
