/*
 * Runs the HTTP client against servers on the loopback address and checks what a caller gets: a
 * reply, or an Error with its kind and text. A typical test scripts a reply on the FakeService,
 * runs a request to its end with run_alone or on the fixture's io_context, and may then compare
 * what the server recorded. The tests of cancelling and closing park requests on a reply held back
 * for a minute, and act only once the server has seen them, so that the requests are truly in
 * flight. The last test counts thread sleeps through Linux's /proc.
 */
#include "support/http/client.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/error.hpp"
#include "support/http/handed_over.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/loopback.hpp"

#include <fmt/format.h>

namespace vexo::http {
namespace {

namespace asio = boost::asio;
using testkit::run_alone;
using vexo::testkit::FakeService;
using vexo::testkit::Reply;

constexpr std::string_view user_agent = "vexo-launcher/26.815.83";

Error failure_of(Client& client, ClientRequest request) {
  try {
    run_alone(client.request(std::move(request)));
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "the request succeeded";
  return Error("no error");
}

ClientRequest get(std::string url) { return ClientRequest::get(std::move(url)); }

class HttpClient : public ::testing::Test {
 protected:
  // The tests' loop, made first so that it outlives every client: a driver thread signals the loop
  // after posting a result, and may still be doing so when the test's last request has ended.
  asio::io_context io;
  FakeService service;
  // Neither time limit is set here. A test that needs one puts it on the request or builds a
  // client of its own, so no limit of the fixture can end a deliberately slow reply.
  Client client{ClientOptions{.user_agent = std::string(user_agent), .timeout = {}, .connect_timeout = {}}};
};

TEST_F(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  service.on("POST", "/v1/auth/poll", Reply::json(200, R"({"status":"pending"})"));
  service.on("DELETE", "/v1/friends/p1", Reply::json(200, "{}"));

  auto post = ClientRequest::post(service.url("/v1/auth/poll"), R"({"id":"x"})", "application/json");
  post.headers.add("Authorization", "Bearer token");
  ClientResponse reply = run_alone(client.request(post));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"status":"pending"})");
  EXPECT_EQ(reply.headers.find("content-type"), "application/json");

  ClientRequest remove = get(service.url("/v1/friends/p1"));
  remove.method = "DELETE";
  // A User-Agent on the request takes the place of the client's, which the first request shows as
  // the default.
  remove.headers.add("User-Agent", "replaced/1");
  EXPECT_EQ(run_alone(client.request(remove)).status, 200);

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"id":"x"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer token");
  EXPECT_EQ(seen[0].header("User-Agent"), std::string(user_agent));
  // libcurl can add "Expect: 100-continue" to a POST by itself and then hold the body back for a
  // while, so its absence is checked explicitly.
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("User-Agent"), "replaced/1");
  EXPECT_EQ(seen[1].header("Content-Type"), std::nullopt);
}

TEST_F(HttpClient, FailingStatusesAreRepliesWithTheirBodies) {
  service.on("GET", "/gone", Reply::json(503, R"({"message":"down"})"));
  ClientResponse reply = run_alone(client.request(get(service.url("/gone"))));
  EXPECT_EQ(reply.status, 503);
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(reply.reason, "Service Unavailable");
  EXPECT_EQ(reply.body, R"({"message":"down"})");
}

TEST_F(HttpClient, RefusesHeadersThatCannotStandWithoutSendingOrShowingThem) {
  // Each pair breaks a different rule: a CR LF in a value would start a second header, a blank may
  // not stand in a name, and a NUL may not stand in a value. The NUL string is given its length of
  // 3, since a plain literal would end after "a".
  const std::pair<std::string, std::string> headers[] = {
      {"Authorization", "Bearer a\r\nX-Injected: 1"}, {"Bad Name", "v"}, {"X-Nul", std::string("a\0b", 3)}};
  for (const auto& [name, value] : headers) {
    ClientRequest request = get(service.url("/any"));
    request.headers.add(name, value);
    Error error = failure_of(client, request);
    // The refused value carries a credential, so the error may not quote it.
    EXPECT_EQ(error.text().find("X-Injected"), std::string::npos) << error.text();
  }
  // Requests are recorded on arrival, so a count of 0 shows that the refusal came before anything
  // was sent.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  for (std::string url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
    Error error = failure_of(client, get(url));
    EXPECT_NE(error.text().find("not supported"), std::string::npos) << url << ": " << error.text();
  }
}

