#pragma once
// The messages the service and its session agent exchange over the agent's
// inherited pipes, one line each: "ID WORD[ TEXT]". The service numbers its
// requests from 1 and the agent answers with the same number; the agent's
// own news carries 0. This file and protocol.cpp are the only places that
// know the words.
//
//   service -> agent              agent -> service
//   ID ping                       ID pong idle | ID pong hook 0|1 MS
//   ID lock EPOCH                 ID ok
//   ID unlock                     ID ok
//   ID taskbar hide|show          ID ok | ID err TEXT
//   ID rdp                        ID rdp 0|1[ ERROR TEXT]
//                                 0 ended EPOCH   (a lock ended in the agent: the unlock gesture)
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace agent {

// --- service -> agent
struct Ping {};
struct LockRequest {
  std::uint64_t epoch = 0;
};
struct UnlockRequest {};
struct TaskbarRequest {
  std::string act;  // "hide" or "show"
};
struct RdpRequest {};
using Request = std::variant<Ping, LockRequest, UnlockRequest, TaskbarRequest, RdpRequest>;

// --- agent -> service
// The answer to a ping. While the agent holds a lock the thread that serves
// the keyboard hook answers it, with its hook's state; otherwise the agent's
// main loop answers "idle".
struct Pong {
  struct Hook {
    bool installed = false;
    std::chrono::milliseconds sinceRenewal{0};
  };
  std::optional<Hook> hook;  // nothing: idle (no lock held)
};
struct Ok {};
struct Err {
  std::string text;
};
struct RdpAnswer {
  bool remote = true;
  std::optional<std::string> error;
};
// A lock ended in the agent by itself (the unlock gesture).
struct Ended {
  std::uint64_t epoch = 0;
};
using Answer = std::variant<Pong, Ok, Err, RdpAnswer, Ended>;

// std::visit over these variants with one lambda per message.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

template <class T>
struct Numbered {
  std::uint64_t id = 0;
  T message;
};

// One line each, without its line feed. A line break in a text becomes a
// blank, so a message is always one line.
std::string Encode(std::uint64_t id, const Request& request);
std::string Encode(std::uint64_t id, const Answer& answer);
// Nothing for a line that is no such message: no number, an unknown word, a
// number out of range or with anything but digits, a missing operand.
// An unknown request word gives the word, so the agent can name it.
struct UnknownRequest {
  std::uint64_t id = 0;
  std::string word;
};
std::optional<std::variant<Numbered<Request>, UnknownRequest>> DecodeRequest(std::string_view line);
std::optional<Numbered<Answer>> DecodeAnswer(std::string_view line);

}  // namespace agent
