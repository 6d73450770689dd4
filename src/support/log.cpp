#include "support/log.hpp"

#include "support/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vexo::log {
namespace {

using Writer = std::function<void(const std::string& line)>;

struct Logger {
  std::shared_mutex mutex;
  std::optional<Filter> filter;  // nullopt: nothing installed, nothing written
  bool colours = false;
  Writer writer;                              // empty: standard output
  std::vector<std::weak_ptr<void>> captures;  // type-erased Capture::Impl
  std::atomic<int> capture_count{0};
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: threads may log at exit
  return *instance;
}

std::optional<Level> parse_level(std::string_view s) {
  auto eq = [&](std::string_view w) {
    if (s.size() != w.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != w[i]) return false;
    }
    return true;
  };
  if (eq("trace")) return Level::Trace;
  if (eq("debug")) return Level::Debug;
  if (eq("info")) return Level::Info;
  if (eq("warn")) return Level::Warn;
  if (eq("error")) return Level::Error;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// True when `target` is `prefix` or lies below it ("a::b" is below "a", "ab" is not).
bool target_matches(std::string_view prefix, std::string_view target) {
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// Field texts keep their bytes; only quotes, backslashes and C0 control characters are escaped.
constexpr text::QuoteStyle field_style{.invalid = text::QuoteStyle::Invalid::Keep,
                                       .nul_as_zero = false,
                                       .escape_delete = false,
                                       .escape_c1 = false};

// A bare text keeps its bytes but for the C0 control characters, escaped as in the quoted form.
std::string bare_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20) {
      out += c;
    } else {
      const std::string quoted = text::debug_quoted(std::string_view(&c, 1), field_style);
      out.append(quoted, 1, quoted.size() - 2);
    }
  }
  return out;
}

std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

std::string format_line(const Event& e, bool colours) {
  std::string line = timestamp();
  line += ' ';
  auto name = level_name(e.level);
  if (colours) {
    line +=
        fmt::format("{}{:>5}\x1b[0m \x1b[2m{}:\x1b[0m {}", level_colour(e.level), name, e.target, e.message);
  } else {
    line += fmt::format("{:>5} {}: {}", name, e.target, e.message);
  }
  for (const auto& f : e.fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.text ? text::debug_quoted(f.value, field_style) : bare_text(f.value);
  }
  line += '\n';
  return line;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "?";
}

std::optional<std::string> Event::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  if (directives.empty()) return filter;
  size_t start = 0;
  while (true) {
    size_t comma = directives.find(',', start);
    std::string_view d =
        directives.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Surrounding spaces are tolerated; an empty directive (a stray comma) is skipped.
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (!d.empty()) {
      size_t eq = d.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(d)) {
          filter.directives_.push_back({"", *level});
        } else if (valid_target(d)) {
          filter.directives_.push_back({std::string(d), Level::Trace});
        } else {
          return std::nullopt;
        }
      } else {
        auto t = d.substr(0, eq);
        auto level = parse_level(d.substr(eq + 1));
        if (!level || !valid_target(t)) return std::nullopt;
        filter.directives_.push_back({std::string(t), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return filter;
}

Filter Filter::launcher_default() { return *parse("info,vexo_launcher_lib=debug"); }

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (d.target.empty() || target_matches(d.target, target)) {
      if (!best || d.target.size() >= best->target.size()) best = &d;
    }
  }
  return best && level >= best->level;
}

void install(Filter filter, bool colours) {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  l.filter = std::move(filter);
  l.colours = colours;
}

void install_from_environment() {
  const char* no_color = std::getenv("NO_COLOR");
  const bool colours = !(no_color && *no_color && text::is_valid_utf8(no_color));
  Filter filter = Filter::launcher_default();
  if (const char* v = std::getenv("VEXO_LOG"); v && text::is_valid_utf8(v)) {
    if (auto parsed = Filter::parse(v)) filter = std::move(*parsed);
  }
  install(std::move(filter), colours);
}

struct Capture::Impl {
  mutable std::mutex mutex;
  std::vector<Event> events;
};

bool enabled(Level level, std::string_view target) {
  auto& l = logger();
  if (l.capture_count.load(std::memory_order_relaxed) > 0) return true;
  std::shared_lock lock(l.mutex);
  return l.filter && l.filter->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  auto& l = logger();
  bool capturing = l.capture_count.load(std::memory_order_relaxed) > 0;
  std::optional<Event> event;
  auto make = [&]() -> Event& {
    if (!event) event = Event{level, std::string(target), std::string(message), std::vector<Field>(fields)};
    return *event;
  };
  std::string line;
  Writer writer;
  std::vector<std::shared_ptr<Capture::Impl>> sinks;
  {
    std::shared_lock lock(l.mutex);
    if (l.filter && l.filter->enabled(level, target)) {
      line = format_line(make(), l.colours);
      writer = l.writer;
    }
    if (capturing) {
      for (auto& w : l.captures) {
        if (auto s = w.lock()) sinks.push_back(std::static_pointer_cast<Capture::Impl>(s));
      }
    }
  }
  if (writer) {
    writer(line);
  } else if (!line.empty()) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  for (auto& s : sinks) {
    std::lock_guard g(s->mutex);
    s->events.push_back(make());
  }
}

Capture::Capture() : impl_(std::make_shared<Impl>()) {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  l.captures.push_back(impl_);
  l.capture_count.fetch_add(1);
}

Capture::~Capture() {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  std::erase_if(l.captures, [&](const std::weak_ptr<void>& w) {
    auto s = w.lock();
    return !s || s == impl_;
  });
  l.capture_count.fetch_sub(1);
}

std::vector<Event> Capture::events() const {
  std::lock_guard g(impl_->mutex);
  return impl_->events;
}

std::vector<Event> Capture::find(std::string_view message, std::string_view target) const {
  std::vector<Event> out;
  std::lock_guard g(impl_->mutex);
  for (const auto& e : impl_->events) {
    if (e.message == message && (target.empty() || e.target == target)) out.push_back(e);
  }
  return out;
}

void Capture::clear() {
  std::lock_guard g(impl_->mutex);
  impl_->events.clear();
}

struct WrittenLines::Impl {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  std::optional<Filter> filter;
  bool colours = false;
  Writer writer;
};

WrittenLines::WrittenLines(Filter filter) : impl_(std::make_shared<Impl>()) {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  impl_->filter = std::exchange(l.filter, std::move(filter));
  impl_->colours = std::exchange(l.colours, false);
  impl_->writer = std::move(l.writer);
  l.writer = [impl = impl_](const std::string& line) {
    std::lock_guard g(impl->mutex);
    impl->lines.push_back(line);
  };
}

WrittenLines::~WrittenLines() {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  l.filter = std::move(impl_->filter);
  l.colours = impl_->colours;
  l.writer = std::move(impl_->writer);
}

std::vector<std::string> WrittenLines::lines() const {
  std::lock_guard g(impl_->mutex);
  return impl_->lines;
}

std::vector<std::string> WrittenLines::without_time() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    std::string_view rest(line);
    rest.remove_prefix(std::min(rest.size(), rest.find(' ') + 1));
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    out.emplace_back(rest);
  }
  return out;
}

}  // namespace vexo::log
