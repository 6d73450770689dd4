/*
 * Answers WebKit's requests for the page's scheme from the embedded assets. Registration hooks in
 * serve with its own copy of the policy; serve settles the method and the path, and its three
 * outcomes all leave through finish, so errors carry the same headers as files.
 */
#include "shell/gtk/page_scheme.hpp"

#include <libsoup/soup.h>

#include <string_view>

#include "shell/gtk/main_window.hpp"
#include "shell/page_assets.hpp"

namespace vexo::shell::gtk {

namespace {

// WebKit may read the stream after this returns, so bytes must outlive the call; the literals used
// as error bodies do.
void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view mime,
            std::string_view bytes, const std::string& csp) {
  // The table is static: the stream reads the program's own bytes without a copy.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  // A string_view need not end in a null byte, which the C calls below rely on.
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop the references made here; WebKit holds its own for as long as it needs them.
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& csp = *static_cast<const std::string*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method passes as if it were GET. HEAD takes the same path as GET and hands over the
  // same body.
  if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    finish(request, 405, "Method Not Allowed", "text/plain; charset=utf-8", "method not allowed", csp);
    return;
  }
  // A null path is looked up as an empty one.
  const PageAsset* asset = find_page_asset(embedded_page(), path ? path : "");
  if (!asset) {
    finish(request, 404, "Not Found", "text/plain; charset=utf-8", "not found", csp);
    return;
  }
  finish(request, 200, "OK", asset->mime, asset->bytes, csp);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const std::string& csp) {
  // The copy belongs to the registration and is freed by the lambda, so the caller's string may go
  // once this returns.
  webkit_web_context_register_uri_scheme(context, page_scheme, serve, new std::string(csp),
                                         [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
}

}  // namespace vexo::shell::gtk
