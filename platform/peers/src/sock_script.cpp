#include "peers/sock_script.h"

namespace peers {

struct SockScript::State {
  std::vector<SockRequest> kept;
};

uint32_t SockRequest::word(size_t) const { return 0; }

SockScript::SockScript(ose::Kernel& kernel, std::vector<uint8_t>) : kernel_(kernel), state_(std::make_shared<State>()) {}
SockScript::~SockScript() = default;
ose::PROCESS SockScript::pid(uint8_t) const { return 0; }
void SockScript::kill(uint8_t) {}
ose::PROCESS SockScript::start(uint8_t) { return 0; }
void SockScript::push(uint8_t, ose::SIGSELECT, SockAnswer) {}
void SockScript::rule(uint8_t, ose::SIGSELECT, std::vector<SockAnswer>) {}
void SockScript::rule(ose::SIGSELECT, std::vector<SockAnswer>) {}
const std::vector<SockRequest>& SockScript::requests() const { return state_->kept; }
std::vector<SockRequest> SockScript::requests(ose::SIGSELECT) const { return {}; }
size_t SockScript::answered() const { return 0; }
void SockScript::clear() {}

}  // namespace peers
