// The asset scheme: the embedded front end, served on the runtime and
// completed on the main loop.
#include "shell/shell_state.h"

#include "shell/runtime.h"

namespace vantorel {

namespace {

// Runs on the main loop: no asset finishes with a NOT_FOUND error; otherwise a 200 response
// streams a copy of the served bytes, with a Content-Security-Policy header only when serve_asset
// set one (HTML pages).
void finish_asset(WebKitURISchemeRequest* request, const std::optional<ServedAsset>& served) {
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(served->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
  soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const Shell* shell = static_cast<const Shell*>(data);
  // The request is referenced before the work leaves this callback and released only after it is
  // finished on the main loop, so it outlives the runtime task.
  g_object_ref(request);
  // A request without a path is treated as "/", which serve_asset resolves through its fallbacks
  // to "/index.html".
  std::string path = webkit_uri_scheme_request_get_path(request) ?: "/";
  // Served on the runtime; completed on the main loop at priority 200.
  runtime_spawn([shell, request, path] {
    // The lookup and Brotli decoding run off the main loop; `shell` is captured as a plain
    // pointer, so the Shell must outlive every pending request.
    auto served = serve_asset(*shell->context.assets, path, shell->context.csp);
    post_to_main(
        [request, served = std::move(served)] {
          finish_asset(request, served);
          g_object_unref(request);
        },
        200);
  });
}

}  // namespace

void register_asset_scheme(Shell& shell, WebKitWebContext* context) {
  // The shell is passed with no destroy function, so it must outlive the context's use of this
  // scheme.
  webkit_web_context_register_uri_scheme(context, app_scheme, on_asset_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
}

}  // namespace vantorel