TEST(HttpClientReason, ComesFromTheStatusLineElseTheStandardPhrase) {
  // A server that writes its own status lines.
  auto router = Router().fallback([](Request request) -> asio::awaitable<Response> {
    Response reply;
    // Taking over the connection bypasses the server's own reply writer, so the status line can be
    // incomplete. The line comes from the path without its slash: "/200_Fine_thanks" ends up as
    // "HTTP/1.1 200 Fine thanks".
    reply.take_over = [line = request.path.substr(1)](Connection connection) {
      std::string bytes = "HTTP/1.1 " + line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      // An underscore in the path stands for a blank, which a URL cannot hold as it is. The swap
      // runs over the whole reply, whose fixed parts contain no underscore.
      for (char& c : bytes) c = c == '_' ? ' ' : c;
      // Passing an error code keeps a failed write from throwing inside the handler; the client's
      // side of the test reports the failure.
      boost::system::error_code ec;
      asio::write(connection.stream.socket(), asio::buffer(bytes), ec);
    };
    co_return reply;
  });
  vexo::testkit::ServerThread server(std::move(router));
  Client client(ClientOptions{});
  // "404_" has a blank but no phrase and "503" not even the blank; both fall back to the standard
  // phrase. 299 has no standard phrase, so its reason stays empty.
  struct Case {
    std::string status_line;
    int status;
    std::string reason;
  } cases[] = {
      {"200_Fine_thanks", 200, "Fine thanks"},
      {"404_", 404, "Not Found"},
      {"503", 503, "Service Unavailable"},
      {"299_", 299, ""},
  };
  for (const Case& c : cases) {
    auto url = fmt::format("http://127.0.0.1:{}/{}", server.port(), c.status_line);
    ClientResponse reply = run_alone(client.request(get(url)));
    EXPECT_EQ(reply.status, c.status) << c.status_line;
    EXPECT_EQ(reply.reason, c.reason) << c.status_line;
    EXPECT_EQ(reply.body, "ok");
  }
}

TEST(HttpStatus, TextAndErrorName) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  Error error = status_error("GET", "http://h/x", 503);
  EXPECT_EQ(error.text(), "GET http://h/x: HTTP 503");
  // This must be an ASSERT, because the next line dereferences what find returns.
  ASSERT_TRUE(error.is(ErrorKind::Http));
  EXPECT_EQ(error.find(ErrorKind::Http)->status, 503);
  EXPECT_TRUE(is_success(200) && is_success(299) && !is_success(199) && !is_success(300));
}

