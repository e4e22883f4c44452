/*
 * Turns the command line into a ParseOutcome: settings, a help text, a version request or a
 * failure message. ParseArgs has Tokenize cut the arguments up, then walks the tokens, looks each
 * flag up, lets TakeValue consume its argument and stores the result through SetSwitch or
 * SetValue. The kFlags table feeds both this parsing and HelpText. ReadCommandLine runs it all on
 * a real argv, and ValuesOrExit then hands back the settings or prints and ends the process.
 */
#include "cli/flags.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/ascii.h"
#include "base/number.h"
#include "base/quote.h"

namespace korvane::cli {

namespace {

// Pattern: a family of flags whose names the parser reads apart (the
// collector switches and options); its entry only stands in the help, with
// `name` as the form shown there.
enum class Kind { Switch, Text, Duration, Int, Pattern };

struct FlagDef {
  std::string_view name;
  std::string_view short_name;  // one UTF-8 character, or empty
  Kind kind;
  // None for scrape_uri and the switches that are off unless given; "true"
  // for a switch that is on unless turned off.
  std::optional<std::string_view> default_text;
  std::string_view help;  // exact text, do not reword
};

// Declaration order is the order of the help listing.
constexpr std::array<FlagDef, 22> kFlags{{
    {"help", "h", Kind::Switch, std::nullopt, "Show help."},
    {"scrape_uri", "s", Kind::Text, std::nullopt, "Scrape URI"},
    {"insecure", "", Kind::Switch, std::nullopt,
     "Ignore server certificate if using https, Default: false."},
    {"config", "c", Kind::Text, "/etc/pelk-exporter/korvane.yaml", "Configuration file"},
    {"rate_limit_interval", "", Kind::Duration, "1s", "rate limit interval"},
    {"rate_limit_size", "", Kind::Int, "100", "rate limit size"},
    {"use_ratelimit", "", Kind::Switch, std::nullopt, "use rate limit"},
    {"path.procfs", "", Kind::Text, "/proc",
     "Where the proc file system is mounted (the host's, in a container)."},
    {"path.sysfs", "", Kind::Text, "/sys",
     "Where the sys file system is mounted (the host's, in a container)."},
    {"path.rootfs", "", Kind::Text, "/",
     "Where the root file system is mounted (the host's, in a container), for the filesystem "
     "collector."},
    {"[no-]collector.NAME", "", Kind::Pattern, std::nullopt,
     "Switch the collector NAME on or off; korvane(8) lists the collectors and which are on "
     "by default."},
    {"collector.NAME.OPTION=VALUE", "", Kind::Pattern, std::nullopt,
     "Set an option of the collector NAME; korvane(8) lists the options. The textfile "
     "collector reads the *.prom files of its directory option, by default "
     "/var/lib/korvane/textfile."},
    {"web.config.file", "", Kind::Text, std::nullopt,
     "Web configuration file (YAML) that turns on TLS, client certificate checks and basic "
     "authentication; see korvane(8)."},
    {"web.read-header-timeout", "", Kind::Duration, "10s",
     "Time a client has to finish the TLS handshake, and to send a request's headers."},
    {"web.idle-timeout", "", Kind::Duration, "5m",
     "Time a kept-alive connection may wait for its next request; longer than the scrape "
     "interval."},
    {"web.write-timeout", "", Kind::Duration, "1m",
     "Time a client has to take a whole response from its first byte; longer than the scrape "
     "timeout."},
    {"web.max-connections", "", Kind::Int, "0",
     "Most connections open at once (0: derived from the open-file limit); at the cap the one "
     "idle the longest is closed."},
    {"web.gzip-level", "", Kind::Int, "1",
     "Compression level of gzip responses, from 1 (least CPU) to 9 (fewest bytes)."},
    {"read.io-uring", "", Kind::Switch, "true",
     "Read each scrape's kernel files in one io_uring submission where the system allows it; "
     "off: one pread call per file."},
    {"check-config", "", Kind::Switch, std::nullopt,
     "Check the command line and configuration file, print the settings a start would use, "
     "and exit."},
    {"hash-password", "", Kind::Switch, std::nullopt,
     "Read a password from standard input, print its bcrypt hash for basic_auth_users in the "
     "web configuration file, and exit."},
    {"version", "", Kind::Switch, std::nullopt, "Show the version and exit."},
}};
// Positions in kFlags; 10 and 11 are left out because they are the Pattern entries, which FindLong
// skips. Inserting or moving a table entry shifts the later positions, and these numbers must
// follow, or values land in the wrong field without a compile error.
constexpr size_t kHelp = 0, kScrapeURI = 1, kInsecure = 2, kConfig = 3, kInterval = 4, kSize = 5,
                 kUseRatelimit = 6, kProcfs = 7, kSysfs = 8, kRootfs = 9, kWebConfig = 12,
                 kReadHeaderTimeout = 13, kIdleTimeout = 14, kWriteTimeout = 15,
                 kMaxConnections = 16, kGzipLevel = 17, kReadIoUring = 18, kCheckConfig = 19,
                 kHashPassword = 20, kVersion = 21;

constexpr std::string_view kDescription =
    "Serves this host's kernel statistics (CPU time and frequency, memory, NUMA, load, paging, "
    "interrupts, CPU vulnerabilities and more, read from /proc and /sys at each scrape) over "
    "HTTP in the Prometheus exposition formats. Settings come from the flags below and from one "
    "YAML configuration file; see korvane(8) for its keys and for the metrics.";

// The help lists the flags only; commands and YAML, which lose their meaning
// when wrapped to a narrow terminal, stand in the manual page and the README.
constexpr std::string_view kSeeAlso =
    "Examples: korvane(8). TLS and basic authentication step by step: the README.";

// Serves both given switches and the defaults that ParseArgs fills in. An index without a case is
// ignored silently, so a new Switch entry in kFlags needs a case here.
void SetSwitch(FlagValues& v, size_t flag, bool on) {
  switch (flag) {
    case kHelp:
      v.help = on;
      break;
    case kInsecure:
      v.insecure = on;
      break;
    case kUseRatelimit:
      v.use_ratelimit = on;
      break;
    case kReadIoUring:
      v.read_io_uring = on;
      break;
    case kCheckConfig:
      v.check_config = on;
      break;
    case kHashPassword:
      v.hash_password = on;
      break;
    case kVersion:
      v.version = on;
      break;
    default:
      break;
  }
}

// Only the rate limit's interval and size are parsed here and can fail, leaving their field
// untouched. The other values are stored as text, even the numeric ones. Pattern entries reach the
// default case when ParseArgs fills in defaults, and do nothing there.
Status SetValue(FlagValues& v, size_t flag, std::string_view value) {
  switch (flag) {
    case kScrapeURI:
      v.scrape_uri = std::string(value);
      break;
    case kConfig:
      v.config = std::string(value);
      break;
    case kProcfs:
      v.procfs = std::string(value);
      break;
    case kSysfs:
      v.sysfs = std::string(value);
      break;
    case kRootfs:
      v.rootfs = std::string(value);
      break;
    case kWebConfig:
      v.web_config_file = std::string(value);
      break;
    // Checked at set-up, where the configuration file's values are checked
    // too, with the same messages.
    case kReadHeaderTimeout:
      v.read_header_timeout = std::string(value);
      break;
    case kIdleTimeout:
      v.idle_timeout = std::string(value);
      break;
    case kWriteTimeout:
      v.write_timeout = std::string(value);
      break;
    case kMaxConnections:
      v.max_connections = std::string(value);
      break;
    case kGzipLevel:
      v.gzip_level = std::string(value);
      break;
    case kInterval: {
      auto d = ParseDuration(value);
      if (!d) return d.error();
      v.rate_limit_interval = *d;
      break;
    }
    case kSize: {
      auto n = ParseInt(value, 0, "strconv.ParseInt: ");
      if (!n) return n.error();
      v.rate_limit_size = *n;
      break;
    }
    default:
      break;
  }
  return {};
}

// The text member is a view into the caller's argument, so tokens must not outlive the argument
// strings. The written member is a copy because the dashes are put back in front.
struct Token {
  enum class Type { Long, Short, Arg };
  Type type;
  std::string_view text;  // flag name without dashes, or the argument
  std::string written;    // as shown in messages: "--name", "-c", or the argument
};

// The flag as a message shows it: its dashes, then its name.
std::string Written(std::string_view dashes, std::string_view name) {
  std::string w(dashes);
  w.append(name);
  return w;
}

// Works on form alone, without knowing which flags exist. "--config=/a" gives Long "config" and
// Arg "/a", the same tokens as "--config /a"; "-hs" gives Short "h" and Short "s". The "--" itself
// leaves no token, and everything after it is an Arg. A value that starts with a dash therefore
// needs "=" or a "--" before it, or it is read as a flag.
std::vector<Token> Tokenize(const std::vector<std::string_view>& args) {
  std::vector<Token> tokens;
  bool rest_plain = false;
  for (std::string_view arg : args) {
    if (rest_plain) {
      tokens.push_back({Token::Type::Arg, arg, std::string(arg)});
    } else if (arg == "--") {
      rest_plain = true;
    } else if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      // Only the first "=" splits, so "--config=a=b" has the value "a=b". "--config=" still yields
      // an empty Arg, which keeps the flag from taking the next argument as its value.
      const size_t eq = name.find('=');
      if (eq == std::string_view::npos) {
        tokens.push_back({Token::Type::Long, name, Written("--", name)});
      } else {
        std::string_view value = name.substr(eq + 1);
        name = name.substr(0, eq);
        tokens.push_back({Token::Type::Long, name, Written("--", name)});
        tokens.push_back({Token::Type::Arg, value, std::string(value)});
      }
    } else if (arg.starts_with("-")) {
      // Each character is a short flag of its own; "-" alone yields nothing.
      std::string_view chars = arg.substr(1);
      while (!chars.empty()) {
        // The lower bound of 1 guarantees progress. An invalid byte becomes a short flag of its
        // own, which no table entry matches.
        const auto width = static_cast<size_t>(std::max(DecodeUTF8(chars).width, 1));
        std::string_view c = chars.substr(0, width);
        tokens.push_back({Token::Type::Short, c, Written("-", c)});
        chars.remove_prefix(width);
      }
    } else {
      tokens.push_back({Token::Type::Arg, arg, std::string(arg)});
    }
  }
  return tokens;
}

// Returns a position in kFlags, comparable with kHelp and the others. Pattern names are help text
// and must not match as flags.
std::optional<size_t> FindLong(std::string_view name) {
  for (size_t i = 0; i < kFlags.size(); ++i) {
    if (kFlags[i].kind != Kind::Pattern && kFlags[i].name == name) return i;
  }
  return std::nullopt;
}

// A collector flag: "collector.NAME" and "no-collector.NAME" switch, and
// "collector.NAME.OPTION" sets an option. Which names and options exist is
// for the collectors to say; here only the form counts.
struct CollectorFlag {
  std::string_view name;
  std::string_view option;  // empty for a switch
  bool on = true;
};

// "no-collector.cpu" gives the name "cpu" with on false; "collector.textfile.directory" gives
// "textfile" and the option "directory". The first dot ends the name, so later dots stay in the
// option. "collector." and "collector.cpu." are refused for their empty parts. The returned views
// point into text.
std::optional<CollectorFlag> FindCollectorFlag(std::string_view text) {
  static constexpr std::string_view kPrefix = "collector.";
  CollectorFlag flag;
  if (text.starts_with("no-")) {
    flag.on = false;
    text.remove_prefix(3);
  }
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  const size_t dot = text.find('.');
  flag.name = text.substr(0, dot);
  if (dot != std::string_view::npos) flag.option = text.substr(dot + 1);
  // An option has no off form: the no- form is for switches only.
  if (flag.name.empty() || (dot != std::string_view::npos && (flag.option.empty() || !flag.on))) {
    return std::nullopt;
  }
  return flag;
}

// TakeValue uses this to choose its message: an unknown flag is reported before a missing value.
bool IsLongFlag(std::string_view text) {
  return FindLong(text) || (text.starts_with("no-") && FindLong(text.substr(3))) ||
         FindCollectorFlag(text);
}

// Most entries have an empty short_name, which stands for no short form and is passed over.
std::optional<size_t> FindShort(std::string_view c) {
  for (size_t i = 0; i < kFlags.size(); ++i) {
    if (!kFlags[i].short_name.empty() && kFlags[i].short_name == c) return i;
  }
  return std::nullopt;
}

// The value of the flag at tokens[t]: the next token, which t moves onto.
// Fails when there is none or the next token is a flag.
Result<std::string_view> TakeValue(const std::vector<Token>& tokens, size_t& t) {
  const Token& tok = tokens[t];
  if (t + 1 >= tokens.size()) return Error("expected argument for flag '" + tok.written + "'");
  if (const Token& next = tokens[t + 1]; next.type != Token::Type::Arg) {
    // A row of short flags such as "-c/path" fails on its first unknown
    // letter rather than on the missing value.
    if (next.type == Token::Type::Short && !FindShort(next.text)) {
      return Error("unknown short flag '" + next.written + "'");
    }
    if (next.type == Token::Type::Long && !IsLongFlag(next.text)) {
      return Error("unknown long flag '" + next.written + "'");
    }
    return Error("expected argument for flag '" + tok.written + "'");
  }
  // Leaves t on the value, so that the ++t of the loop in ParseArgs steps to the token after it.
  return tokens[++t].text;
}

// Starts from a fresh outcome, so the settings read before the failure are dropped.
ParseOutcome Fail(std::string text) {
  ParseOutcome out;
  out.kind = ParseOutcome::Kind::Failure;
  out.text = std::move(text);
  return out;
}

// Splits on blanks and fills lines greedily, the first line up to first_width
// characters and the others up to rest_width; a word longer than its line
// stands alone.
std::vector<std::string> Wrap(std::string_view text, int first_width, int rest_width) {
  std::vector<std::string> lines;
  // Evaluated anew for each word, so the limit changes from first_width to rest_width once a line
  // has been pushed. The bound of 1 matters when a narrow terminal makes a width negative: cast to
  // size_t, it would become a huge limit and nothing would wrap.
  auto limit = [&] {
    return static_cast<size_t>(std::max(lines.empty() ? first_width : rest_width, 1));
  };
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    pos = end;
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= limit()) {
      line += ' ';
      line += word;
    } else {
      lines.push_back(std::move(line));
      line = word;
    }
  }
  // Blank text still gives one empty line, so the result is never empty and HelpText may read
  // help[0].
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

