// Applications of the socket lab, run in Ombrel's block on the booted board by
// the debug shell command "socklab" of the lab's board (chassis_sock_lab):
//   socklab udp <realm> <address> <port> <length>
//     one application sends <length> bytes to <address>:<port> through its
//     router's socket layer and reads the answer;
//   socklab icmp <realm> <address>
//     two applications with raw ICMP sockets each send one probe marked with
//     their own proxy's id; the first also sends one unmarked echo request;
//   socklab tcp connect <realm> <address> <port>
//     a blocking connect, its outcome (the error number when it fails);
//   socklab tcp nbconnect <realm> <address> <port> <ms>
//     a non-blocking connect, watched for <ms> and then closed;
//   socklab tcp http <realm> <address> <port> <path>
//     an HTTP/1.0 GET of <path>: the answer's size, status and body, the body
//     checked against the lab's pattern (lab_pattern_byte);
//   socklab tcp send|recv <realm> <address> <port> <bytes>
//     <bytes> of the pattern sent to <address>:<port> (then the end of the
//     stream), or read from there until its end and checked.
// Each application reports what came back on the console; the command ends
// once they have ended (or given up waiting for the network).
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/ose.h"
#include "sockApi/kepo.h"
#include "sockApi/kepo_data.h"
#include "sock_lab_pattern.h"
#include "sock_lab_probe.h"
#include "utils/shellcmd.h"

