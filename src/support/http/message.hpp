// Requests and replies as route handlers see them, independent of the wire protocol.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Declared here so the aliases below need neither library's headers.
namespace boost::asio {}
namespace boost::beast {}

namespace vexo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Header fields in the order they came, with names compared without regard to ASCII case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every field of this name with one.
  void set(std::string name, std::string value);
  void erase(std::string_view name);

  // The first field of this name.
  std::optional<std::string_view> find(std::string_view name) const;
  std::vector<std::string_view> all(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

bool iequals(std::string_view a, std::string_view b);

using Query = std::map<std::string, std::string>;

enum class Protocol { Http1, Http2 };

struct Request {
  std::string method;        // as sent, upper case for the standard methods
  std::string target;        // path and query as sent
  std::string path;          // the target up to "?"
  std::string query_string;  // the target after "?", undecoded
  Query query;               // query_string decoded as a form
  Headers headers;
  std::string body;
  Protocol protocol = Protocol::Http1;

  // True when the connection can be handed over by a reply with take_over set: HTTP/1.1 only.
  bool can_upgrade() const { return protocol == Protocol::Http1; }
};

// The raw connection of an HTTP/1.1 request (support/http/handed_over.hpp). This header names it
// only, so that code which builds replies needs neither Asio nor Beast.
struct Connection;

using TakeOver = std::function<void(Connection)>;

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  // Set by the router for HEAD: the head goes out with the Content-Length of `body`, without it.
  bool omit_body = false;
  // When set on an HTTP/1.1 request, the server writes nothing and hands the connection over.
  TakeOver take_over;

  static Response empty(unsigned status);
  // "text/plain; charset=utf-8"
  static Response text(unsigned status, std::string body);
  // "application/json"; `body` is JSON text.
  static Response json(unsigned status, std::string body);
  // The JSON error form: {"error":code,"message":message}.
  static Response json_error(unsigned status, std::string_view code, std::string_view message);
};

}  // namespace vexo::http