// Builds the left column of the help. Examples are "-h, --help", "--[no-]read.io-uring",
// "--rate_limit_size=100" and, for a flag without a default, "-s, --scrape_uri=SCRAPE_URI". Text
// defaults are quoted, while numbers and durations stand bare.
std::string Form(const FlagDef& f) {
  std::string form;
  if (!f.short_name.empty()) {
    form += Written("-", f.short_name);
    form += ", ";
  }
  // A switch that is on unless turned off shows its off form too.
  form += Written(f.kind == Kind::Switch && f.default_text == "true" ? "--[no-]" : "--", f.name);
  if (f.kind == Kind::Switch || f.kind == Kind::Pattern) return form;
  form += '=';
  if (!f.default_text) {
    for (char c : f.name) form += ToUpperASCII(c);
  } else if (f.kind == Kind::Text) {
    form += Quote(*f.default_text);
  } else {
    form += *f.default_text;
  }
  return form;
}

}  // namespace

// Reads flags up to the first free argument, fills in defaults for those not given, then fails if
// tokens are left. Errors and the help and version requests return at once, so the leftmost wins:
// "--help --bogus" shows the help, "--bogus --help" fails. Those early outcomes carry no complete
// settings.
ParseOutcome ParseArgs(const std::vector<std::string_view>& args, std::string_view program,
                       int width) {
  const std::vector<Token> tokens = Tokenize(args);
  ParseOutcome out;
  std::array<bool, kFlags.size()> given{};
  size_t t = 0;
  for (; t < tokens.size() && tokens[t].type != Token::Type::Arg; ++t) {
    const Token& tok = tokens[t];
    if (tok.type == Token::Type::Long) {
      if (const std::optional<CollectorFlag> cf = FindCollectorFlag(tok.text)) {
        // Creates the entry on first mention and reuses it afterwards, so a switch and several
        // options of one collector gather in one choice. For a repeated switch or option the last
        // one counts.
        CollectorChoice& choice = out.values.collectors[std::string(cf->name)];
        if (cf->option.empty()) {
          choice.enabled = cf->on;
          continue;
        }
        Result<std::string_view> value = TakeValue(tokens, t);
        if (!value) return Fail(value.error().text());
        choice.options[std::string(cf->option)] = std::string(*value);
        continue;
      }
    }
    std::optional<size_t> flag;
    bool switch_on = true;
    if (tok.type == Token::Type::Long) {
      flag = FindLong(tok.text);
      if (!flag && tok.text.starts_with("no-")) {
        // Only switches have an off form: "--no-insecure" is accepted, but "--no-config" is
        // reported as unknown. The full name is tried first, before "no-" is cut off.
        flag = FindLong(tok.text.substr(3));
        if (flag && kFlags[*flag].kind != Kind::Switch) flag.reset();
        switch_on = false;
      }
      if (!flag) return Fail("unknown long flag '" + tok.written + "'");
    } else {
      flag = FindShort(tok.text);
      if (!flag) return Fail("unknown short flag '" + tok.written + "'");
    }
    // Set for the off form too; otherwise the defaults below would turn "--no-read.io-uring" back
    // on.
    given[*flag] = true;
    if (kFlags[*flag].kind == Kind::Switch) {
      SetSwitch(out.values, *flag, switch_on);
      if (*flag == kHelp && switch_on) {
        out.kind = ParseOutcome::Kind::Help;
        out.text = HelpText(program, width);
        return out;
      }
      if (*flag == kVersion && switch_on) {
        out.kind = ParseOutcome::Kind::Version;
        return out;
      }
      continue;
    }
    Result<std::string_view> value = TakeValue(tokens, t);
    if (!value) return Fail(value.error().text());
    if (Status st = SetValue(out.values, *flag, *value); !st) return Fail(st.error().text());
  }

  for (size_t i = 0; i < kFlags.size(); ++i) {
    if (given[i]) continue;
    if (kFlags[i].kind == Kind::Switch) {
      // An empty default_text compares unequal to "true", so switches without a default are set to
      // off.
      SetSwitch(out.values, i, kFlags[i].default_text == "true");
    } else {
      (void)SetValue(out.values, i, kFlags[i].default_text.value_or(""));  // constants: cannot fail
    }
  }
  // These tell a given flag from a default even where the texts agree: "--path.procfs=/proc" sets
  // procfs_set, and leaving the flag out does not.
  out.values.procfs_set = given[kProcfs];
  out.values.sysfs_set = given[kSysfs];
  out.values.rootfs_set = given[kRootfs];
  out.values.web_config_file_set = given[kWebConfig];
  out.values.read_header_timeout_set = given[kReadHeaderTimeout];
  out.values.idle_timeout_set = given[kIdleTimeout];
  out.values.write_timeout_set = given[kWriteTimeout];
  out.values.max_connections_set = given[kMaxConnections];
  out.values.gzip_level_set = given[kGzipLevel];
  out.values.read_io_uring_set = given[kReadIoUring];

  if (t < tokens.size()) {
    std::string rest;
    // Flags after the first free argument were not parsed and are listed with it. The message is
    // put together from tokens, so "a --config=x" shows as 'a --config x'.
    for (size_t i = t; i < tokens.size(); ++i) {
      if (!rest.empty()) rest += ' ';
      rest += tokens[i].written;
    }
    const bool several = tokens.size() - t > 1;
    return Fail(std::string(several ? "unexpected arguments '" : "unexpected argument '") + rest +
                "'");
  }
  return out;
}

