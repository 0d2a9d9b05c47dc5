// The UDP echo responder: one socket, one datagram of at most 256 bytes a pass.
#include "ose/wire.h"
#include "sockApi/kepo_data.h"
#include "vipr_echo_priv.h"

using namespace vipr::echo;

bool vipr::echo::vipr_EchoResponder_LoopingPort(uint32_t port) {
  switch (port) {
    case 7:   // echo
    case 13:  // daytime
    case 17:  // quote of the day
    case 19:  // character generator
    case 37:  // time
      return true;
    default:
      return false;
  }
}

bool vipr::echo::vipr_EchoResponder_GroupSource(uint32_t address) {
  return address == 0xFFFFFFFFu || (address & 0xF0000000u) == 0xE0000000u;
}

ViprUdpEchoResponder::ViprUdpEchoResponder() : ViprEchoResponder(kUdp, UDP_COUNT) {}

ViprUdpEchoResponder::~ViprUdpEchoResponder() = default;

void ViprUdpEchoResponder::setUp() {
  if (socket_ != -1) {
    kepo_close(socket_);
    socket_ = -1;
  }
  int s = -1;
  if (int step = openBound(KEPO_SOCK_DGRAM, 17, &s)) {
    setUpFailed("viprUdpEchoResponder_SetUpListSocket", step);
    return;
  }
  socket_ = s;
  ctr(UDP_BOUND) = 1;
}

void ViprUdpEchoResponder::closeAll() {
  if (socket_ != -1) kepo_close(socket_);
  socket_ = -1;
}

int ViprUdpEchoResponder::readSet(kepo_fd_set& set) const {
  if (socket_ < 0 || socket_ >= KEPO_FD_SETSIZE) return -1;
  KEPO_FD_SET(socket_, &set);
  return socket_;
}

void ViprUdpEchoResponder::handle(const kepo_fd_set& ready, int) {
  if (!KEPO_FD_ISSET(socket_, &ready)) return;
  uint8_t data[kPassBytes];
  kepo_sockaddr_in from{};
  int fromLength = sizeof from;
  const int got = kepo_recvfrom(socket_, data, sizeof data, 0, reinterpret_cast<kepo_sockaddr*>(&from), &fromLength);
  if (got < 0) {
    ++ctr(UDP_ERRORS);
    return;
  }
  if (got == 0) return;
  // Another echo-type service would answer back for ever, and a group
  // source would turn one datagram into many.
  if (vipr_EchoResponder_LoopingPort(ose::wire::get16(&from.sin_port, 0)) ||
      vipr_EchoResponder_GroupSource(ose::wire::get32(&from.sin_addr, 0)))
    return;
  ++ctr(UDP_REQUESTS);
  ctr(UDP_RX) += static_cast<uint32_t>(got);
  const int sent =
      kepo_sendto(socket_, data, got, 0, reinterpret_cast<const kepo_sockaddr*>(&from), fromLength);
  if (sent > 0) ctr(UDP_TX) += static_cast<uint32_t>(sent);
  if (sent != got) ++ctr(UDP_ERRORS);
}
