#include "notes.h"

#include <map>
#include <memory>
#include <string>

#include "chassis_vext.h"
#include "utils/dispatch.h"

namespace {

constexpr size_t kMaxText = 80;

class chassisNoteTable : public chassisNoteBaseTable {
 public:
  explicit chassisNoteTable(em_Lib* lib) : chassisNoteBaseTable(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib))) {}

 private:
  struct Note {
    std::string text;
    int level = 0;
    bool pinned = false;
  };
  std::map<std::string, Note> notes_;

  void show(const std::string& n, const Note& note) {
    name = n;
    text = note.text;
    level = note.level;
    pinned = note.pinned;
    for (unsigned f : {f_name, f_text, f_level, f_pinned}) setPresent(f);
  }
  bool textFits() {
    if (!isPresent(f_text) || text.size() <= kMaxText) return true;
    setError(f_text);
    setMessage(1);
    return false;
  }
  smf_err get_imp() override {
    auto it = notes_.find(name);
    if (it == notes_.end()) return SMF_NO_SUCH_ROW;
    show(it->first, it->second);
    return SMF_OK;
  }
  smf_err next_imp() override {
    auto it = isPresent(f_name) ? notes_.upper_bound(name) : notes_.begin();
    present_.reset();
    if (it == notes_.end()) return SMF_NO_SUCH_ROW;
    show(it->first, it->second);
    return SMF_OK;
  }
  smf_err create_imp() override {
    if (notes_.count(name)) return SMF_ROW_EXISTS;
    if (!textFits()) return SMF_ERROR;
    notes_[name] = Note{isPresent(f_text) ? text : "", isPresent(f_level) ? level : 0, isPresent(f_pinned) && pinned};
    return SMF_OK;
  }
  smf_err modify_imp() override {
    auto it = notes_.find(name);
    if (it == notes_.end()) return SMF_NO_SUCH_ROW;
    if (!textFits()) return SMF_ERROR;
    if (isPresent(f_text)) it->second.text = text;
    if (isPresent(f_level)) it->second.level = level;
    if (isPresent(f_pinned)) it->second.pinned = pinned;
    return SMF_OK;
  }
  smf_err remove_imp() override { return notes_.erase(name) ? SMF_OK : SMF_NO_SUCH_ROW; }
};

void notes_main() {
  static const ose::SIGSELECT any[] = {0};
  // Ends with the process: the table first, then the agent, then the dispatcher.
  struct Dispatcher {
    uint32_t handle = 0;
    Dispatcher() { dispatch_Init(&handle); }
    ~Dispatcher() { dispatch_Cleanup(handle); }
  } d;
  uint32_t dispatcher = d.handle;
  std::unique_ptr<em_Lib, void (*)(em_Lib*)> lib(em_Init(dispatcher, 0, nullptr), em_Cleanup);
  chassisNoteTable notes(lib.get());
  notes.registerRows();
  notes.replay();  // the stored notes come back as replayed creates
  for (;;) {
    ose::SIGNAL* s = ose::receive(any);
    uint8_t taken = 0;
    dispatch_DispatchSignal(dispatcher, s, &taken);
    if (!taken) ose::free_buf(&s);
  }
}

}  // namespace

ose::PROCESS start_notes_process(ose::Kernel& k) { return k.spawn("chassisNotes", notes_main, 16, 0, true, 65536); }
