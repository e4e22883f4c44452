/*
 * Assembles one HTML page as a string and serves it unchanged. NewLandingPage joins the style
 * sheet, name, links and version in document order, then moves the finished text into a
 * LandingPageHandler. ServeHTTP compares the path and copies that text into a response, so nothing
 * is rendered per request. A change to a link or the version therefore needs a new handler.
 */
#include "http/landing_page.h"

namespace korvane::http {
namespace {

// Two sheets, one after the other: the first fades the headings in once, the
// second (which wins by the cascade where both speak) keeps the page moving.
constexpr std::string_view kCSS = R"(
/* sheet one: entrance animations */
body {
  font-family: Arial, sans-serif;
  font-size: 18px;
  line-height: 1.8;
  color: #ffffff;
  text-align: center;
  background: linear-gradient(45deg, #6e7dff, #00b5e2);
  margin: 0;
  padding: 0;
  min-height: 100vh;
  display: flex;
  flex-direction: column;
  justify-content: center;
  align-items: center;
  transition: all 0.3s ease-in-out;
}
h1 {
  font-size: 4.5em;
  font-weight: bold;
  color: #ffffff;
  margin: 20px 0;
  text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
  animation: fadeInDown 1s ease-in-out;
}
h2 {
  font-size: 2.8em;
  font-weight: 500;
  color: #f0f0f0;
  text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);
  animation: fadeInUp 1s ease-in-out;
}
ul {
  list-style: none;
  padding: 0;
  margin: 50px 0;
  display: flex;
  flex-direction: column;
  align-items: center;
}
li {
  width: 80%;
  max-width: 600px;
  background: rgba(255, 255, 255, 0.15);
  border-radius: 20px;
  margin: 15px 0;
  padding: 25px;
  font-size: 1.6em;
  backdrop-filter: blur(10px);
  transition: transform 0.4s ease-in-out, box-shadow 0.4s ease-in-out;
  cursor: pointer;
}
li:hover {
  transform: translateY(-5px) scale(1.05);
  box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
}
a {
  color: #ffffff;
  font-weight: bold;
  font-size: 1.5em;
  text-decoration: none;
  padding: 12px 25px;
  border-radius: 12px;
  background: rgba(255, 255, 255, 0.15);
  display: inline-block;
  transition: background 0.3s ease-in-out, transform 0.3s ease-in-out;
}
a:hover {
  background: rgba(255, 255, 255, 0.25);
  transform: scale(1.1);
}
p {
  font-size: 1.5em;
  color: #e0e0e0;
  max-width: 800px;
  margin: 20px auto 0;
  text-align: center;
}
p.version {
  font-size: 1.3em;
  color: #f0f0f0;
  margin-top: 50px;
}
button {
  font-size: 1.4em;
  padding: 12px 30px;
  border: none;
  border-radius: 12px;
  background: rgba(255, 255, 255, 0.2);
  color: #ffffff;
  cursor: pointer;
  transition: all 0.3s ease-in-out;
}
button:hover {
  background: rgba(255, 255, 255, 0.3);
  transform: scale(1.1);
}
@keyframes fadeInDown {
  from { opacity: 0; transform: translateY(-20px); }
  to { opacity: 1; transform: translateY(0); }
}
@keyframes fadeInUp {
  from { opacity: 0; transform: translateY(20px); }
  to { opacity: 1; transform: translateY(0); }
}
@media (max-width: 768px) {
  h1 { font-size: 3.5em; }
  h2 { font-size: 2.2em; }
  li { width: 90%; font-size: 1.4em; }
}

/* sheet two: continuous motion */
body {
  font-family: Arial, sans-serif;
  font-size: 18px;
  line-height: 1.8;
  color: #ffffff;
  text-align: center;
  background: linear-gradient(45deg, #6e7dff, #00b5e2);
  background-size: 200% 200%;
  margin: 0;
  padding: 0;
  min-height: 100vh;
  display: flex;
  flex-direction: column;
  justify-content: center;
  align-items: center;
  transition: all 0.3s ease-in-out;
  animation: gradientShift 8s ease-in-out infinite alternate;
}
h1 {
  font-size: 4.5em;
  font-weight: bold;
  color: #ffffff;
  margin: 20px 0;
  text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
  animation: bounce 3s ease-in-out infinite;
}
h2 {
  font-size: 2.8em;
  font-weight: 500;
  color: #f0f0f0;
  text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);
  animation: fadeInUp 2s ease-in-out infinite alternate;
}
ul {
  list-style: none;
  padding: 0;
  margin: 50px 0;
  display: flex;
  flex-direction: column;
  align-items: center;
}
li {
  width: 80%;
  max-width: 600px;
  background: rgba(255, 255, 255, 0.15);
  border-radius: 20px;
  margin: 15px 0;
  padding: 25px;
  font-size: 1.6em;
  backdrop-filter: blur(10px);
  transition: transform 0.4s ease-in-out, box-shadow 0.4s ease-in-out;
  cursor: pointer;
  animation: float 5s ease-in-out infinite alternate;
}
li:hover {
  transform: translateY(-5px) scale(1.05);
  box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
}
a {
  color: #ffffff;
  font-weight: bold;
  font-size: 1.5em;
  text-decoration: none;
  padding: 12px 25px;
  border-radius: 12px;
  background: rgba(255, 255, 255, 0.15);
  display: inline-block;
  transition: background 0.3s ease-in-out, transform 0.3s ease-in-out;
  animation: pulse 3s ease-in-out infinite;
}
a:hover {
  background: rgba(255, 255, 255, 0.25);
  transform: scale(1.1);
}
p {
  font-size: 1.5em;
  color: #e0e0e0;
  max-width: 800px;
  margin: 20px auto 0;
  text-align: center;
}
p.version {
  font-size: 1.3em;
  color: #f0f0f0;
  margin-top: 50px;
}
button {
  font-size: 1.4em;
  padding: 12px 30px;
  border: none;
  border-radius: 12px;
  background: rgba(255, 255, 255, 0.2);
  color: #ffffff;
  cursor: pointer;
  transition: all 0.3s ease-in-out;
  animation: pulse 4s ease-in-out infinite;
}
button:hover {
  background: rgba(255, 255, 255, 0.3);
  transform: scale(1.1);
}
@keyframes gradientShift {
  0% { background: linear-gradient(45deg, #6e7dff, #00b5e2); }
  100% { background: linear-gradient(45deg, #00b5e2, #6e7dff); }
}
@keyframes bounce {
  0%, 100% { transform: translateY(0); }
  50% { transform: translateY(-10px); }
}
@keyframes fadeInUp {
  from { opacity: 0.7; transform: translateY(10px); }
  to { opacity: 1; transform: translateY(0); }
}
@keyframes float {
  from { transform: translateY(0); }
  to { transform: translateY(-10px); }
}
@keyframes pulse {
  0%, 100% { transform: scale(1); }
  50% { transform: scale(1.05); }
}
@media (max-width: 768px) {
  h1 { font-size: 3.5em; }
  h2 { font-size: 2.2em; }
  li { width: 90%; font-size: 1.4em; }
}
)";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and the caller need not
// copy it.
std::string_view BuiltinLandingPageCSS() { return kCSS; }

// Renders by plain appending, so the order of the statements is the order of the markup. The
// arguments are taken by value, which leaves the caller's strings untouched when the style sheet
// is replaced below.
LandingPageHandler NewLandingPage(std::string CSS, std::string Name,
                                  std::vector<LandingPageLinks> Links, std::string Version) {
  // Copies the built-in sheet into the local string, so the code below treats a custom sheet and
  // the default alike. Any text that is not empty, even a single space, counts as custom and
  // replaces the whole sheet rather than adding to it.
  if (CSS.empty()) CSS = kCSS;
  std::string page;
  // Room for the sheet plus 1024 bytes of markup, to avoid repeated reallocation. It is a hint and
  // not a limit: with many links or long names the string grows past it.
  page.reserve(CSS.size() + 1024);
  // The page starts with a line break before the doctype. HTML parsers skip white space there, but
  // it is part of the served bytes, so a comparison of the exact body has to include it.
  page += "\n<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"UTF-8\">\n";
  page += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  page += "  <link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">\n";
  page.append("  <title>").append(Name).append("</title>\n");
  // The built-in sheet begins and ends with a line break, because its raw literal does, so the
  // style tags end up on lines apart from the rules.
  page.append("  <style>").append(CSS).append("</style>\n</head>\n<body>\n");
  // The name is needed a second time here, after the title, so it is appended and not moved from
  // in either place.
  page.append("  <h1>").append(Name).append("</h1>\n  <ul>\n");
  // Address becomes the link target and Text the visible label: {"/metrics", "Metrics"} gives
  // <li><a href="/metrics">Metrics</a></li>. With no links the list element is still written, just
  // empty.
  for (const LandingPageLinks& link : Links) {
    page.append("    <li><a href=\"").append(link.Address).append("\">");
    page.append(link.Text).append("</a></li>\n");
  }
  // The class ties this paragraph to the p.version rule of the built-in sheet; a custom sheet
  // needs a rule of the same name to style it. An empty version leaves the label "Version: " with
  // nothing after it.
  page.append("  </ul>\n  <p class=\"version\">Version: ").append(Version).append("</p>\n");
  page += "</body>\n</html>\n";
  // Moving hands the buffer to the handler without copying the page.
  return LandingPageHandler(std::move(page));
}

// Compares the whole path, so "/index.html" and an empty path both get the 404. The method is not
// looked at.
Response LandingPageHandler::ServeHTTP(const HttpRequest& request) const {
  if (request.path != "/") return NotFound();
  Response r;
  r.SetHeader("Content-Type", "text/html; charset=UTF-8");
  // A copy, since the handler keeps its page for the requests that follow.
  r.body = landingPage_;
  return r;
}

}  // namespace korvane::http