TEST_F(HttpClient, ConnectingToAClosedPortFailsAtOnce) {
  // Port 0 lets the system pick a free port. Closing the acceptor leaves that port without a
  // listener, so a connection to it is refused.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = acceptor.local_endpoint().port();
  acceptor.close();
  // The bound is far above what a refusal takes even on a loaded machine: a refusal is never a time-out.
  Client bounded(ClientOptions{.user_agent = {}, .timeout = {}, .connect_timeout = Millis(10'000)});
  Error error = failure_of(bounded, get(fmt::format("http://127.0.0.1:{}/", port)));
  EXPECT_FALSE(error.is(ErrorKind::Timeout)) << error.text();
  EXPECT_NE(error.text().find(std::to_string(port)), std::string::npos) << error.text();
}

TEST_F(HttpClient, TimeoutsEndTheRequestTaggedTimeout) {
  Reply late = Reply::text(200, "late");
  late.head_delay = Millis(3000);
  service.on("GET", "/late", late);
  Reply stalled = Reply::text(200, std::string(1000, 'x'));
  // Ten of the 1000 bytes arrive and then nothing more, while the connection stays open. Only a
  // limit on silence can end this request, as neither the client nor the request sets a total
  // timeout.
  stalled.stall_after = 10;
  service.on("GET", "/stalled", stalled);

  Client limited(ClientOptions{.user_agent = {}, .timeout = Millis(300), .connect_timeout = {}});
  EXPECT_TRUE(failure_of(limited, get(service.url("/late"))).is(ErrorKind::Timeout));

  // The same delayed reply, with the limit now on the request instead of the client: 300 ms
  // against a head that comes after 3000 ms.
  ClientRequest own_limit = get(service.url("/late"));
  own_limit.timeout = Millis(300);
  EXPECT_TRUE(failure_of(client, own_limit).is(ErrorKind::Timeout));

  ClientRequest stall = get(service.url("/stalled"));
  stall.stall_timeout = Millis(300);
  Error error = failure_of(client, stall);
  EXPECT_TRUE(error.is(ErrorKind::Timeout));
  // All three failures are tagged Timeout, so the exact text is what shows that the stall limit
  // was the one that fired.
  EXPECT_EQ(error.text(), "no data arrived for 300 ms");
}

// A limit of 0 would mean "no limit" to libcurl: it is refused, never taken for none.
TEST_F(HttpClient, TimeoutsUnder1MsAreRefused) {
  using testkit::error_text;
  struct Case {
    std::optional<Millis> timeout;
    std::optional<Millis> connect_timeout;
    std::string error;
  };
  // 1 ms is the smallest limit accepted, and zero and negative values are refused alike. The text
  // names which of the two limits was wrong and repeats its value.
  const Case cases[] = {
      {Millis(0), {}, "the client's total timeout must be at least 1 ms, not 0 ms"},
      {{}, Millis(0), "the client's connect timeout must be at least 1 ms, not 0 ms"},
      {Millis(-5), {}, "the client's total timeout must be at least 1 ms, not -5 ms"},
      {Millis(1), Millis(1), "(no error)"},
  };
  for (const auto& c : cases) {
    ClientOptions options;
    options.timeout = c.timeout;
    options.connect_timeout = c.connect_timeout;
    // The client's limits are checked in its constructor, so a bad one surfaces before any request
    // exists.
    EXPECT_EQ(error_text([&] { Client refused(options); }), c.error);
  }

  service.on("GET", "/fast", Reply::text(200, "fast"));
  ClientRequest unbounded = get(service.url("/fast"));
  // A request's limit is not known at construction and is checked when the request is run, still
  // before anything is sent.
  unbounded.timeout = Millis(0);
  EXPECT_EQ(failure_of(client, unbounded).text(), "the request's timeout must be at least 1 ms, not 0 ms");
  EXPECT_TRUE(service.requests().empty()) << "the request went out";
}

TEST_F(HttpClient, ARequestTimeoutReplacesTheClients) {
  Reply slow = Reply::text(200, "worth the wait");
  slow.head_delay = Millis(400);
  service.on("GET", "/slow", slow);
  // The head comes after 400 ms, past the client's 100 ms but within the request's 10 s. Success
  // shows that the request's limit replaces the client's; the smaller of the two does not win.
  Client limited(ClientOptions{.user_agent = {}, .timeout = Millis(100), .connect_timeout = {}});
  ClientRequest request = get(service.url("/slow"));
  request.timeout = Millis(10'000);
  EXPECT_EQ(run_alone(limited.request(request)).body, "worth the wait");
}

TEST_F(HttpClient, ABodyThatKeepsComingIsNoStall) {
  // The whole body takes longer than the stall bound; each gap stays far below it, even on a loaded
  // machine.
  Reply trickle = Reply::text(200, std::string(24, 't'));
  // 24 bytes in pieces of 2 make 12 pieces. With 250 ms between them the body takes nearly 3 s,
  // longer than the 2 s stall bound, so the test passes only if each arrival restarts the count.
  trickle.piece_size = 2;
  trickle.piece_delay = Millis(250);
  service.on("GET", "/trickle", trickle);
  ClientRequest request = get(service.url("/trickle"));
  request.stall_timeout = Millis(2'000);
  EXPECT_EQ(run_alone(client.request(request)).body, std::string(24, 't'));
}

TEST_F(HttpClient, TheHeadCallbackSeesTheFinalHeadBeforeAnyBody) {
  Reply reply = Reply::text(200, "abcdef");
  reply.headers.add("X-Release", "1.2.3");
  reply.piece_size = 2;
  reply.piece_delay = Millis(50);
  service.on("GET", "/file", reply);
  service.on("GET", "/moved", Reply::redirect(302, "/file"));

  std::vector<std::string> events;
  ClientRequest request = get(service.url("/moved"));
  request.on_head = [&](const ResponseHead& head) {
    events.push_back(fmt::format("head {} {} {}", head.status, head.headers.find("x-release").value_or("-"),
                                 head.content_length().value_or(0)));
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    events.push_back(std::string(piece));
    return true;
  };
  ClientResponse response = run_alone(client.request(request));
  ASSERT_FALSE(events.empty());
  // The first event belongs to the reply of 200 after the redirect. Had the 302 been reported too,
  // its head without X-Release would stand here instead.
  EXPECT_EQ(events.front(), "head 200 1.2.3 6");
  std::string body;
  // The body may arrive in pieces of any size, so only their sum is compared. A second head event
  // would end up in the sum and spoil it.
  for (std::size_t i = 1; i < events.size(); ++i) body += events[i];
  EXPECT_EQ(body, "abcdef");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "") << "a streamed body is not kept";
}

TEST_F(HttpClient, StoppingAtTheHeadLeavesTheBodyUnread) {
  Reply missing = Reply::text(404, std::string(100'000, 'm'));
  missing.stall_after = 0;  // the body would never come
  service.on("GET", "/chunks/ab/abcd.zst", missing);
  ClientRequest request = get(service.url("/chunks/ab/abcd.zst"));
  // The limit only bounds the damage: should the client wait for the body after all, the test
  // fails after 10 s instead of hanging.
  request.timeout = Millis(10'000);
  // Returning false for the 404 ends the request without an error: the caller gets the status and
  // reason with an empty body.
  request.on_head = [](const ResponseHead& head) { return head.ok(); };
  ClientResponse response = run_alone(client.request(request));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.reason, "Not Found");
  EXPECT_EQ(response.body, "");
}

TEST_F(HttpClient, CallbacksCanFailOrStopTheRequest) {
  Reply pieces = Reply::text(200, std::string(10'000, 'd'));
  pieces.piece_size = 1000;
  pieces.piece_delay = Millis(20);
  service.on("GET", "/data", pieces);

  ClientRequest refused = get(service.url("/data"));
  // An exception thrown in a callback ends the request and reaches the awaiting caller with its
  // text unchanged.
  refused.on_head = [](const ResponseHead&) -> bool { throw Error("not this one"); };
  EXPECT_EQ(failure_of(client, refused).text(), "not this one");

  ClientRequest enough = get(service.url("/data"));
  int calls = 0;
  enough.on_body = [&](std::string_view) {
    ++calls;
    // False from on_body also ends the request as a success. The body has ten pieces of 1000
    // bytes, so a count of 1 shows that nothing is delivered after the stop.
    return false;
  };
  EXPECT_EQ(run_alone(client.request(enough)).status, 200);
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpClient, TheBodyLimitHolds) {
  struct Case {
    std::size_t size;
    bool chunked;
    // The limit is inclusive: 1000 bytes fit and 1001 do not. A chunked reply announces no length,
    // so there the limit must be enforced while the bytes arrive; in pieces of 300 it is passed
    // with the fourth, at 1200.
    bool fits;
  } cases[] = {{1000, false, true}, {1001, false, false}, {1000, true, true}, {5000, true, false}};
  for (const Case& c : cases) {
    Reply reply = Reply::text(200, std::string(c.size, 'b'));
    reply.chunked = c.chunked;
    reply.piece_size = 300;
    service.on("GET", "/body", reply);
    ClientRequest request = get(service.url("/body"));
    request.body_limit = 1000;
    if (c.fits) {
      EXPECT_EQ(run_alone(client.request(request)).body.size(), c.size);
    } else {
      EXPECT_EQ(failure_of(client, request).text(), "the reply body is larger than the limit of 1000 bytes")
          << c.size << (c.chunked ? " chunked" : "");
    }
  }
}

TEST_F(HttpClient, ABodyCutShortFails) {
  Reply cut = Reply::text(200, std::string(1000, 'c'));
  // The connection closes after 100 of 1000 bytes. Such a body must surface as an error, never as
  // a shorter reply; the wording is left open.
  cut.close_after = 100;
  service.on("GET", "/cut", cut);
  Error error = failure_of(client, get(service.url("/cut")));
  EXPECT_FALSE(error.text().empty());
}

TEST_F(HttpClient, RedirectsKeepAuthorizationOnlyForTheSameHostAndPort) {
  FakeService other;
  service.on("GET", "/target", Reply::text(200, "here"));
  other.on("GET", "/target", Reply::text(200, "there"));
  struct Case {
    std::string location;
    std::string body;
    bool keeps_authorization;
  } cases[] = {
      {"/target", "here", true},
      {service.url("/target"), "here", true},
      {other.url("/target"), "there", false},
      {fmt::format("http://localhost:{}/target", service.port()), "here", false},
  };
  for (const Case& c : cases) {
    // Both servers live through all the cases, so their records are emptied to keep an earlier
    // case from being checked again.
    service.clear_requests();
    other.clear_requests();
    service.on("GET", "/moved", Reply::redirect(307, c.location));
    ClientRequest request = get(service.url("/moved"));
    request.headers.add("Authorization", "Bearer secret");
    request.headers.add("X-Trace", "t1");
    ClientResponse response = run_alone(client.request(request));
    EXPECT_EQ(response.body, c.body) << c.location;
    // The body tells which server answered. The first service has recorded /moved as well, so the
    // last request is the redirected one.
    auto seen = c.body == "here" ? service.requests() : other.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().path, "/target");
    EXPECT_EQ(seen.back().header("Authorization").has_value(), c.keeps_authorization) << c.location;
    EXPECT_EQ(seen.back().header("X-Trace"), "t1") << c.location;
  }
}

TEST_F(HttpClient, ARequestKeptToItsOriginFailsAtARedirectElsewhere) {
  FakeService other;
  service.on("GET", "/target", Reply::text(200, "here"));
  other.on("GET", "/target", Reply::text(200, "there"));
  struct Case {
    std::string location;
    bool followed;
  } cases[] = {
      {"/target", true},
      {service.url("/target"), true},
      {fmt::format("HTTP://127.0.0.1:{}/target", service.port()), true},
      {other.url("/target"), false},
      {fmt::format("http://localhost:{}/target", service.port()), false},
      {"http://127.0.0.1/target", false},
  };
  for (const Case& c : cases) {
    service.on("GET", "/moved", Reply::redirect(302, c.location));
    other.clear_requests();
    ClientRequest request = get(service.url("/moved"));
    request.same_origin_redirects = true;
    if (c.followed) {
      EXPECT_EQ(run_alone(client.request(request)).body, "here") << c.location;
    } else {
      EXPECT_EQ(failure_of(client, request).text(),
                "the reply redirects to another host or port, which this request does not follow")
          << c.location;
      // When the location points to the other service, a count of 0 shows that the redirect was
      // refused before it was followed, not after its reply came in.
      EXPECT_EQ(other.request_count(), 0u) << c.location;
    }
  }
}

TEST_F(HttpClient, RedirectsGoOnlyToHttpAndHttps) {
  for (std::string location : {"ftp://127.0.0.1/file", "file:///etc/passwd"}) {
    // The first URL is plain http here, so the scheme has to be checked again for the redirect's
    // target.
    service.on("GET", "/moved", Reply::redirect(302, location));
    Error error = failure_of(client, get(service.url("/moved")));
    EXPECT_NE(error.text().find("not supported"), std::string::npos) << location << ": " << error.text();
  }
}

TEST_F(HttpClient, ManyRequestsRunAtOnceFromSeveralThreads) {
  // Each reply repeats its own path, so a reply handed to the wrong request shows up as a
  // mismatch. The delay of 50 ms keeps many requests open together.
  service.on_prefix("GET", "/item/", [](const vexo::testkit::RecordedRequest& r) {
    Reply reply = Reply::text(200, r.path);
    reply.head_delay = Millis(50);
    return reply;
  });
  constexpr int count = 64;
  // Four threads run the loop and a coroutine may resume on any of them, so the count has to be
  // atomic.
  std::atomic<int> matched = 0;
  for (int i = 0; i < count; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          ClientResponse r = co_await client.request(get(service.url(fmt::format("/item/{}", i))));
          if (r.body == fmt::format("/item/{}", i)) ++matched;
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  // run returns when the loop has no work left, so after the joins every coroutine has ended and
  // the counts are final.
  for (auto& t : threads) t.join();
  EXPECT_EQ(matched.load(), count);
  EXPECT_EQ(service.request_count(), static_cast<std::size_t>(count));
}

TEST_F(HttpClient, CancellingEndsTheRequestTaggedCancelled) {
  Reply never = Reply::text(200, "never");
  never.head_delay = Millis(60'000);
  service.on("GET", "/never", never);

  asio::cancellation_signal signal;
  std::exception_ptr outcome;
  bool done = false;
  asio::co_spawn(io, client.request(get(service.url("/never"))),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, ClientResponse) {
                   outcome = e;
                   done = true;
                 }));
  // This thread is about to be busy with the loop, so another one waits for the server to see the
  // request.
  std::thread waiter([&] {
    service.wait_for_requests(1);
    // A cancellation_signal is not thread-safe, so the emit is posted to the loop, where the
    // coroutine runs too.
    asio::post(io, [&] { signal.emit(asio::cancellation_type::terminal); });
  });
  io.run();
  waiter.join();
  ASSERT_TRUE(done);
  // Rethrowing a null exception_ptr is undefined, so a request that succeeded must stop the test
  // here.
  ASSERT_TRUE(outcome);
  try {
    std::rethrow_exception(outcome);
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrorKind::Cancelled)) << e.text();
  }
}

TEST_F(HttpClient, CancellingOneOfManyInFlightEndsThatOneAlone) {
  // Enough at once to be spread over several driver threads: the cancel must find its own.
  Reply slow = Reply::text(200, "late");
  slow.head_delay = Millis(200);
  service.on("GET", "/slow", slow);
  Reply never = Reply::text(200, "never");
  never.head_delay = Millis(60'000);
  service.on("GET", "/never", never);

  constexpr int others = 5;
  asio::cancellation_signal signal;
  // A plain int is enough, because a single thread runs the loop and with it all the coroutines.
  int answered = 0;
  std::exception_ptr outcome;
  bool done = false;
  for (int i = 0; i < others; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          ClientResponse r = co_await client.request(get(service.url("/slow")));
          if (r.body == "late") ++answered;
        },
        asio::detached);
  }
  asio::co_spawn(io, client.request(get(service.url("/never"))),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, ClientResponse) {
                   outcome = e;
                   done = true;
                 }));
  std::thread waiter([&] {
    // All six requests have to be at the server before the cancel goes out; otherwise the others
    // might not yet be in flight beside the cancelled one.
    service.wait_for_requests(others + 1);
    asio::post(io, [&] { signal.emit(asio::cancellation_type::terminal); });
  });
  io.run();
  waiter.join();
  EXPECT_EQ(answered, others);
  ASSERT_TRUE(done);
  ASSERT_TRUE(outcome);
  try {
    std::rethrow_exception(outcome);
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrorKind::Cancelled)) << e.text();
  }
}

