#pragma once
// The route table: exact method, exact decoded path.
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "service/context.h"

namespace service {

class Router;

// Routes under a common path prefix ("/check", "/exam").
class RouteGroup {
 public:
  RouteGroup(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
  void GET(std::string_view relative, Handler handler);
  void POST(std::string_view relative, Handler handler);

 private:
  Router& router_;
  std::string prefix_;
};

class Router {
 public:
  void Handle(std::string method, std::string path, Handler handler);
  void GET(std::string path, Handler handler) { Handle("GET", std::move(path), std::move(handler)); }
  void POST(std::string path, Handler handler) { Handle("POST", std::move(path), std::move(handler)); }
  RouteGroup Group(std::string prefix) { return RouteGroup(*this, std::move(prefix)); }

  // The handler of an exact match, or nullptr.
  const Handler* Find(std::string_view method, std::string_view path) const;
  // Whether the method has any route at all.
  bool HasMethod(std::string_view method) const;

 private:
  std::map<std::string, std::map<std::string, Handler, std::less<>>, std::less<>> routes_;
};

}  // namespace service
