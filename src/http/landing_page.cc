#include "http/landing_page.h"

namespace korvane::http {
namespace {

constexpr std::string_view kTemplate = R"(
<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <link rel="icon" type="image/x-icon" href="/favicon.ico">
  <title>{{.Name}}</title>
  <style>{{.CSS}}</style>
</head>
<body>
  <h1>{{.Name}}</h1>
  <ul>
{{range .Links}}    <li><a href="{{.Address}}">{{.Text}}</a></li>
{{end}}  </ul>
  <p class="version">Version: {{.Version}}</p>
</body>
</html>
)";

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

// Finds the next action "{{...}}" at or after pos; npos when none.
struct Action {
  size_t begin = std::string_view::npos;  // of "{{"
  size_t end = 0;                         // one past "}}"
  std::string_view text;                  // between the braces, trimmed
};

Result<Action> NextAction(std::string_view tmpl, size_t pos) {
  Action a;
  a.begin = tmpl.find("{{", pos);
  if (a.begin == std::string_view::npos) return a;
  size_t close = tmpl.find("}}", a.begin + 2);
  if (close == std::string_view::npos) return Error("template: unclosed action");
  a.end = close + 2;
  a.text = tmpl.substr(a.begin + 2, close - a.begin - 2);
  while (!a.text.empty() && a.text.front() == ' ') a.text.remove_prefix(1);
  while (!a.text.empty() && a.text.back() == ' ') a.text.remove_suffix(1);
  return a;
}

Status RenderLink(std::string_view body, const LandingPageLinks& link, std::string& out) {
  size_t pos = 0;
  for (;;) {
    Result<Action> a = NextAction(body, pos);
    if (!a) return a.error();
    if (a->begin == std::string_view::npos) break;
    out.append(body.substr(pos, a->begin - pos));
    if (a->text == ".Address") {
      out += link.Address;
    } else if (a->text == ".Text") {
      out += link.Text;
    } else {
      return Error("template: unknown field in range: " + std::string(a->text));
    }
    pos = a->end;
  }
  out.append(body.substr(pos));
  return {};
}

}  // namespace

std::string_view BuiltinLandingPageCSS() { return kCSS; }

Result<std::string> RenderLandingPage(std::string_view tmpl, const LandingPageConfig& config) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    Result<Action> a = NextAction(tmpl, pos);
    if (!a) return a.error();
    if (a->begin == std::string_view::npos) break;
    out.append(tmpl.substr(pos, a->begin - pos));
    pos = a->end;
    if (a->text == ".Name") {
      out += config.Name;
    } else if (a->text == ".CSS") {
      out += config.CSS;
    } else if (a->text == ".Version") {
      out += config.Version;
    } else if (a->text == "range .Links") {
      size_t end_pos = tmpl.find("{{end}}", pos);
      if (end_pos == std::string_view::npos) return Error("template: range without end");
      std::string_view body = tmpl.substr(pos, end_pos - pos);
      for (const LandingPageLinks& link : config.Links) {
        if (Status st = RenderLink(body, link, out); !st) return st.error();
      }
      pos = end_pos + std::string_view("{{end}}").size();
    } else {
      return Error("template: unknown field: " + std::string(a->text));
    }
  }
  out.append(tmpl.substr(pos));
  return out;
}

Result<LandingPageHandler> NewLandingPage(std::string CSS, std::string Name,
                                          std::vector<LandingPageLinks> Links,
                                          std::string Version) {
  LandingPageConfig config{std::move(CSS), std::move(Name), std::move(Links), std::move(Version)};
  if (config.CSS.empty()) config.CSS = std::string(kCSS);
  Result<std::string> page = RenderLandingPage(kTemplate, config);
  if (!page) return page.error();
  return LandingPageHandler(std::move(*page));
}

Response LandingPageHandler::ServeHTTP(const HttpRequest& request) const {
  if (request.path != "/") return NotFound();
  Response r;
  r.SetHeader("Content-Type", "text/html; charset=UTF-8");
  r.body = landingPage_;
  return r;
}

}  // namespace korvane::http
