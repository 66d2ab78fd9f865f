/*
 * Turns the request and answer variants into text lines and back. Both Encode functions pick the
 * word by the variant's type and build the line with Line; both decoders cut it apart with Split,
 * then match the word and check its operand. Split hands out views into the caller's line, so the
 * decoders copy any text they keep. Number 0 is set apart for the news that a lock ended, and the
 * two decoders treat it in opposite ways.
 */
#include "agent/protocol.h"

#include <type_traits>

#include "base/ascii.h"

namespace agent {

namespace {

// An empty text adds no blank either, so 7 with "ping" gives "7 ping", which the decoder needs to
// see as having no operand.
std::string Line(std::uint64_t id, std::string_view word, std::string_view text = {}) {
  std::string line = std::to_string(id);
  line += ' ';
  line += word;
  if (!text.empty()) {
    line += ' ';
    for (char ch : text) line += (ch == '\n' || ch == '\r') ? ' ' : ch;
  }
  return line;
}

// "ID WORD[ TEXT]" split at its first two blanks.
struct Parts {
  // hasText tells "5 ping" from "5 ping " with a trailing blank: text is empty in both, but
  // DecodeRequest refuses the second.
  std::uint64_t id = 0;
  std::string_view word;
  std::string_view text;
  bool hasText = false;
};

// Only the first two blanks separate, so "12 err no such window" gives 12, "err" and "no such
// window". Two blanks after the number make the word empty, and the line is refused.
std::optional<Parts> Split(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> id = base::ParseUnsigned<std::uint64_t>(line.substr(0, blank));
  if (!id) return std::nullopt;
  Parts p;
  p.id = *id;
  std::string_view rest = line.substr(blank + 1);
  const std::size_t second = rest.find(' ');
  p.word = rest.substr(0, second);
  if (p.word.empty()) return std::nullopt;
  if (second != std::string_view::npos) {
    p.text = rest.substr(second + 1);
    p.hasText = true;
  }
  return p;
}

}  // namespace

std::string Encode(std::uint64_t id, const Request& request) {
  // The lambdas must cover the whole variant: a message type added there without one here does not
  // compile.
  return std::visit(Overload{
                        [&](const Ping&) { return Line(id, "ping"); },
                        [&](const LockRequest& r) { return Line(id, "lock", std::to_string(r.epoch)); },
                        [&](const UnlockRequest&) { return Line(id, "unlock"); },
                        [&](const TaskbarRequest& r) { return Line(id, "taskbar", r.act); },
                        [&](const RdpRequest&) { return Line(id, "rdp"); },
                    },
                    request);
}

// The id is ignored for Ended, which goes out under 0 whatever the caller passes.
std::string Encode(std::uint64_t id, const Answer& answer) {
  return std::visit(Overload{
                        [&](const Pong& p) {
                          if (!p.hook) return Line(id, "pong", "idle");
                          return Line(id, "pong",
                                      std::string("hook ") + (p.hook->installed ? "1 " : "0 ") +
                                          std::to_string(p.hook->sinceRenewal.count()));
                        },
                        [&](const Ok&) { return Line(id, "ok"); },
                        [&](const Err& e) { return Line(id, "err", e.text); },
                        [&](const RdpAnswer& r) {
                          std::string text = r.remote ? "1" : "0";
                          if (r.error) text += " " + *r.error;
                          return Line(id, "rdp", text);
                        },
                        [&](const Ended& e) { return Line(0, "ended", std::to_string(e.epoch)); },
                    },
                    answer);
}

std::optional<std::variant<Numbered<Request>, UnknownRequest>> DecodeRequest(std::string_view line) {
  const std::optional<Parts> p = Split(line);
  // A request numbered 0 is refused, since its answer would carry the number reserved for news.
  if (!p || p->id == 0) return std::nullopt;
  auto done = [&](Request r) { return std::variant<Numbered<Request>, UnknownRequest>(Numbered<Request>{p->id, r}); };
  if (p->word == "ping" && !p->hasText) return done(Ping{});
  if (p->word == "unlock" && !p->hasText) return done(UnlockRequest{});
  if (p->word == "rdp" && !p->hasText) return done(RdpRequest{});
  if (p->word == "lock") {
    const std::optional<std::uint64_t> epoch = base::ParseUnsigned<std::uint64_t>(p->text);
    // Epoch 0 means "no lock" to the host, so it cannot name one.
    if (!epoch || *epoch == 0) return std::nullopt;
    return done(LockRequest{*epoch});
  }
  if (p->word == "taskbar" && p->hasText) return done(TaskbarRequest{std::string(p->text)});
  // Known words that get this far had an operand too many or too few; without this line they would
  // be reported as unknown words.
  if (p->word == "ping" || p->word == "unlock" || p->word == "rdp" || p->word == "taskbar") return std::nullopt;
  return std::variant<Numbered<Request>, UnknownRequest>(UnknownRequest{p->id, std::string(p->word)});
}

std::optional<Numbered<Answer>> DecodeAnswer(std::string_view line) {
  const std::optional<Parts> p = Split(line);
  if (!p) return std::nullopt;
  auto done = [&](Answer a) { return Numbered<Answer>{p->id, std::move(a)}; };
  if (p->id == 0) {
    if (p->word != "ended") return std::nullopt;
    const std::optional<std::uint64_t> epoch = base::ParseUnsigned<std::uint64_t>(p->text);
    if (!epoch || *epoch == 0) return std::nullopt;
    return done(Ended{*epoch});
  }
  if (p->word == "ok" && !p->hasText) return done(Ok{});
  // A missing text is accepted, because Line writes an empty one as "ID err".
  if (p->word == "err") return done(Err{std::string(p->text)});
  if (p->word == "pong") {
    if (p->text == "idle") return done(Pong{});
    // "hook 0|1 MS"
    std::string_view t = p->text;
    // Eight characters are the least: "hook ", the flag, a blank and one digit. The size is tested
    // before t[5] and t[6] are read. "hook 1 250" gives an installed hook renewed 250 ms ago.
    if (!t.starts_with("hook ") || t.size() < 8 || (t[5] != '0' && t[5] != '1') || t[6] != ' ') return std::nullopt;
    const std::optional<std::uint32_t> ms = base::ParseUnsigned<std::uint32_t>(t.substr(7));
    if (!ms) return std::nullopt;
    return done(Pong{Pong::Hook{t[5] == '1', std::chrono::milliseconds(*ms)}});
  }
  if (p->word == "rdp") {
    std::string_view t = p->text;
    // The flag must stand alone or be followed by a blank, so "10" is refused.
    if (t.empty() || (t[0] != '0' && t[0] != '1') || (t.size() > 1 && t[1] != ' ')) return std::nullopt;
    RdpAnswer r;
    r.remote = t[0] == '1';
    // An empty error text, sent as "0 " with its blank, comes back as no error.
    if (t.size() > 2) r.error = std::string(t.substr(2));
    return done(r);
  }
  return std::nullopt;
}

}  // namespace agent