std::string HelpText(std::string_view program, int width) {
  constexpr size_t kMaxInlineForm = 20;  // longer forms put their help on the next line
  std::string out;

  constexpr int kUsageIndent = 7;  // lines up under the program name
  // The first line already contains "usage: " and may use the full width; later lines give up the
  // indent that is put before them.
  const std::vector<std::string> usage =
      Wrap("usage: " + std::string(program) + " [<flags>]", width, width - kUsageIndent);
  for (size_t i = 0; i < usage.size(); ++i) {
    if (i > 0) out += std::string(kUsageIndent, ' ');
    out += usage[i];
    out += '\n';
  }

  out += '\n';
  for (const std::string& line : Wrap(kDescription, width, width)) out += line + '\n';

  out += "\nFlags:\n";
  std::vector<std::string> forms;
  size_t column = 0;
  for (const FlagDef& f : kFlags) {
    forms.push_back(Form(f));
    if (forms.back().size() < kMaxInlineForm) column = std::max(column, forms.back().size());
  }
  // Two blanks before the form and two after the widest short one. With the present table that is
  // --path.sysfs="/sys" at 19 characters, so help texts start after 23 blanks and have 57 columns
  // on a terminal of 80.
  const size_t indent = 2 + column + 2;
  for (size_t i = 0; i < kFlags.size(); ++i) {
    const std::vector<std::string> help =
        Wrap(kFlags[i].help, width - static_cast<int>(indent), width - static_cast<int>(indent));
    out += "  " + forms[i];
    size_t first = 0;
    // A short form shares its line with the first help line, padded to the common column: "-h,
    // --help" has 10 characters and gets 19 - 10 + 2 = 11 blanks. The loop below must then start
    // at the second line.
    if (forms[i].size() < kMaxInlineForm) {
      out += std::string(column - forms[i].size() + 2, ' ') + help[0];
      first = 1;
    }
    out += '\n';
    for (size_t j = first; j < help.size(); ++j) out += std::string(indent, ' ') + help[j] + '\n';
  }
  out += '\n';
  for (const std::string& line : Wrap(kSeeAlso, width, width)) out += line + '\n';
  return out;
}

