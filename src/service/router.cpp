#include "service/router.h"

namespace service {

void RouteGroup::GET(std::string_view relative, Handler handler) {
  router_.GET(prefix_ + std::string(relative), std::move(handler));
}

void RouteGroup::POST(std::string_view relative, Handler handler) {
  router_.POST(prefix_ + std::string(relative), std::move(handler));
}

void Router::Handle(std::string method, std::string path, Handler handler) {
  routes_[std::move(method)][std::move(path)] = std::move(handler);
}

const Handler* Router::Find(std::string_view method, std::string_view path) const {
  auto m = routes_.find(method);
  if (m == routes_.end()) return nullptr;
  auto p = m->second.find(path);
  return p == m->second.end() ? nullptr : &p->second;
}

bool Router::HasMethod(std::string_view method) const { return routes_.find(method) != routes_.end(); }

}  // namespace service
