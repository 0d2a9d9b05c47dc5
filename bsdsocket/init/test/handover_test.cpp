// A socket moved between two proxies of the block: its descriptor leaves the
// giver's table while the socket stays open, and the same socket enters the
// receiver's table at the lowest free descriptor at or above a minimum.
#include "stack_board.h"

#include "bsdsocket/handover.h"

namespace bsdtest {
namespace {

constexpr uint32_t kLo = netstack::INADDR_LOOPBACK;

struct HandOver : StackBoard {
  HandOver() {
    EXPECT_TRUE(start());
    ose::set_envp(block, "ACTIVE_ADDR", 0x0A000001);
  }
  int socket(Proxy& p) {
    // Both start at -1, so a call that never ran fails the check instead of passing as success.
    // The lambda writes to these locals by reference and must be done before the method returns.
    int fd = -1, e = -1;
    post(*p.actor, [&] { e = stack().so.sys_socket(&p.rec, netstack::AF_INET, netstack::SOCK_DGRAM, 0, &fd); });
    EXPECT_EQ(e, 0);
    return fd;
  }
  int bind(Proxy& p, int fd, uint16_t port) {
    int e = -1;
    post(*p.actor, [&] {
      netstack::sockaddr name = inetName(kLo, port);
      e = stack().so.sys_bind(&p.rec, fd, &name, sizeof name);
    });
    return e;
  }
  void close(Proxy& p, int fd) {
    post(*p.actor, [&] { stack().so.sys_close(&p.rec, fd); });
  }
  int half(Proxy& p, int fd) {
    int e = -1;
    post(*p.actor, [&] { e = bsd::bsdclose_half(&p.rec, fd); });
    return e;
  }
  // Installs so in p's table and returns the error, 0 on success. Only then is the file looked up
  // at the descriptor, through fd_ofiles as it stands after the call, because the table may have
  // grown.
  int adopt(Proxy& p, int minimum, netstack::socket* so, int* fd) {
    int e = -1;
    netstack::file* fp = nullptr;
    post(*p.actor, [&] { e = bsd::falloc_socket(&p.rec, &fp, fd, minimum, so); });
    if (!e) {
      EXPECT_EQ(fp, p.rec.p_fd->fd_ofiles[*fd]);
    }
    return e;
  }
  // Null when the descriptor is not open. The tests take this pointer before bsdclose_half, since
  // afterwards no descriptor leads to the socket.
  netstack::socket* socketOf(Proxy& p, int fd) {
    netstack::file* fp = stack().kern.getfile(&p.rec, fd);
    return fp ? fp->f_data : nullptr;
  }
  // The slots in use of p's table.
  std::vector<int> slots(Proxy& p) {
    std::vector<int> used;
    // The bound is the table's present size and not NDFILE, so descriptors beyond the built-in
    // slots are seen too.
    const netstack::filedesc* d = p.rec.p_fd;
    for (int i = 0; i < d->fd_nfiles; ++i)
      if (d->fd_ofiles[i]) used.push_back(i);
    return used;
  }
};

TEST_F(HandOver, ABadDescriptorIs9AndNothingChanges) {
  Proxy& a = proxy("proxyA");
  const int fd = socket(a);
  const int files = stack().kern.nfiles, sockets = stack().so.nsockets;
  // The four cases are a negative number, a free slot inside the table, the first number past the
  // built-in slots and one far beyond. The process has one socket, so the valid descriptor is 0
  // and the free slot is 1.
  for (int bad : {-1, fd + 1, netstack::NDFILE, 5000}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(half(a, bad), 9);
    EXPECT_EQ(slots(a), std::vector<int>{fd});
    EXPECT_EQ(stack().kern.nfiles, files);
    EXPECT_EQ(stack().so.nsockets, sockets);
  }
}

// The socket leaves A half closed, goes on under B's descriptor (a datagram
// sent to its port arrives there), and A's next socket reuses the number.
TEST_F(HandOver, TheSocketSurvivesAndIsUsableUnderItsNewDescriptor) {
  Proxy& a = proxy("proxyA");
  Proxy& b = proxy("proxyB");
  const int given = socket(a);
  ASSERT_EQ(bind(a, given, 5000), 0);
  netstack::socket* so = socketOf(a, given);
  const int peer = socket(b);
  ASSERT_EQ(bind(b, peer, 6000), 0);
  // Both counts are taken with the given socket and the peer open. The half close must lower the
  // files by one and leave the sockets alone.
  const int files = stack().kern.nfiles, sockets = stack().so.nsockets;

  ASSERT_EQ(half(a, given), 0);
  EXPECT_TRUE(slots(a).empty());
  EXPECT_EQ(stack().kern.nfiles, files - 1) << "the file record went";
  EXPECT_EQ(stack().so.nsockets, sockets) << "the socket did not";
  int readErr = -1;
  post(*a.actor, [&] {
    uint8_t buf[4];
    int got = 0;
    readErr = stack().so.sys_read(&a.rec, given, buf, sizeof buf, &got);
  });
  EXPECT_EQ(readErr, 9);

  int fd = -1;
  // The minimum is A's old number, 0. The peer already has 0 in B's table, so the socket lands at
  // 1.
  ASSERT_EQ(adopt(b, given, so, &fd), 0);
  EXPECT_EQ(fd, peer + 1) << "the lowest free at or above " << given;
  EXPECT_EQ(socketOf(b, fd), so);
  EXPECT_EQ(stack().kern.nfiles, files);
  int sendErr = -1, recvErr = -1, got = 0;
  char buf[16] = {};
  // The receive may have to wait for the datagram, so both calls are queued as one step and the
  // kernel is run until B's actor is idle, within a limit.
  enqueue(*b.actor, [&] {
    netstack::sockaddr to = inetName(kLo, 5000);
    int sent = 0;
    sendErr = stack().so.sys_sendto(&b.rec, peer, reinterpret_cast<const uint8_t*>("moved"), 5, 0, &to, sizeof to, 0,
                                    &sent);
    recvErr = stack().so.sys_recvfrom(&b.rec, fd, reinterpret_cast<uint8_t*>(buf), sizeof buf, 0, nullptr, nullptr,
                                      &got);
  });
  ASSERT_TRUE(k.run_until([&] { return b.actor->idle(); }, 5000)) << ring.text();
  EXPECT_EQ(sendErr, 0);
  EXPECT_EQ(recvErr, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "moved");

  // A's new socket raises the socket count by one and B's close lowers it by one, which brings it
  // back to the number noted at the start.
  EXPECT_EQ(socket(a), given) << "the giver's number is free again";
  close(b, fd);
  EXPECT_EQ(stack().so.nsockets, sockets) << "closed once, by its new owner";
}

TEST_F(HandOver, TheLowestFreeDescriptorAtOrAboveTheMinimum) {
  struct Case {
    const char* name;
    // The numbers must ascend, as the last one is taken for the highest.
    std::vector<int> taken;
    int minimum;
    int installed;
  } cases[] = {
      {"the minimum free", {}, 5, 5},
      {"the minimum taken: the next free above", {5, 6}, 5, 7},
      {"free ones below the minimum stay free", {0, 1, 2}, 1, 3},
      {"beyond the built-in slots the table grows", {}, netstack::NDFILE + 10, netstack::NDFILE + 10},
  };
  Proxy& a = proxy("giver");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh receiver with an empty table, so no slot is left over from the case
    // before.
    Proxy& b = proxy(("receiver" + std::to_string(n++)).c_str());
    const int highest = c.taken.empty() ? -1 : c.taken.back();
    // Sockets fill every slot up to the highest and those not listed are closed again. For {5, 6}
    // this opens 0 to 6 and closes 0 to 4; with a minimum of 5 the adopted socket then goes to 7.
    for (int i = 0; i <= highest; ++i) ASSERT_EQ(socket(b), i);
    for (int i = 0; i <= highest; ++i)
      if (std::find(c.taken.begin(), c.taken.end(), i) == c.taken.end()) close(b, i);
    const int given = socket(a);
    netstack::socket* so = socketOf(a, given);
    ASSERT_EQ(half(a, given), 0);
    int fd = -1;
    ASSERT_EQ(adopt(b, c.minimum, so, &fd), 0);
    EXPECT_EQ(fd, c.installed);
    EXPECT_EQ(socketOf(b, fd), so);
    // The allocation that follows still finds the lowest free slot.
    int lowest = 0;
    while (std::find(c.taken.begin(), c.taken.end(), lowest) != c.taken.end() || lowest == fd) ++lowest;
    // Installing at a high number must not hide lower free slots. With 5 and 6 taken and 7 adopted
    // the next socket gets 0; with 0 to 2 taken and 3 adopted it gets 4.
    EXPECT_EQ(socket(b), lowest);
  }
}

TEST_F(HandOver, AFullFileTableIs23AndNothingChanges) {
  Proxy& a = proxy("giver");
  Proxy& b = proxy("receiver");
  const int given = socket(a);
  netstack::socket* so = socketOf(a, given);
  ASSERT_EQ(half(a, given), 0);
  const int files = stack().kern.nfiles;
  // The counter is raised to the limit instead of opening that many files. The true count has to
  // be put back before the second try, which would fail otherwise.
  stack().kern.nfiles = netstack::maxfiles;
  // No descriptor is ever -7, so finding it unchanged shows that the failed call did not write to
  // fd.
  int fd = -7;
  EXPECT_EQ(adopt(b, 0, so, &fd), 23);
  EXPECT_EQ(fd, -7);
  EXPECT_TRUE(slots(b).empty());
  EXPECT_EQ(stack().kern.nfiles, netstack::maxfiles);
  stack().kern.nfiles = files;
  // The same socket is offered again: the refusal must have left it open and without an owner.
  ASSERT_EQ(adopt(b, 0, so, &fd), 0) << "installed once the table has room";
  EXPECT_EQ(fd, 0);
}

}  // namespace
}  // namespace bsdtest
