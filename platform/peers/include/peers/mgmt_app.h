// A management application (a command line, say) as the broker sees it: it
// sends get, next, create, modify and delete requests naming a table and
// records the answers 0xA05. Tests drive the agent through it, and the
// console of the main program speaks to the broker with it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "peers/recorder.h"
#include "peers/smf_wire.h"

namespace peers {

// The question entry (tag 18) of an answer with error 1: what a table's
// handler asks the user, or why it rejects the operation.
struct MgmtQuestion {
  static constexpr uint32_t kTag = 18;
  static constexpr uint16_t kYes = 0x8000, kNo = 0x4000, kFreeText = 0x2000, kAnswered = 0x1000;
  uint16_t flags = 0;
  uint16_t prompt_length = 0;
  uint8_t message_id = 0;  // of the table's messages
  uint8_t reason = 0;      // not 0: the operation is rejected for this reason
  uint16_t table_id = 0;
  std::string answer, second, prompt;  // prompt: the text to show instead of a message

  bool rejected() const { return reason != 0; }
  // The handler read an answer and still did not go ahead.
  bool answered() const { return (flags & kAnswered) != 0; }
};

struct MgmtAnswer {
  uint32_t error = 0;
  uint16_t flags = 0;
  uint32_t table_id = 0;
  uint32_t request_id = 0;
  ose::PROCESS sender = 0;
  std::vector<smfw::Entry> entries;

  // The first entry with the tag, or null.
  const smfw::Entry* find(uint32_t tag) const;
  // The question of an answer with error 1, when it carries a whole one.
  std::optional<MgmtQuestion> question() const;
};

struct MgmtRequest {
  ose::SIGSELECT op = smfw::kGet;
  std::string table;         // sent as the table-name entry when not empty
  uint32_t table_id = 0;     // the broker table id (0 with a table name)
  std::vector<smfw::Entry> fields;
  uint32_t sub_realm = 0;
  uint16_t flags = 0;
  uint32_t version = smfw::kVersion6;
  uint32_t table_version = 0;  // of a stored row, for an upgrade
};

// A push message 0xA11 taken from the agent: one line, or the final result.
struct PushLine {
  std::string text;
  uint32_t error = 0;       // 4 while more follow
  bool final = false;
  uint32_t message_id = 0;  // 0 when none came
  uint32_t request_id = 0;  // the application's own request id
};

// The user's answer to a question, or none to leave it unanswered.
using MgmtAnswerer = std::function<std::optional<std::string>(const MgmtQuestion&)>;

class MgmtApp {
 public:
  explicit MgmtApp(ose::Kernel& kernel, const char* name = "mgmtApp", ose::OSPRIORITY priority = 16);

  ose::PROCESS pid() const { return mailbox_.pid(); }

  // Sends the request to `to` (the broker when 0) and returns its request id.
  uint32_t send(const MgmtRequest& r, ose::PROCESS to = 0);
  // The answer to that request, waiting up to max_ms; none when it did not come.
  std::optional<MgmtAnswer> answer(uint32_t request_id, ose::OSTIME max_ms = 5000);
  // The next push message, waiting up to max_ms; it is returned to its sender
  // as the acknowledgement, with the end of the conversation when `end`.
  std::optional<PushLine> take_push(ose::OSTIME max_ms = 5000, bool end = false);
  std::optional<MgmtAnswer> request(const MgmtRequest& r, ose::OSTIME max_ms = 5000, ose::PROCESS to = 0) {
    return answer(send(r, to), max_ms);
  }

  // Puts the user's answer to the question into the request, after its fields
  // (replacing an earlier answer), for the request to be sent again.
  static void answer_question(MgmtRequest& r, const MgmtQuestion& q, const std::string& text);
  // An interactive request: each question goes to `answerer` and the request
  // is sent again with the answer, until an answer is no question, rejects
  // the operation, shows the handler did not take the user's answer, or the
  // answerer gives none. That last answer.
  std::optional<MgmtAnswer> dialogue(MgmtRequest r, const MgmtAnswerer& answerer, ose::OSTIME max_ms = 5000,
                                     ose::PROCESS to = 0);
  // How many answers came in fragments and were put together.
  uint32_t fragmented_answers() const { return fragmented_answers_; }
  // Everything received, in order (fragments as they came).
  const std::vector<Reply>& received() const { return mailbox_.log(); }

 private:
  bool reassemble(Reply& first, uint64_t until_ms);
  ose::Kernel& kernel_;
  Recorder mailbox_;
  uint32_t next_id_ = 1;
  uint32_t fragmented_answers_ = 0;
};

}  // namespace peers