namespace {

constexpr ose::SIGSELECT kReady = 0x5E30, kGo = 0x5E31, kEnded = 0x5E32;
constexpr char kArgsVar[] = "SOCKLAB_ARGS";
// How long an application waits for the network, in all.
constexpr uint32_t kAnswerWaitMs = 3000;
// The probe-reply filter's layout, offsets in the IP packet.
constexpr char kProbeMarker[] = "Brimtoll Networks ICMP Health Check Probe   ";
constexpr int kMarkerLen = sizeof kProbeMarker - 1;
constexpr int kProberIdOff = 36, kMarkerOff = 40;
constexpr int kIcmpOff = 20;                                   // the stack's header has no options
constexpr int kEchoPayload = kMarkerOff + kMarkerLen - kIcmpOff - 8;  // 56: an 84-byte packet

void say(const char* format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return;
  ose::console_write(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

bool parse_addr(const char* text, uint32_t* out) {
  unsigned a, b, c, d;
  char end;
  if (sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return false;
  *out = a << 24 | b << 16 | c << 8 | d;
  return true;
}

std::string dotted(uint32_t a) {
  char t[16];
  snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return t;
}

kepo_sockaddr_in sin_of(uint32_t addr, uint16_t port) {
  kepo_sockaddr_in s{};
  s.sin_len = sizeof s;
  s.sin_family = KEPO_AF_INET;
  auto* p = reinterpret_cast<uint8_t*>(&s.sin_port);
  p[0] = static_cast<uint8_t>(port >> 8);
  p[1] = static_cast<uint8_t>(port);
  auto* a = reinterpret_cast<uint8_t*>(&s.sin_addr.s_addr);
  for (int i = 0; i < 4; ++i) a[i] = static_cast<uint8_t>(addr >> (24 - 8 * i));
  return s;
}

uint32_t addr_of(const kepo_sockaddr_in& s) {
  const auto* a = reinterpret_cast<const uint8_t*>(&s.sin_addr.s_addr);
  return uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
}

uint16_t port_of(const kepo_sockaddr_in& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(&s.sin_port);
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t get32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

uint16_t inet_sum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t{p[i]} << 8 | p[i + 1];
  if (n & 1) sum += uint32_t{p[n - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The words of this process's start line, given by the shell command.
std::string own_args() {
  std::string out;
  if (char* v = ose::get_env(ose::current_process(), kArgsVar)) {
    out = v;
    auto* s = reinterpret_cast<ose::SIGNAL*>(v);
    ose::free_buf(&s);
  }
  return out;
}

// The socket environment of the router's realm for this process's calls, its
// socket layer looked up for 5 s at most; freed when the application ends.
class RealmEnv {
 public:
  explicit RealmEnv(uint32_t realm) : env_(kepo_env_New(realm, 5)) {
    if (env_) kepo_env_SetCurrent(env_);
    else say("socklab: no socket environment for realm %u\n", realm);
  }
  ~RealmEnv() {
    if (env_) kepo_env_Free(env_);
  }
  RealmEnv(const RealmEnv&) = delete;
  RealmEnv& operator=(const RealmEnv&) = delete;
  explicit operator bool() const { return env_ != nullptr; }

 private:
  SOCK_ENV* env_;
};

// This application's proxy: "sockPxy:<realm>.0x<application>", 0 when none.
ose::PROCESS own_proxy(uint32_t realm, std::string* name) {
  char n[48];
  snprintf(n, sizeof n, "sockPxy:%u.0x%x", realm, ose::current_process());
  *name = n;
  ose::PROCESS pid = 0;
  return ose::hunt(n, 0, &pid, nullptr) ? pid : 0;
}

// The operating system's clock in milliseconds.
uint64_t now_ms() { return uint64_t{ose::get_ticks()} * ose::system_tick() / 1000; }

// Waits for a descriptor to be readable, until `until_ms` at the latest.
bool readable(int s, uint64_t until_ms) {
  const uint64_t now = now_ms();
  if (now >= until_ms) return false;
  const uint64_t left = until_ms - now;
  kepo_fd_set read_set;
  KEPO_FD_ZERO(&read_set);
  KEPO_FD_SET(s, &read_set);
  kepo_timeval tmo{static_cast<uint32_t>(left / 1000), static_cast<uint32_t>(left % 1000 * 1000)};
  return kepo_select(s + 1, &read_set, nullptr, nullptr, &tmo) > 0 && KEPO_FD_ISSET(s, &read_set);
}

void udp_app() {
  unsigned realm = 0, port = 0, length = 0;
  char host[20] = {};
  uint32_t to = 0;
  const std::string args = own_args();
  if (sscanf(args.c_str(), "%u %19s %u %u", &realm, host, &port, &length) != 4 || !parse_addr(host, &to) ||
      port == 0 || port > 65535 || length == 0 || length > 1400) {
    say("socklab udp: bad arguments '%s'\n", args.c_str());
    return;
  }
  RealmEnv env(realm);
  if (!env) return;
  const int s = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 17);
  if (s < 0) {
    say("socklab udp: socket failed, error %d\n", *kepo_errno());
    return;
  }
  std::string proxy_name;
  const ose::PROCESS proxy = own_proxy(realm, &proxy_name);
  say("socklab udp: proxy %s %s\n", proxy_name.c_str(), proxy ? "runs" : "not found");
  std::string sent(length, '\0');
  for (unsigned i = 0; i < length; ++i) sent[i] = static_cast<char>('a' + i % 26);
  const kepo_sockaddr_in dest = sin_of(to, static_cast<uint16_t>(port));
  if (kepo_sendto(s, sent.data(), static_cast<int>(length), 0, reinterpret_cast<const kepo_sockaddr*>(&dest),
                  sizeof dest) != static_cast<int>(length)) {
    say("socklab udp: sendto failed, error %d\n", *kepo_errno());
  } else if (!readable(s, now_ms() + kAnswerWaitMs)) {
    say("socklab udp: no answer from %s:%u\n", host, port);
  } else {
    char back[1500];
    kepo_sockaddr_in from{};
    int from_len = sizeof from;
    const int n = kepo_recvfrom(s, back, sizeof back, 0, reinterpret_cast<kepo_sockaddr*>(&from), &from_len);
    if (n < 0) {
      say("socklab udp: recvfrom failed, error %d\n", *kepo_errno());
    } else {
      const bool same = static_cast<unsigned>(n) == length && std::memcmp(back, sent.data(), length) == 0;
      say("socklab udp: %d bytes back from %s:%u, %s\n", n, dotted(addr_of(from)).c_str(), port_of(from),
          same ? "as sent" : "not as sent");
    }
  }
  kepo_close(s);
}

// One prober: "<realm> <address> <name> <unmarked: 0|1>".
void icmp_app() {
  unsigned realm = 0, unmarked = 0;
  char host[20] = {}, name[8] = {};
  uint32_t to = 0;
  const std::string args = own_args();
  const ose::PROCESS starter = static_cast<ose::PROCESS>(ose::get_envp(ose::current_process(), "SOCKLAB_STARTER"));
  auto tell = [starter](ose::SIGSELECT no) {
    ose::SIGNAL* sig = ose::alloc(sizeof(ose::SIGSELECT), no);
    ose::send(&sig, starter);
  };
  if (sscanf(args.c_str(), "%u %19s %7s %u", &realm, host, name, &unmarked) != 4 || !parse_addr(host, &to)) {
    say("socklab icmp: bad arguments '%s'\n", args.c_str());
    return;
  }
  RealmEnv env(realm);
  if (!env) return;
  const int s = kepo_socket(KEPO_AF_INET, KEPO_SOCK_RAW, 1);
  std::string proxy_name;
  const ose::PROCESS proxy = s < 0 ? 0 : own_proxy(realm, &proxy_name);
  if (s < 0 || !proxy) {
    say("socklab icmp %s: no raw socket with a proxy (error %d)\n", name, *kepo_errno());
    tell(kReady);
    return;
  }
  say("socklab icmp %s: proxy %s runs\n", name, proxy_name.c_str());
  // Both sockets are open before any request leaves.
  tell(kReady);
  static const ose::SIGSELECT go[] = {1, kGo};
  ose::SIGNAL* g = ose::receive_w_tmo(10000, go);
  if (!g) return;
  ose::free_buf(&g);
  const uint16_t ident = lab_probe_ident(ose::current_process());
  auto send_echo = [&](uint16_t seq, bool marked) {
    uint8_t icmp[8 + kEchoPayload] = {8, 0, 0, 0, static_cast<uint8_t>(ident >> 8), static_cast<uint8_t>(ident),
                                      static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    uint8_t* payload = icmp + 8;
    for (int i = 0; i < kEchoPayload; ++i) payload[i] = static_cast<uint8_t>(0x20 + i);
    if (marked) {
      put32(icmp + kProberIdOff - kIcmpOff, proxy);
      std::memcpy(icmp + kMarkerOff - kIcmpOff, kProbeMarker, kMarkerLen);
    }
    const uint16_t sum = inet_sum(icmp, sizeof icmp);
    icmp[2] = static_cast<uint8_t>(sum >> 8);
    icmp[3] = static_cast<uint8_t>(sum);
    const kepo_sockaddr_in dest = sin_of(to, 0);
    if (kepo_sendto(s, icmp, sizeof icmp, 0, reinterpret_cast<const kepo_sockaddr*>(&dest), sizeof dest) < 0)
      say("socklab icmp %s: sendto failed, error %d\n", name, *kepo_errno());
  };
  send_echo(1, true);
  if (unmarked) send_echo(2, false);
  // Replies: marked with this proxy's id, marked with another's, unmarked.
  int own = 0, other = 0, plain = 0;
  const uint64_t until = now_ms() + kAnswerWaitMs;
  while ((own < 1 || plain < 1) && readable(s, until)) {
    uint8_t pkt[1500];
    kepo_sockaddr_in from{};
    int from_len = sizeof from;
    const int n = kepo_recvfrom(s, pkt, sizeof pkt, 0, reinterpret_cast<kepo_sockaddr*>(&from), &from_len);
    if (n < 0) break;
    const int hl = (pkt[0] & 0x0F) * 4;
    if (n < hl + 8 || pkt[hl] != 0) continue;  // echo replies only
    const bool marked = n >= kMarkerOff + kMarkerLen && std::memcmp(pkt + kMarkerOff, kProbeMarker, kMarkerLen) == 0;
    if (!marked)
      ++plain;
    else if (get32(pkt + kProberIdOff) == proxy)
      ++own;
    else
      ++other;
  }
  say("socklab icmp %s: own marked %d, other marked %d, unmarked %d\n", name, own, other, plain);
  kepo_close(s);
}

constexpr int kSoError = 0x1007;
// The most a TCP application waits for the network between two steps, and
// for a whole transfer.
constexpr uint32_t kTcpStepMs = 20000, kTcpTransferMs = 120000;
constexpr int kTcpChunk = 8192;
constexpr unsigned kTcpMaxBytes = 64u << 20;

bool writable(int s, uint64_t until_ms) {
  const uint64_t now = now_ms();
  const uint64_t left = until_ms > now ? until_ms - now : 0;
  kepo_fd_set write_set;
  KEPO_FD_ZERO(&write_set);
  KEPO_FD_SET(s, &write_set);
  kepo_timeval tmo{static_cast<uint32_t>(left / 1000), static_cast<uint32_t>(left % 1000 * 1000)};
  return kepo_select(s + 1, nullptr, &write_set, nullptr, &tmo) > 0 && KEPO_FD_ISSET(s, &write_set);
}

// "socklab tcp <verb>: <address>:<port> from <local address>:<port>".
std::string ends_of(int s) {
  kepo_sockaddr_in local{}, peer{};
  int n = sizeof local, m = sizeof peer;
  if (kepo_getsockname(s, reinterpret_cast<kepo_sockaddr*>(&local), &n) < 0 ||
      kepo_getpeername(s, reinterpret_cast<kepo_sockaddr*>(&peer), &m) < 0)
    return "?";
  return dotted(addr_of(peer)) + ":" + std::to_string(port_of(peer)) + " from " + dotted(addr_of(local)) + ":" +
         std::to_string(port_of(local));
}

// Reads until the end of the stream (or `limit` bytes more than `want`),
// the network quiet for kTcpStepMs at most between two reads; -1 with the
// error in *error when a read fails or the network goes quiet.
long read_all(int s, std::string* into, size_t limit, uint64_t until_ms, int* error) {
  std::vector<char> buf(kTcpChunk);
  for (;;) {
    const uint64_t step = std::min<uint64_t>(until_ms, now_ms() + kTcpStepMs);
    if (!readable(s, step)) {
      *error = 60;
      return -1;
    }
    const int n = kepo_recv(s, buf.data(), kTcpChunk, 0);
    if (n < 0) {
      *error = static_cast<int>(*kepo_errno());
      return -1;
    }
    if (n == 0) return static_cast<long>(into->size());
    if (into->size() + static_cast<size_t>(n) > limit) {
      *error = 27;  // more than was asked for
      return -1;
    }
    into->append(buf.data(), static_cast<size_t>(n));
  }
}

// The first offset of `data` (from `start` in the stream) that is not the
// pattern's; data.size() when all are.
size_t pattern_mismatch(const char* data, size_t n, uint64_t start = 0) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<uint8_t>(data[i]) != lab_pattern_byte(start + i)) return i;
  return n;
}

void tcp_app() {
  unsigned realm = 0, port = 0;
  char verb[12] = {}, host[20] = {}, extra[128] = {};
  uint32_t to = 0;
  const std::string args = own_args();
  const int fields = sscanf(args.c_str(), "%11s %u %19s %u %127s", verb, &realm, host, &port, extra);
  const std::string v = verb;
  const bool needs_extra = v != "connect";
  if (fields != (needs_extra ? 5 : 4) || !parse_addr(host, &to) || port == 0 || port > 65535) {
    say("socklab tcp: bad arguments '%s'\n", args.c_str());
    return;
  }
  unsigned long amount = 0;
  if (v == "nbconnect" || v == "send" || v == "recv") {
    char* end = nullptr;
    amount = std::strtoul(extra, &end, 10);
    if (*end || amount == 0 || amount > (v == "nbconnect" ? 600000u : kTcpMaxBytes)) {
      say("socklab tcp %s: bad arguments '%s'\n", verb, args.c_str());
      return;
    }
  }
  RealmEnv env(realm);
  if (!env) return;
  const int s = kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 6);
  if (s < 0) {
    say("socklab tcp %s: socket failed, error %d\n", verb, *kepo_errno());
    return;
  }
  const kepo_sockaddr_in dest = sin_of(to, static_cast<uint16_t>(port));
  const auto* addr = reinterpret_cast<const kepo_sockaddr*>(&dest);
  if (v == "nbconnect") {
    if (kepo_fcntl(s, KEPO_F_SETFL, KEPO_O_NONBLOCK) < 0) {
      say("socklab tcp nbconnect: fcntl failed, error %d\n", *kepo_errno());
    } else if (kepo_connect(s, addr, sizeof dest) == 0) {
      say("socklab tcp nbconnect: connected at once to %s\n", ends_of(s).c_str());
    } else {
      const int first = static_cast<int>(*kepo_errno());
      const uint64_t start = now_ms();
      if (first != KEPO_EINPROGRESS) {
        say("socklab tcp nbconnect: failed, error %d\n", first);
      } else if (!writable(s, start + amount)) {
        say("socklab tcp nbconnect: in progress (error 36), not connected after %lu ms; closed\n", amount);
      } else {
        int err = 0, len = sizeof err;
        kepo_getsockopt(s, KEPO_SOL_SOCKET, kSoError, &err, &len);
        if (err)
          say("socklab tcp nbconnect: failed after %llu ms, error %d\n",
              static_cast<unsigned long long>(now_ms() - start), err);
        else
          say("socklab tcp nbconnect: connected to %s\n", ends_of(s).c_str());
      }
    }
    kepo_close(s);
    return;
  }
  const uint64_t start = now_ms();
  if (kepo_connect(s, addr, sizeof dest) < 0) {
    say("socklab tcp %s: connect to %s:%u failed, error %d\n", verb, host, port, *kepo_errno());
    kepo_close(s);
    return;
  }
  const std::string ends = ends_of(s);
  if (v == "connect") {
    say("socklab tcp connect: connected to %s in %llu ms\n", ends.c_str(),
        static_cast<unsigned long long>(now_ms() - start));
  } else if (v == "http") {
    const std::string request = std::string("GET ") + extra + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
    std::string answer;
    int error = 0;
    if (kepo_send(s, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) {
      say("socklab tcp http: send failed, error %d\n", *kepo_errno());
    } else if (read_all(s, &answer, kTcpMaxBytes, start + kTcpTransferMs, &error) < 0) {
      say("socklab tcp http: %zu bytes, then error %d\n", answer.size(), error);
    } else {
      const size_t head = answer.find("\r\n\r\n");
      const size_t eol = answer.find("\r\n");
      const std::string status = answer.substr(0, std::min(eol, size_t{60}));
      if (head == std::string::npos) {
        say("socklab tcp http: answer %zu bytes without a header's end\n", answer.size());
      } else {
        const size_t body = answer.size() - head - 4;
        const size_t bad = pattern_mismatch(answer.data() + head + 4, body);
        char tail[48] = "as the pattern";
        if (bad != body) snprintf(tail, sizeof tail, "not the pattern from byte %zu", bad);
        say("socklab tcp http: answer %zu bytes, '%s', body %zu bytes, %s\n", answer.size(), status.c_str(), body,
            tail);
      }
    }
  } else if (v == "send") {
    std::vector<char> chunk(kTcpChunk);
    unsigned long sent = 0;
    int error = 0;
    while (sent < amount) {
      const int n = static_cast<int>(std::min<unsigned long>(kTcpChunk, amount - sent));
      for (int i = 0; i < n; ++i) chunk[static_cast<size_t>(i)] = static_cast<char>(lab_pattern_byte(sent + i));
      const int w = kepo_send(s, chunk.data(), n, 0);
      if (w <= 0) {
        error = w < 0 ? static_cast<int>(*kepo_errno()) : 0;
        break;
      }
      sent += static_cast<unsigned long>(w);
    }
    // The end of the stream, then the peer's: everything sent was taken.
    std::string rest;
    int end_error = 0;
    if (sent == amount && kepo_shutdown(s, 1) == 0 && read_all(s, &rest, 0, start + kTcpTransferMs, &end_error) == 0)
      say("socklab tcp send: %lu bytes sent to %s in %llu ms, the peer ended\n", sent, ends.c_str(),
          static_cast<unsigned long long>(now_ms() - start));
    else
      say("socklab tcp send: %lu of %lu bytes sent, error %d\n", sent, amount, error ? error : end_error);
  } else if (v == "recv") {
    std::string got;
    int error = 0;
    const long n = read_all(s, &got, amount, start + kTcpTransferMs, &error);
    const size_t bad = pattern_mismatch(got.data(), got.size());
    if (n < 0)
      say("socklab tcp recv: %zu bytes, then error %d\n", got.size(), error);
    else if (static_cast<unsigned long>(n) == amount && bad == got.size())
      say("socklab tcp recv: %ld bytes from %s in %llu ms, as the pattern\n", n, ends.c_str(),
          static_cast<unsigned long long>(now_ms() - start));
    else
      say("socklab tcp recv: %ld of %lu bytes, the pattern up to byte %zu\n", n, amount, bad);
  } else {
    say("socklab tcp: no such verb '%s'\n", verb);
  }
  kepo_close(s);
}

ose::PROCESS ombrel_block() {
  ose::PROCESS mgmt = 0;
  return ose::hunt("OmbrelMgmt", 0, &mgmt, nullptr) ? ose::get_bid(mgmt) : 0;
}

ose::PROCESS start_app(const char* name, ose::OSENTRYPOINT* entry, const std::string& args, ose::PROCESS block) {
  const ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name, entry, 16384, 20, 0, block, nullptr, 0, 0);
  if (!pid) return 0;
  ose::set_env(pid, kArgsVar, args.c_str());
  ose::set_envp(pid, "SOCKLAB_STARTER", ose::current_process());
  ose::start(pid);
  return pid;
}

int socklab(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  const std::string verb = kind == "tcp" && argc > 2 ? argv[2] : "";
  const bool tcp = (verb == "connect" && argc == 6) ||
                   ((verb == "nbconnect" || verb == "http" || verb == "send" || verb == "recv") && argc == 7);
  if ((kind != "udp" || argc != 6) && (kind != "icmp" || argc != 4) && !tcp) {
    say("usage: socklab udp <realm> <address> <port> <length> | socklab icmp <realm> <address> | "
        "socklab tcp connect <realm> <address> <port> | socklab tcp nbconnect|http|send|recv <realm> <address> "
        "<port> <ms>|<path>|<bytes>\n");
    return 20;
  }
  const ose::PROCESS block = ombrel_block();
  if (!block) {
    say("socklab: Ombrel does not run\n");
    return 20;
  }
  std::vector<ose::PROCESS> apps;
  if (kind == "udp") {
    apps.push_back(start_app("sockLabUdp", udp_app, std::string(argv[2]) + " " + argv[3] + " " + argv[4] + " " + argv[5],
                             block));
  } else if (tcp) {
    std::string words;
    for (int i = 2; i < argc; ++i) words += std::string(i > 2 ? " " : "") + argv[i];
    apps.push_back(start_app("sockLabTcp", tcp_app, words, block));
  } else {
    const std::string common = std::string(argv[2]) + " " + argv[3];
    apps.push_back(start_app("sockLabProbeA", icmp_app, common + " A 1", block));
    apps.push_back(start_app("sockLabProbeB", icmp_app, common + " B 0", block));
  }
  for (ose::PROCESS pid : apps) {
    if (!pid) {
      say("socklab: an application did not start\n");
      return 20;
    }
    ose::SIGNAL* note = ose::alloc(sizeof(ose::SIGSELECT), kEnded);
    ose::attach(&note, pid);
  }
  // The probers send once both have their sockets: each says so, or ends.
  size_t ready = 0, ended = 0;
  if (kind == "icmp") {
    static const ose::SIGSELECT either[] = {2, kReady, kEnded};
    while (ready + ended < apps.size()) {
      ose::SIGNAL* r = ose::receive_w_tmo(20000, either);
      if (!r) break;
      ++(ose::sig_no(r) == kReady ? ready : ended);
      ose::free_buf(&r);
    }
    for (ose::PROCESS pid : apps) {
      ose::SIGNAL* g = ose::alloc(sizeof(ose::SIGSELECT), kGo);
      ose::send(&g, pid);
    }
  }
  static const ose::SIGSELECT done[] = {1, kEnded};
  for (; ended < apps.size(); ++ended) {
    ose::SIGNAL* e = ose::receive_w_tmo(tcp ? kTcpTransferMs + 30000 : 30000, done);
    if (!e) {
      say("socklab: an application did not end\n");
      return 20;
    }
    ose::free_buf(&e);
  }
  return 0;
}

ZorlCommand socklab_command{"socklab", "socklab udp|icmp|tcp ...", "the socket lab's applications", socklab};

}  // namespace
