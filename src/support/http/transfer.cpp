#include "support/http/transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <memory>
#include <string>

#include "support/error.hpp"
#include "support/http/header_syntax.hpp"

namespace vexo::http::detail {

namespace {

constexpr long max_redirects = 10;
constexpr long receive_buffer_size = 256L * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void check(CURLcode code, const char* what) {
  if (code != CURLE_OK) throw Error::format("set {}: {}", what, curl_easy_strerror(code));
}

std::string body_limit_message(std::uint64_t limit) {
  return fmt::format("the reply body is larger than the limit of {} bytes", limit);
}

}  // namespace

Transfer::Transfer(const ClientOptions& options, ClientRequest request) : request_(std::move(request)) {
  for (const auto& [name, value] : request_.headers) {
    if (!valid_header_name(name)) throw Error::format("{:?} cannot be the name of a header", name);
    // The value is never shown: it may be a secret.
    if (!valid_header_value(value)) throw Error::format("the value of header {} is not valid", name);
  }
  if (!valid_header_name(request_.method)) throw Error::format("{:?} is not an HTTP method", request_.method);

  easy_ = curl_easy_init();
  if (easy_ == nullptr) throw Error("could not create a libcurl handle");

  check(curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_.data()), "error buffer");
  check(curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str()), "url");
  check(curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
  check(curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "redirect protocols");
  check(curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L), "follow location");
  check(curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, max_redirects), "redirect limit");
  // libcurl itself keeps Authorization to the first host, port and scheme; say so explicitly.
  check(curl_easy_setopt(easy_, CURLOPT_UNRESTRICTED_AUTH, 0L), "unrestricted auth");
  check(curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L), "no signals");
  check(curl_easy_setopt(easy_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)), "tls");
  check(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L), "peer verification");
  check(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L), "host verification");
  if (!options.user_agent.empty()) {
    check(curl_easy_setopt(easy_, CURLOPT_USERAGENT, options.user_agent.c_str()), "user agent");
  }

  std::optional<Millis> timeout = request_.timeout ? request_.timeout : options.timeout;
  if (timeout)
    check(curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count())), "timeout");
  if (options.connect_timeout) {
    check(curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(options.connect_timeout->count())),
          "connect timeout");
  }

  if (const auto& rate = request_.minimum_rate) {
    if (rate->bytes_per_second == 0 || rate->window.count() < 1)
      throw Error("a minimum rate needs a rate and a window");
    check(curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT,
                           static_cast<long>(std::min<std::uint64_t>(rate->bytes_per_second, LONG_MAX))),
          "low speed limit");
    check(curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(rate->window.count())),
          "low speed time");
  }
  check(curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::header_callback), "header callback");
  check(curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this), "header data");
  check(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::write_callback), "write callback");
  check(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this), "write data");
  // Every body byte passes through a driver thread: large reads cost it far fewer system calls and
  // callbacks than libcurl's 16 KiB default.
  check(curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, receive_buffer_size), "receive buffer size");

  const std::string& method = request_.method;
  bool sends_body = !request_.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "GET" && request_.body.empty()) {
    check(curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L), "method");
  } else if (method == "HEAD") {
    check(curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L), "method");
  } else {
    if (method != "POST") check(curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str()), "method");
    if (sends_body) {
      check(
          curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size())),
          "body size");
      check(curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data()), "body");
    }
  }

  auto append = [this](const std::string& line) {
    curl_slist* list = curl_slist_append(header_list_, line.c_str());
    if (list == nullptr) throw Error("could not build the request headers");
    header_list_ = list;
  };
  for (const auto& [name, value] : request_.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise add a form content type and an "Expect: 100-continue" of its own.
  if (sends_body && !request_.headers.contains("Content-Type")) append("Content-Type:");
  if (!request_.headers.contains("Expect")) append("Expect:");
  check(curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_), "headers");
}

Transfer::~Transfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

std::optional<SteadyTime> Transfer::stall_deadline() const {
  if (!request_.stall_timeout) return std::nullopt;
  return last_activity_ + *request_.stall_timeout;
}

std::string Transfer::stall_message() const {
  return fmt::format("no data arrived for {} ms",
                     request_.stall_timeout ? request_.stall_timeout->count() : 0);
}

std::size_t Transfer::header_callback(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::size_t n = size * count;
  t->last_activity_ = std::chrono::steady_clock::now();
  try {
    return t->on_header_line(std::string_view(data, n)) ? n : 0;
  } catch (...) {
    t->callback_error_ = std::current_exception();
    return 0;
  }
}

std::size_t Transfer::write_callback(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::size_t n = size * count;
  t->last_activity_ = std::chrono::steady_clock::now();
  try {
    return t->on_body(std::string_view(data, n)) ? n : 0;
  } catch (...) {
    t->callback_error_ = std::current_exception();
    return 0;
  }
}