// The last path element: "/usr/bin/korvane" and "korvane/" both give "korvane". A path of slashes
// alone gives "/", because the trimming keeps one character.
std::string ProgramName(std::string_view argv0) {
  if (argv0.empty()) return ".";
  while (argv0.size() > 1 && argv0.back() == '/') argv0.remove_suffix(1);
  if (argv0 == "/") return "/";
  const size_t slash = argv0.rfind('/');
  return std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

// COLUMNS wins over the terminal, but only if the whole value is a positive number that fits an
// int; "", "80x" and "0" are passed over.
int OutputWidth() {
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    std::string_view s(columns);
    int n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc() && end == s.data() + s.size() && n > 0) return n;
  }
  winsize ws{};
  // Asks about standard error because ValuesOrExit prints the help there. When it is not a
  // terminal the call fails and 80 is used.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The views in args point into argv, which must stay valid during the call. With argc 0 the
// program name becomes ".".
ParseOutcome ReadCommandLine(int argc, const char* const* argv) {
  std::string program = ProgramName(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The width only matters for the help text, but reading it is cheap.
  ParseOutcome outcome = ParseArgs(args, program, OutputWidth());
  // Failure outcomes need the name for the message that ValuesOrExit prints.
  outcome.program = std::move(program);
  return outcome;
}

FlagValues ValuesOrExit(ParseOutcome outcome, std::string_view version_line) {
  // Returns only for Values, as std::exit ends the other cases. Help goes to standard error and
  // the version to standard output, both with status 0; a failure goes to standard error with
  // status 1.
  switch (outcome.kind) {
    case ParseOutcome::Kind::Values:
      break;
    case ParseOutcome::Kind::Help:
      std::fputs(outcome.text.c_str(), stderr);
      std::fflush(stderr);
      std::exit(0);
    case ParseOutcome::Kind::Version: {
      const std::string line = std::string(version_line) + '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      std::exit(0);
    }
    case ParseOutcome::Kind::Failure: {
      const std::string line = outcome.program + ": error: " + outcome.text + ", try --help\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
      std::exit(1);
    }
  }
  // A returned member is not moved implicitly; without std::move the settings would be copied.
  return std::move(outcome.values);
}

}  // namespace korvane::cli
