#include "proxy_server.hpp"

#include <libsoup/soup.h>

#include <future>
#include <string>
#include <thread>

#include "gobject_ptr.hpp"
#include "origin.hpp"

namespace kavelo::desktop::gtk {
namespace detail {

std::string host_of(GUri* uri) {
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const int port = g_uri_get_port(uri);
  if (port > 0 && port != 80) {
    // Two appends: GCC 12 sees a false overlap (-Wrestrict) in ":" + string.
    host += ':';
    host += std::to_string(port);
  }
  return host;
}

std::string target_of(GUri* uri) {
  std::string target = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) (target += '?') += query;
  return target;
}

void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
  GUri* uri = soup_server_message_get_uri(message);
  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
  const char* accept = soup_message_headers_get_one(request_headers, "Accept-Encoding");
  const std::string host = host_of(uri);
  const std::string target = target_of(uri);

  const auto response = answer(OriginRequest{
      .method = soup_server_message_get_method(message),
      .host = host,
      .target = target,
      .accept_encoding = accept ? accept : "",
  });

  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // The files change only with the program; revalidating costs nothing here
  // and keeps the web view's disk cache from ever showing an older build.
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  if (response.brotli) soup_message_headers_replace(headers, "Content-Encoding", "br");
  soup_server_message_set_status(message, response.status, nullptr);
  soup_server_message_set_response(message, response.media_type.c_str(), SOUP_MEMORY_COPY,
                                   response.body.data(), response.body.size());
}

}  // namespace detail

struct ProxyServer::State {
  GUnique<GMainContext, g_main_context_unref> context{g_main_context_new()};
  GUnique<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(context.get(), FALSE)};
  // Here rather than on start()'s stack: the thread may still be inside
  // set_value() when start() has its answer and returns.
  std::promise<Result<int>> started;
  std::thread thread;
  int port = 0;

  // Everything the server touches lives and dies on this thread, inside its
  // own main context, so the windows' loop never waits on a request.
  void serve() {
    g_main_context_push_thread_default(context.get());
    {
      auto server = GObjectPtr<SoupServer>::adopt(
          static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, "server-header", "KAVELO", nullptr)));
      soup_server_add_handler(server.get(), nullptr, detail::handle, nullptr, nullptr);
      ErrorSlot error;
      if (!soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out())) {
        started.set_value(Failure{std::string("serveur interne impossible : ") + error.message()});
        g_main_context_pop_thread_default(context.get());
        return;
      }
      GSList* uris = soup_server_get_uris(server.get());
      const int bound = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      if (bound <= 0) {
        started.set_value(Failure{"serveur interne sans port"});
        soup_server_disconnect(server.get());
        g_main_context_pop_thread_default(context.get());
        return;
      }
      started.set_value(bound);
      g_main_loop_run(loop.get());
      soup_server_disconnect(server.get());
    }
    g_main_context_pop_thread_default(context.get());
  }
};

Result<std::unique_ptr<ProxyServer>> ProxyServer::start() {
  auto state = std::make_unique<State>();
  auto port = state->started.get_future();
  state->thread = std::thread([raw = state.get()] { raw->serve(); });
  auto bound = port.get();
  if (!bound) {
    state->thread.join();
    return Failure{bound.error()};
  }
  state->port = bound.value();
  return std::unique_ptr<ProxyServer>(new ProxyServer(std::move(state)));
}

ProxyServer::ProxyServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

ProxyServer::~ProxyServer() {
  g_main_context_invoke(
      state_->context.get(),
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop.get());
  state_->thread.join();
}

int ProxyServer::port() const { return state_->port; }

}  // namespace kavelo::desktop::gtk
