// The board's words for the events whose records carry no format (the
// standard traps and the agent's registration and replay events): they are
// no log lines of a module, but the board's event view shows them in words,
// interfaces by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The text of an event signal's bytes whose record has no format; none for
// any other id or an event too short for its arguments.
std::optional<std::string> board_event_text(const std::vector<uint8_t>& event);