TEST_F(HttpClient, ManyInFlightAtOnceEachGetTheirOwnOutcome) {
  // Spread over several driver threads, replies and failures still reach the request they belong to.
  Reply slow = Reply::text(200, "late");
  slow.head_delay = Millis(100);
  service.on("GET", "/slow", slow);
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto closed_port = acceptor.local_endpoint().port();
  acceptor.close();

  constexpr int count = 8;
  // The vector has its full size from the start, so each coroutine writes its own slot and no
  // element moves meanwhile.
  std::vector<std::string> outcomes(count);
  for (int i = 0; i < count; ++i) {
    // Odd requests go to the closed port and even ones to the slow reply, so failures come in
    // while neighbouring requests still wait.
    const bool refused = i % 2 == 1;
    const std::string url = refused ? fmt::format("http://127.0.0.1:{}/", closed_port) : service.url("/slow");
    asio::co_spawn(
        io,
        [&, i, url]() -> asio::awaitable<void> {
          try {
            ClientResponse r = co_await client.request(get(url));
            outcomes[static_cast<std::size_t>(i)] = r.body;
          } catch (const Error& e) {
            // An error that does not name the closed port is stored with its full text, so the
            // comparison below prints what really happened.
            outcomes[static_cast<std::size_t>(i)] =
                e.text().find(std::to_string(closed_port)) != std::string::npos ? "refused" : e.text();
          }
        },
        asio::detached);
  }
  io.run();
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(outcomes[static_cast<std::size_t>(i)], i % 2 == 1 ? "refused" : "late") << "request " << i;
  }
}

