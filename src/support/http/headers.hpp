// An ordered list of HTTP header fields with case-insensitive lookup by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::http {

struct Header {
  std::string name;
  std::string value;
};

class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> headers) : entries_(headers) {}

  void add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  // Appends a blank and more text to the last field's value (a folded header line).
  void extend_last(std::string_view more);

  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Header>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<Header> entries_;
};

bool iequals(std::string_view a, std::string_view b);

// A field name is an HTTP token; a value holds no control character but a tab.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace vexo::http
