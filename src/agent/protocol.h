#pragma once
// The lines the service and its session agent exchange over the agent's
// inherited pipes: "ID WORD[ TEXT]". The service numbers its requests from 1
// and the agent answers with the same number; the agent's own news carries 0.
//
//   service -> agent              agent -> service
//   ID ping                       ID pong
//   ID lock EPOCH                 ID ok
//   ID unlock                     ID ok
//   ID taskbar hide|show          ID ok | ID err TEXT
//   ID rdp                        ID rdp 0|1[ ERROR TEXT]
//                                 0 ended EPOCH   (a lock ended in the agent: the unlock gesture)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace agent {

struct Message {
  std::uint64_t id = 0;
  std::string word;
  std::string text;  // the rest of the line after one blank, as sent
};

// One line, without its line feed. A line break in the text becomes a blank,
// so a message is always one line.
std::string FormatMessage(std::uint64_t id, std::string_view word, std::string_view text = {});
// Nothing for a line that is no message (no number, no word).
std::optional<Message> ParseMessage(std::string_view line);

}  // namespace agent