bool Transfer::on_header_line(std::string_view line) {
  // Each response of the exchange (interim 1xx, followed redirects, the final one) starts
  // with its status line; only the last one counts.
  if (line.starts_with("HTTP/")) {
    response_.headers = Headers();
    fields_.clear();
    response_.reason.clear();
    response_.status = 0;
    std::string_view rest =
        line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' '));
    rest = trim(rest);
    std::string_view code = rest.substr(0, rest.find(' '));
    std::from_chars(code.data(), code.data() + code.size(), response_.status);
    if (code.size() < rest.size()) response_.reason = std::string(trim(rest.substr(code.size())));
    if (response_.reason.empty()) response_.reason = std::string(canonical_reason(response_.status));
    return true;
  }
  if (trim(line).empty()) {
    for (auto& [name, value] : fields_) response_.headers.add(std::move(name), std::move(value));
    fields_.clear();
    bool interim = response_.status < 200;
    bool followed = is_redirect(response_.status) && response_.headers.contains("Location");
    if (followed && request_.same_origin_redirects) check_redirect_origin();
    if (!interim && !followed) return deliver_head();
    return true;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
    // An obsolete folded continuation of the previous field.
    fields_.back().second += ' ';
    fields_.back().second += trim(line);
    return true;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  fields_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return true;
}

void Transfer::check_redirect_origin() const {
  const char* current = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current);
  std::string location(*response_.headers.find("Location"));
  auto origin = [](const char* base, const std::string* relative) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return std::string();
    if (relative && curl_url_set(url.get(), CURLUPART_URL, relative->c_str(), 0) != CURLUE_OK) {
      return std::string();
    }
    char* host = nullptr;
    char* port = nullptr;
    std::string out;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = fmt::format("{}:{}", host, port);
      std::transform(out.begin(), out.end(), out.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    curl_free(host);
    curl_free(port);
    return out;
  };
  const std::string from = current ? origin(current, nullptr) : std::string();
  const std::string to = current ? origin(current, &location) : std::string();
  if (from.empty() || to.empty() || from != to) {
    throw Error("the reply redirects to another host or port, which this request does not follow");
  }
}

bool Transfer::deliver_head() {
  if (head_delivered_) return true;
  head_delivered_ = true;
  if (request_.body_limit) {
    if (auto length = response_.content_length(); length && *length > *request_.body_limit) {
      throw Error(body_limit_message(*request_.body_limit));
    }
  }
  if (request_.on_head && !request_.on_head(response_)) {
    stopped_by_caller_ = true;
    return false;
  }
  // A kept body of a declared length gets its room at once rather than by repeated growth, which
  // copies it over and over and briefly holds it twice. A length within the request's limit (checked
  // above) is taken as it is; one that is not to be trusted (no limit given) gets no more room than
  // this up front.
  constexpr std::uint64_t most_reserved = std::uint64_t{64} << 20;
  if (!request_.on_body) {
    if (auto length = response_.content_length()) {
      const std::uint64_t room = request_.body_limit ? *length : std::min(*length, most_reserved);
      response_.body.reserve(static_cast<std::size_t>(room));
    }
  }
  return true;
}

bool Transfer::on_body(std::string_view piece) {
  if (!head_delivered_ && !deliver_head()) return false;
  body_bytes_ += piece.size();
  if (request_.body_limit && body_bytes_ > *request_.body_limit) {
    throw Error(body_limit_message(*request_.body_limit));
  }
  if (request_.on_body) {
    if (!request_.on_body(piece)) {
      stopped_by_caller_ = true;
      return false;
    }
    return true;
  }
  response_.body.append(piece);
  return true;
}

void Transfer::complete(CURLcode code) {
  if (callback_error_) return finish(callback_error_);
  if (stopped_by_caller_) return finish(nullptr);
  if (code != CURLE_OK) {
    std::string message =
        error_buffer_[0] != '\0' ? std::string(error_buffer_.data()) : curl_easy_strerror(code);
    Error error(std::move(message));
    if (code == CURLE_OPERATION_TIMEDOUT) error.tag(ErrorTag{.kind = ErrorKind::Timeout, .detail = {}});
    return finish(std::make_exception_ptr(std::move(error)));
  }
  try {
    deliver_head();
  } catch (...) {
    return finish(std::current_exception());
  }
  finish(nullptr);
}

void Transfer::fail(std::exception_ptr error) { finish(std::move(error)); }

void Transfer::finish(std::exception_ptr error) {
  if (!completion_) return;
  auto completion = std::move(completion_);
  completion->complete(error, error ? ClientResponse{} : std::move(response_), std::move(request_));
}

}  // namespace vexo::http::detail