TEST_F(HttpClient, ClosingTheClientEndsWhatIsInFlight) {
  Reply never = Reply::text(200, "never");
  never.head_delay = Millis(60'000);
  service.on("GET", "/never", never);
  // Held by pointer so that the client can be destroyed from another thread while the loop is
  // still running.
  auto doomed = std::make_unique<Client>(ClientOptions{});
  auto result = asio::co_spawn(io, doomed->request(get(service.url("/never"))), asio::use_future);
  std::thread closer([&] {
    service.wait_for_requests(1);
    // Destroying the client must end the pending request; otherwise the loop would go on waiting
    // for a reply that is a minute away.
    doomed.reset();
  });
  io.run();
  closer.join();
  try {
    result.get();
    ADD_FAILURE() << "the request succeeded";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrorKind::Cancelled)) << e.text();
  }
}

// The text of the Cancelled error a request ended with; a request that succeeded or failed
// otherwise fails the test.
std::string expect_cancelled(std::future<ClientResponse>& result) {
  try {
    // get rethrows what ended the coroutine. It may be called once per future, since it gives the
    // result away.
    result.get();
    ADD_FAILURE() << "a request succeeded";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrorKind::Cancelled)) << e.text();
    return e.text();
  }
  // Reached only when the request succeeded. The empty text makes a caller's comparison fail as
  // well.
  return {};
}

