// Structured logging: events with a level, a target, a fixed message and named fields,
// written one line each to standard output.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

std::string_view level_name(Level level);  // "TRACE", "DEBUG", "INFO", "WARN", "ERROR"

// One named field. Texts and numbers are kept apart so a line can quote texts.
struct Field {
  // A text written as it stands, without the quotes texts get: a value already in the form the line
  // shows (a path in its quoted form) or one that the line shows bare (a URL). Control characters
  // are still escaped, so an event stays one line.
  static Field bare(std::string_view name, std::string_view value) {
    Field field(name, value);
    field.text = false;
    return field;
  }

  Field(std::string_view name, std::string_view value) : name(name), value(value), text(true) {}
  Field(std::string_view name, const std::string& value) : name(name), value(value), text(true) {}
  Field(std::string_view name, const char* value) : name(name), value(value), text(true) {}
  Field(std::string_view name, bool value) : name(name), value(value ? "true" : "false"), text(false) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Field(std::string_view name, T value)
      : name(name), value(std::to_string(value)), text(false) {}

  std::string name;
  std::string value;
  bool text;
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  // The value of the named field, if the event has one.
  std::optional<std::string> field(std::string_view name) const;
};

// Filter directives in the usual form: "info,vexo_launcher_lib=debug,other::module=warn".
// A directive is a level alone (the default for every target) or target=level; the most
// specific target prefix (matched on whole "::" segments) wins.
class Filter {
 public:
  // Nothing passes an empty filter.
  Filter() = default;
  // Fails (nullopt) when any directive does not parse.
  static std::optional<Filter> parse(std::string_view directives);
  // "info,vexo_launcher_lib=debug"
  static Filter launcher_default();

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;
};

// Installs the process-wide standard-output logger. Until it is called nothing is written
// to standard output (captures still see every event).
void install(Filter filter, bool colours);

// Applies the start-up rules: the filter from VEXO_LOG when it is set, valid UTF-8 and
// every directive parses (an empty value: no directives), else the launcher default;
// colours off only when NO_COLOR is set, not empty and valid UTF-8.
void install_from_environment();

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Trace, target, message, f);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Debug, target, message, f);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Info, target, message, f);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Warn, target, message, f);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Error, target, message, f);
}

// The launcher's targets.
namespace target {
inline constexpr std::string_view root = "vexo_launcher_lib";
inline constexpr std::string_view config = "vexo_launcher_lib::config";
inline constexpr std::string_view account = "vexo_launcher_lib::account";
inline constexpr std::string_view secrets = "vexo_launcher_lib::secrets";
inline constexpr std::string_view content = "vexo_launcher_lib::content";
inline constexpr std::string_view endpoints = "vexo_launcher_lib::endpoints";
inline constexpr std::string_view library = "vexo_launcher_lib::library";
inline constexpr std::string_view runner = "vexo_launcher_lib::runner";
inline constexpr std::string_view social = "vexo_launcher_lib::social";
inline constexpr std::string_view localapi = "vexo_launcher_lib::localapi";
inline constexpr std::string_view platform = "vexo_launcher_lib::platform";
inline constexpr std::string_view http = "vexo_launcher_lib::http";
}  // namespace target

// Records every event (whatever the installed filter) while it lives; for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Event> events() const;
  // Events with this message (and, when given, this target).
  std::vector<Event> find(std::string_view message, std::string_view target = {}) const;
  void clear();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Takes the place of standard output while it lives: every line the logger writes is kept as written.
// It installs `filter` (by default every event passes) without colours, and puts back the logger's
// filter, colours and output when it goes; for tests of the written form.
class WrittenLines {
 public:
  explicit WrittenLines(Filter filter = *Filter::parse("trace"));
  ~WrittenLines();
  WrittenLines(const WrittenLines&) = delete;
  WrittenLines& operator=(const WrittenLines&) = delete;

  // Each line as written, with its final newline.
  std::vector<std::string> lines() const;
  // Each line without its leading time stamp, the space after it and its final newline:
  // " INFO vexo_launcher_lib::config: message field=value".
  std::vector<std::string> without_time() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexo::log
