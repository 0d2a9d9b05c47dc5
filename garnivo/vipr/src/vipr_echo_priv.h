// The echo responder processes: the loop they share and the two protocols'
// sockets. Each object lives on its process's own stack.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "sockApi/kepo.h"
#include "vipr/vipr_echo.h"

class ViprEchoResponder {
 public:
  ViprEchoResponder(int32_t kind, uint32_t counters);
  virtual ~ViprEchoResponder();
  ViprEchoResponder(const ViprEchoResponder&) = delete;
  ViprEchoResponder& operator=(const ViprEchoResponder&) = delete;

  // Attach check, wait for data, configuration check, for ever; ends when
  // disabled or when the IP layer dies.
  [[noreturn]] void run();

 protected:
  // The set-up steps the protocols share: socket, non-blocking, reuse
  // address, bind to any address and the applied port. 0, or the step that
  // failed (1 to 4) with *s -1.
  int openBound(int type, int protocol, int* s);
  // The set-up's failure as the debug ring shows it.
  void setUpFailed(const char* who, int step);
  uint32_t& ctr(uint32_t i) { return counters_[i]; }

  virtual bool isOpen() const = 0;
  virtual void setUp() = 0;
  virtual void closeAll() = 0;
  // Fills the read set: the highest descriptor in it, -1 with none.
  virtual int readSet(kepo_fd_set& set) const = 0;
  virtual void handle(const kepo_fd_set& ready, int highest) = 0;

  int32_t kind;
  uint32_t adminState = 0, port = 0;
  uint32_t appliedAdminState = 0, appliedPort = 0;
  char name[80] = {};
  ose::PROCESS pid = 0, parentPid = 0;
  uint32_t lastConfigCheck = 0, lastLoop = 0;

 private:
  void attachCheck();
  void waitForData();
  bool configDue() const;
  void configCheck();
  void apply();

  ose::SIGNAL* block_ = nullptr;  // the published counter block
  uint32_t* counters_ = nullptr;
  uint32_t spare_[vipr::echo::kMaxCounters] = {};  // counts on when no block could be had
  SOCK_ENV* env_ = nullptr;
  bool checked_ = false;
};

class ViprTcpEchoResponder : public ViprEchoResponder {
 public:
  ViprTcpEchoResponder();
  ~ViprTcpEchoResponder() override;

 protected:
  bool isOpen() const override { return listen_ != -1; }
  void setUp() override;
  void closeAll() override;
  int readSet(kepo_fd_set& set) const override;
  void handle(const kepo_fd_set& ready, int highest) override;

 private:
  struct Slot {
    int socket = -1;
    uint32_t address = 0;
    uint16_t port = 0;
  };
  void accept();
  void echo(Slot& slot);
  // Closes a connection and frees its slot; one in no slot counts an error.
  void closeConnection(int s);
  Slot* slotOf(int s);

  int listen_ = -1;
  Slot slots_[vipr::echo::kTcpSlots];
};

class ViprUdpEchoResponder : public ViprEchoResponder {
 public:
  ViprUdpEchoResponder();
  ~ViprUdpEchoResponder() override;

 protected:
  bool isOpen() const override { return socket_ != -1; }
  void setUp() override;
  void closeAll() override;
  int readSet(kepo_fd_set& set) const override;
  void handle(const kepo_fd_set& ready, int highest) override;

 private:
  int socket_ = -1;
};