TEST_F(HttpClient, ClosingTheClientEndsWhatIsInFlightOnEveryDriverThread) {
  Reply never = Reply::text(200, "never");
  never.head_delay = Millis(60'000);
  service.on("GET", "/never", never);
  auto doomed = std::make_unique<Client>(ClientOptions{});
  constexpr int count = 6;
  std::vector<std::future<ClientResponse>> results;
  for (int i = 0; i < count; ++i) {
    results.push_back(asio::co_spawn(io, doomed->request(get(service.url("/never"))), asio::use_future));
  }
  std::thread closer([&] {
    // The client goes only when all six requests have arrived, so each of them is cancelled in
    // flight and none is refused at the start.
    service.wait_for_requests(count);
    doomed.reset();
  });
  io.run();
  closer.join();
  for (auto& result : results) (void)expect_cancelled(result);
}

// The application's end: the loop has stopped, the client is shut down, and only then does the loop's
// queue go. Every transfer in flight ends Cancelled and its result waits in the stopped loop's queue;
// a request made afterwards fails at once and never reaches the server.
TEST_F(HttpClient, ShuttingDownEndsWhatIsInFlightAndRefusesWhatComesLater) {
  Reply never = Reply::text(200, "never");
  never.head_delay = Millis(60'000);
  service.on("GET", "/never", never);
  Client doomed(ClientOptions{});
  constexpr int count = 6;
  std::vector<std::future<ClientResponse>> results;
  for (int i = 0; i < count; ++i) {
    results.push_back(asio::co_spawn(io, doomed.request(get(service.url("/never"))), asio::use_future));
  }
  std::thread loop([&] { io.run(); });
  service.wait_for_requests(count);
  // stop makes run return although the six coroutines are unfinished. After the join no thread
  // runs the loop, so results posted by the shutdown can only queue up.
  io.stop();
  loop.join();

  doomed.shut_down();
  // Nothing counts as in flight any more, although the coroutines have not resumed yet.
  EXPECT_EQ(doomed.in_flight(), 0u);
  // A second shutdown must do no harm and leave the waiting results as they are.
  doomed.shut_down();
  // A stopped io_context returns from run at once until it is restarted. Only this second run
  // delivers the queued results to the futures.
  io.restart();
  io.run();
  for (auto& result : results) EXPECT_EQ(expect_cancelled(result), "the HTTP client was shut down");

  Error later = failure_of(doomed, get(service.url("/never")));
  EXPECT_TRUE(later.is(ErrorKind::Cancelled)) << later.text();
  // The text differs from the one above, which tells a request that was never started from one
  // that was cut off.
  EXPECT_EQ(later.text(), "the HTTP client is shutting down");
  // The count is still six, so the late request did not reach the server.
  EXPECT_EQ(service.requests().size(), static_cast<std::size_t>(count));
}

// The threads of this process, by id.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

// How many times these threads went to sleep so far: each sleep ends in a wake-up.
long sleeps_of(const std::set<std::string>& ids) {
  long sleeps = 0;
  for (const auto& id : ids) {
    // A thread that has ended has no status file. The stream then fails to open and adds nothing
    // to the sum.
    std::ifstream status("/proc/self/task/" + id + "/status");
    // The match is at the start of the line, which leaves out nonvoluntary_ctxt_switches. The
    // label is 24 characters long, and stol skips the blank space between it and the number.
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) sleeps += std::stol(line.substr(24));
  }
  return sleeps;
}

// A driver thread sleeps until it has work: while the client is idle, and while a transfer without a
// deadline of its own waits for the server, nothing wakes it.
TEST_F(HttpClient, DriverThreadsSleepUntilThereIsWork) {
  Reply slow = Reply::text(200, "late");
  slow.head_delay = Millis(3'000);
  service.on("GET", "/slow", slow);
  service.on("GET", "/quick", Reply::text(200, "quick"));

  // The fixture's server and client already have their threads, so those fall into this first set.
  // What is new after the next line belongs to the quiet client, provided its constructor starts
  // its threads.
  const auto before = thread_ids();
  Client quiet(ClientOptions{.user_agent = std::string(user_agent), .timeout = {}, .connect_timeout = {}});
  std::set<std::string> driver;
  for (const auto& id : thread_ids())
    if (!before.contains(id)) driver.insert(id);
  ASSERT_FALSE(driver.empty());

  auto quiet_for = [&](std::chrono::milliseconds span) {
    const long start = sleeps_of(driver);
    std::this_thread::sleep_for(span);
    return sleeps_of(driver) - start;
  };

  EXPECT_EQ(run_alone(quiet.request(get(service.url("/quick")))).body, "quick");
  // Gives the threads time to finish their work on the reply, so that their last wake-ups are not
  // counted as idle ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(quiet_for(std::chrono::milliseconds(1'500)), 0) << "idle, with a kept connection";

  auto late = asio::co_spawn(io, quiet.request(get(service.url("/slow"))), asio::use_future);
  std::thread runner([&] { io.run(); });
  // The quick request was the first the server saw, so the slow one is the second.
  service.wait_for_requests(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // 200 ms of settling and 1500 ms of counting end well before the reply is due at 3000 ms, so its
  // arrival cannot add a wake-up to the count.
  EXPECT_EQ(quiet_for(std::chrono::milliseconds(1'500)), 0) << "waiting for a reply";
  runner.join();
  EXPECT_EQ(late.get().body, "late");
}

}  // namespace
}  // namespace vexo::http
