/*
 * Stores handlers in a map of maps, by method and then by path, and answers the queries on it
 * through one shared Lookup. A RouteGroup keeps no routes itself: it puts its prefix before the
 * path and registers with its router.
 */
#include "service/router.h"

namespace service {

void RouteGroup::GET(std::string_view relative, Handler handler) {
  router_.GET(prefix_ + std::string(relative), std::move(handler));
}

void RouteGroup::POST(std::string_view relative, Handler handler, Body body) {
  router_.POST(prefix_ + std::string(relative), std::move(handler), body);
}

void Router::Handle(std::string method, std::string path, Handler handler, Body body) {
  // Registering the same method and path again replaces the earlier handler and its body choice.
  routes_[std::move(method)][std::move(path)] = Route{std::move(handler), body};
}

const Router::Route* Router::Lookup(std::string_view method, std::string_view path) const {
  auto m = routes_.find(method);
  if (m == routes_.end()) return nullptr;
  auto p = m->second.find(path);
  return p == m->second.end() ? nullptr : &p->second;
}

const Handler* Router::Find(std::string_view method, std::string_view path) const {
  const Route* route = Lookup(method, path);
  return route ? &route->handler : nullptr;
}

bool Router::KeepsBody(std::string_view method, std::string_view path) const {
  const Route* route = Lookup(method, path);
  // An unknown route counts as not keeping the body.
  return route && route->body == Body::Keep;
}

bool Router::HasMethod(std::string_view method) const { return routes_.find(method) != routes_.end(); }

}  // namespace service
