/*
 * Answers one request for the program's own origin from the embedded files. The checks run from
 * host to method to target, and the first to fail decides the status: 502, 405 or 404. A file that
 * is found goes out as stored brotli if the request accepts it, and is decompressed otherwise.
 */
#include "origin.hpp"

#include "embedded_files.hpp"
#include "kavelo/web/accept_encoding.hpp"

namespace kavelo::desktop {
namespace detail {

bool is_our_host(std::string_view host) {
  // "kavelo.localhost:80" and "kavelo.localhost" both match; "kavelo.localhost:8080" keeps its
  // port and is refused.
  if (host.ends_with(":80")) host.remove_suffix(3);
  return host == kOriginHost;
}

OriginResponse text(int status, std::string body) {
  OriginResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

}  // namespace detail

OriginResponse answer(const OriginRequest& request) {
  // The proxy sees every plain-http request of the web view; only ours are
  // served, and nothing is relayed elsewhere.
  if (!detail::is_our_host(request.host)) {
    return detail::text(502, "KAVELO ne relaie pas cette adresse\n");
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return detail::text(405, "méthode non permise\n");
  }
  const auto entry = find_embedded(request.target);
  if (!entry) return detail::text(404, "introuvable\n");

  OriginResponse response;
  response.status = 200;
  response.media_type = std::string(entry->media_type);
  if (web::accepts_brotli(request.accept_encoding)) {
    response.body = std::string(entry->brotli);
    // Tells the sender that the body is still compressed; without the flag the web view would take
    // brotli bytes for the file itself.
    response.brotli = true;
    return response;
  }
  auto plain = decompressed(*entry);
  // Builds a fresh response, so the error goes out as plain text and not under the file's media
  // type.
  if (!plain) return detail::text(500, plain.error() + "\n");
  response.body = std::move(plain).value();
  return response;
}

}  // namespace kavelo::desktop
