#pragma once
// Runs one request through a handler as the HTTP layer does, without a
// connection, and keeps every answer the handler wrote.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/router.h"

namespace support {

struct HandlerRun {
  // Filled in by the test before the run (method, path and target are set by Route).
  service::Request req;
  // The answer the handler made, if it made one (a later reply of the same
  // request is ignored, as in the HTTP layer).
  std::vector<service::Answer> answers;
  bool written = false;  // the context holds an answer

  // Runs the handler of the exact route; a missing route fails the test.
  void Route(const service::Router& router, const std::string& method, const std::string& path) {
    req.method = method;
    req.path = path;
    req.target = req.rawQuery.empty() ? path : path + "?" + req.rawQuery;
    const service::Handler* h = router.Find(method, path);
    ASSERT_NE(h, nullptr) << method << " " << path;
    Call(*h);
  }

  // Runs a handler directly.
  template <class Handler>
  void Call(const Handler& handler) {
    service::Context c(req);
    handler(c);
    if (c.Made()) answers.push_back(*c.Made());
    written = c.Made().has_value();
  }

  // The body of the one answer written ("" and a test failure otherwise).
  std::string Body() const {
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? std::string() : answers.front().body;
  }
};

}  // namespace support
