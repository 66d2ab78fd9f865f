#pragma once
// Runs one request through a handler as the HTTP layer does (its dispatch,
// the failure recovery included), without a connection.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/router.h"
#include "service/server.h"

namespace support {

struct HandlerRun {
  // Filled in by the test before the run (method, path and target are set by Route).
  service::Request req;
  // The answer the handler (or the failure recovery) made; empty when the
  // handler made none and the layer answers with its empty answer.
  std::vector<service::Answer> answers;
  bool written = false;  // the handler or the recovery made an answer

  // Runs the handler of the exact route; a missing route fails the test.
  void Route(const service::Router& router, const std::string& method, const std::string& path) {
    req.method = method;
    req.path = path;
    req.target = req.rawQuery.empty() ? path : path + "?" + req.rawQuery;
    ASSERT_NE(router.Find(method, path), nullptr) << method << " " << path;
    Dispatch(router);
  }

  // Runs a handler as the one route of a table.
  template <class Handler>
  void Call(const Handler& handler) {
    if (req.method.empty()) req.method = "GET";
    if (req.path.empty()) req.path = req.target = "/handler";
    service::Router router;
    router.Handle(req.method, req.path, handler);
    Dispatch(router);
  }

  // The body of the one answer written ("" and a test failure otherwise).
  std::string Body() const {
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? std::string() : answers.front().body;
  }

 private:
  void Dispatch(const service::Router& router) {
    service::Exchange exchange = service::Dispatch(router, req);
    written = exchange.madeInChain;
    if (written) answers.push_back(*exchange.ctx.Made());
  }
};

}  // namespace support
