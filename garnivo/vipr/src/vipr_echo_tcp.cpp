// The TCP echo responder: one listening socket and up to 100 connections,
// each echoing at most 256 bytes a pass.
#include "ose/wire.h"
#include "sockApi/kepo_data.h"
#include "vipr_echo_priv.h"

using namespace vipr::echo;

ViprTcpEchoResponder::ViprTcpEchoResponder() : ViprEchoResponder(kTcp, TCP_COUNT) {}

// The sockets die with the process: the socket layer closes an application's sockets.
ViprTcpEchoResponder::~ViprTcpEchoResponder() = default;

void ViprTcpEchoResponder::setUp() {
  // A repeated call gives up the old listener first, so a failure further down leaves listen_ at
  // -1. The slots are not touched, and open connections carry on.
  if (listen_ != -1) {
    kepo_close(listen_);
    listen_ = -1;
  }
  int s = -1;
  int step = openBound(KEPO_SOCK_STREAM, 0, &s);
  if (step == 0 && kepo_listen(s, static_cast<int>(kTcpSlots)) < 0) {
    step = 5;
    // kepo_close may overwrite the error number, so that of kepo_listen is kept across it and is
    // still in place when setUpFailed runs.
    const uint32_t err = *kepo_errno();
    kepo_close(s);
    *kepo_errno() = err;
    s = -1;
  }
  if (step) {
    setUpFailed("viprEchoResponder_SetUpListSocket", step);
    return;
  }
  listen_ = s;
  ctr(TCP_LISTENING) = 1;
}

void ViprTcpEchoResponder::closeAll() {
  if (listen_ != -1) kepo_close(listen_);
  listen_ = -1;
  for (Slot& slot : slots_) {
    if (slot.socket != -1) kepo_close(slot.socket);
    slot = Slot{};
  }
  ctr(TCP_CURRENT) = 0;
}

int ViprTcpEchoResponder::readSet(kepo_fd_set& set) const {
  int highest = -1;
  auto add = [&](int s) {
    // KEPO_FD_SET on a number outside the set would write beyond it. This also skips the -1 of a
    // free slot or closed listener.
    if (s < 0 || s >= KEPO_FD_SETSIZE) return;
    KEPO_FD_SET(s, &set);
    if (s > highest) highest = s;
  };
  add(listen_);
  for (const Slot& slot : slots_) add(slot.socket);
  return highest;
}

void ViprTcpEchoResponder::handle(const kepo_fd_set& ready, int highest) {
  // Going upwards matters: a connection closed by echo() is already behind the loop, so if
  // accept() is handed the same number later in the pass, its old ready bit is not read again.
  for (int s = 0; s <= highest && s < KEPO_FD_SETSIZE; ++s) {
    if (!KEPO_FD_ISSET(s, &ready)) continue;
    if (s == listen_) {
      accept();
    } else if (Slot* slot = slotOf(s)) {
      echo(*slot);
    }
  }
}

void ViprTcpEchoResponder::accept() {
  kepo_sockaddr_in peer{};
  int length = sizeof peer;
  const int c = kepo_accept(listen_, reinterpret_cast<kepo_sockaddr*>(&peer), &length);
  if (c < 0) return;
  for (Slot& slot : slots_) {
    if (slot.socket != -1) continue;
    // An accepted socket blocks whatever the listener does: a peer that
    // sends and never reads would hold the whole responder in its send.
    if (kepo_fcntl(c, KEPO_F_SETFL, KEPO_O_NONBLOCK) < 0) {
      ++ctr(TCP_ERRORS);
      kepo_close(c);
      return;
    }
    slot.socket = c;
    slot.address = ose::wire::get32(&peer.sin_addr, 0);
    slot.port = ose::wire::get16(&peer.sin_port, 0);
    ++ctr(TCP_CURRENT);
    ++ctr(TCP_TOTAL);
    return;
  }
  // With every slot taken the connection is still accepted and then closed, as one left waiting
  // would keep the listener ready on every pass.
  ++ctr(TCP_REJECTED);
  kepo_close(c);
}

void ViprTcpEchoResponder::echo(Slot& slot) {
  uint8_t data[kPassBytes];
  const int s = slot.socket;
  const int got = kepo_recv(s, data, sizeof data, 0);
  if (got <= 0) {
    if (got < 0) ++ctr(TCP_ERRORS);
    closeConnection(s);
    return;
  }
  ctr(TCP_RX) += static_cast<uint32_t>(got);
  const int sent = kepo_send(s, data, got, 0);
  // A slot keeps no unsent bytes, so a short send would leave a hole in the echo. If 100 of 256
  // bytes go out, the connection closes and TCP_TX does not count the 100.
  if (sent < got) {
    ++ctr(TCP_ERRORS);
    closeConnection(s);
    return;
  }
  ctr(TCP_TX) += static_cast<uint32_t>(sent);
}

void ViprTcpEchoResponder::closeConnection(int s) {
  if (Slot* slot = slotOf(s)) {
    *slot = Slot{};
    if (ctr(TCP_CURRENT) > 0) --ctr(TCP_CURRENT);
  } else {
    ++ctr(TCP_ERRORS);
  }
  kepo_close(s);
}

ViprTcpEchoResponder::Slot* ViprTcpEchoResponder::slotOf(int s) {
  // Free slots hold -1, so without this test a lookup of -1 would return a free slot as if it were
  // a connection.
  if (s < 0) return nullptr;
  for (Slot& slot : slots_)
    if (slot.socket == s) return &slot;
  return nullptr;
}
