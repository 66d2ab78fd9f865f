#pragma once
// The route table: exact method, exact decoded path.
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "service/context.h"

namespace service {

class Router;

// Whether a route's handler reads the request body. Every other body is read
// and thrown away as it arrives, so only routes that read a body ever hold one.
enum class Body { Discard, Keep };

// Routes under a common path prefix ("/check", "/exam").
class RouteGroup {
 public:
  RouteGroup(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
  void GET(std::string_view relative, Handler handler);
  void POST(std::string_view relative, Handler handler, Body body = Body::Discard);

 private:
  Router& router_;
  std::string prefix_;
};

class Router {
 public:
  void Handle(std::string method, std::string path, Handler handler, Body body = Body::Discard);
  void GET(std::string path, Handler handler) { Handle("GET", std::move(path), std::move(handler)); }
  void POST(std::string path, Handler handler, Body body = Body::Discard) {
    Handle("POST", std::move(path), std::move(handler), body);
  }
  RouteGroup Group(std::string prefix) { return RouteGroup(*this, std::move(prefix)); }

  // The handler of an exact match, or nullptr.
  const Handler* Find(std::string_view method, std::string_view path) const;
  // Whether the method has any route at all.
  bool HasMethod(std::string_view method) const;
  // Whether the request's exact route keeps its body.
  bool KeepsBody(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    Handler handler;
    Body body = Body::Discard;
  };
  const Route* Lookup(std::string_view method, std::string_view path) const;
  std::map<std::string, std::map<std::string, Route, std::less<>>, std::less<>> routes_;
};

}  // namespace service
