// Internet protocol control blocks: binding, connecting and finding them.
// Each bound block is in two hashes: by {foreign address, local port,
// foreign port} for delivery, and by local port alone for binding and for
// datagrams sent to many. TCP's and UDP's bound blocks are also in an
// ordered index, a treap linked through the blocks themselves, which the
// management walks step through in O(log n) without allocating.
#include "netstack/stack.h"

#include <cstdint>

namespace netstack {

int in_pcbkeycmp(int order, const uint32_t* a, const uint32_t* b) {
  const int words = order == INP_ORDER_TCP ? 4 : 2;
  for (int i = 0; i < words; ++i) {
    if (a[i] == b[i]) continue;
    if (order == INP_ORDER_TCP) return a[i] < b[i] ? -1 : 1;
    return static_cast<int32_t>(a[i]) < static_cast<int32_t>(b[i]) ? -1 : 1;
  }
  return 0;
}

namespace {

uint32_t pcbhash(uint32_t faddr, uint16_t lport, uint16_t fport, uint32_t mask) {
  return (faddr ^ (faddr >> 16) ^ lport ^ fport) & mask;
}

// ---- the ordered index: by key, then by the block's address (duplicates of
// a key, such as UDP sockets sharing a port, are distinct nodes)

bool before(int order, const inpcb* a, const inpcb* b) {
  int c = in_pcbkeycmp(order, a->inp_okey, b->inp_okey);
  if (c) return c < 0;
  // The tie-break makes the order total, so a removal can find its exact node among equal keys.
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

// Splits t into the nodes before n and the rest.
void split(int order, inpcb* t, const inpcb* n, inpcb** l, inpcb** r) {
  // l and r are the slots where the next node of each side belongs. A node before n takes its
  // whole left subtree along, so only its right child is still undecided; the other case mirrors
  // this.
  while (t) {
    if (before(order, t, n)) {
      *l = t;
      l = &t->inp_oright;
      t = t->inp_oright;
    } else {
      *r = t;
      r = &t->inp_oleft;
      t = t->inp_oleft;
    }
  }
  *l = *r = nullptr;
}

// Joins a and b, every node of a before every node of b.
inpcb* merge(inpcb* a, inpcb* b) {
  inpcb* root = nullptr;
  inpcb** link = &root;
  while (a && b) {
    // The higher priority becomes the root, which keeps each parent's priority at least that of
    // its children. Key order holds because all of a precedes all of b.
    if (a->inp_oprio > b->inp_oprio) {
      *link = a;
      link = &a->inp_oright;
      a = a->inp_oright;
    } else {
      *link = b;
      link = &b->inp_oleft;
      b = b->inp_oleft;
    }
  }
  *link = a ? a : b;
  return root;
}

void orderInsert(inpcbinfo* info, inpcb* n) {
  uint32_t x = info->ipi_oseed;  // xorshift: priorities independent of the keys peers choose
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  info->ipi_oseed = x;
  n->inp_oprio = x;
  inpcb** link = &info->ipi_oroot;
  // The new node sinks past priorities at least its own, then takes over the subtree found there,
  // split around it. On a path of priorities 90, 60, 30, a node of priority 50 stops at 30 and
  // becomes the child of 60.
  while (*link && (*link)->inp_oprio >= n->inp_oprio)
    link = before(info->ipi_order, n, *link) ? &(*link)->inp_oleft : &(*link)->inp_oright;
  split(info->ipi_order, *link, n, &n->inp_oleft, &n->inp_oright);
  *link = n;
}

// The descent compares inp_okey, so the key must still be the one used at insertion. The node's
// two subtrees are merged into its place.
void orderRemove(inpcbinfo* info, inpcb* n) {
  inpcb** link = &info->ipi_oroot;
  while (*link && *link != n)
    link = before(info->ipi_order, n, *link) ? &(*link)->inp_oleft : &(*link)->inp_oright;
  if (*link) *link = merge(n->inp_oleft, n->inp_oright);
  n->inp_oleft = n->inp_oright = nullptr;
}

// This relies on the stored links and index key, not on the current addresses and ports, so those
// may already have changed. The block must be linked: the back pointers are followed without a
// test, which is why callers check INP_INHASH first.
void unlinkHash(inpcb* inp) {
  if (inp->inp_flags & INP_INORDER) {
    orderRemove(inp->inp_pcbinfo, inp);
    inp->inp_flags &= ~INP_INORDER;
  }
  if (inp->inp_hnext) inp->inp_hnext->inp_hprev = inp->inp_hprev;
  *inp->inp_hprev = inp->inp_hnext;
  if (inp->inp_pnext) inp->inp_pnext->inp_pprev = inp->inp_pprev;
  *inp->inp_pprev = inp->inp_pnext;
  inp->inp_hnext = inp->inp_pnext = nullptr;
  inp->inp_hprev = inp->inp_pprev = nullptr;
}

void linkHash(inpcb* inp) {
  inpcbinfo* info = inp->inp_pcbinfo;
  inpcb** head = &info->hashbase[pcbhash(inp->inp_faddr, inp->inp_lport, inp->inp_fport, info->hashmask)];
  inp->inp_hnext = *head;
  if (*head) (*head)->inp_hprev = &inp->inp_hnext;
  *head = inp;
  // A back pointer holds the address of whatever points at the block, bucket head or neighbour's
  // link, so unlinking needs neither a search nor the bucket number.
  inp->inp_hprev = head;
  inpcb** phead = &info->porthashbase[inp->inp_lport & info->hashmask];
  inp->inp_pnext = *phead;
  if (*phead) (*phead)->inp_pprev = &inp->inp_pnext;
  *phead = inp;
  inp->inp_pprev = phead;
  // An unbound block (all-zero key) is no row of a walk.
  if (info->ipi_order != INP_ORDER_NONE &&
      (inp->inp_laddr || inp->inp_lport || inp->inp_faddr || inp->inp_fport)) {
    // The index keeps its own copy of the key. in_pcbconnect and in_pcbdisconnect overwrite the
    // live fields before rehashing, and the old position must still be found then.
    inp->inp_okey[0] = inp->inp_laddr;
    inp->inp_okey[1] = inp->inp_lport;
    inp->inp_okey[2] = inp->inp_faddr;
    inp->inp_okey[3] = inp->inp_fport;
    orderInsert(info, inp);
    inp->inp_flags |= INP_INORDER;
  }
}

}  // namespace

void Inet::in_pcbinfo_init(inpcbinfo* info, uint32_t hashsize) {
  // The size is rounded up to a power of two so that n - 1 works as a bit mask: 100 becomes 128,
  // with mask 127.
  uint32_t n = 1;
  while (n < hashsize) n <<= 1;
  *info = inpcbinfo{};
  info->hashbase = static_cast<inpcb**>(st_.host.malloc(n * sizeof(inpcb*), M_WAITOK));
  info->porthashbase = static_cast<inpcb**>(st_.host.malloc(n * sizeof(inpcb*), M_WAITOK));
  // With either table missing, both are given up; in_pcballoc sees the null hashbase and answers
  // NOBUFS.
  if (!info->hashbase || !info->porthashbase) {
    if (info->hashbase) st_.host.free(info->hashbase);
    if (info->porthashbase) st_.host.free(info->porthashbase);
    info->hashbase = info->porthashbase = nullptr;
    return;
  }
  info->hashmask = n - 1;
  info->lastport = IPPORT_FIRSTAUTO;
  // The protocols whose management tables walk their blocks in order.
  info->ipi_order = info == &st_.tcp.tcbinfo ? INP_ORDER_TCP : info == &udbinfo ? INP_ORDER_UDP : INP_ORDER_NONE;
  // The seed must not be zero: xorshift would then yield zero forever, and equal priorities would
  // no longer balance the tree.
  info->ipi_oseed = 0x9E3779B9u;
}

// Finds the first block above the position {key, after}; a null key gives the first block of all.
// Without after, every block equal to key is skipped; with it, equal keys at higher addresses
// still follow. Only the address of after is used, never its contents.
const inpcb* Inet::in_pcbnext(const inpcbinfo* info, const uint32_t* key, const inpcb* after) const {
  const inpcb* best = nullptr;
  for (const inpcb* t = info->ipi_oroot; t;) {
    int c = key ? in_pcbkeycmp(info->ipi_order, t->inp_okey, key) : 1;
    bool above = c > 0 || (c == 0 && after && reinterpret_cast<uintptr_t>(t) > reinterpret_cast<uintptr_t>(after));
    if (above) {
      best = t;
      t = t->inp_oleft;
    } else {
      t = t->inp_oright;
    }
  }
  return best;
}


void Inet::in_pcbinfo_destroy(inpcbinfo* info) {
  while (info->listhead) {
    inpcb* inp = info->listhead;
    // Cutting the tie to the socket first keeps in_pcbdetach from calling sofree on it. Each
    // detach moves listhead on, which ends the loop.
    if (inp->inp_socket) inp->inp_socket->so_pcb = nullptr;
    inp->inp_socket = nullptr;
    in_pcbdetach(inp);
  }
  if (info->hashbase) st_.host.free(info->hashbase);
  if (info->porthashbase) st_.host.free(info->porthashbase);
  *info = inpcbinfo{};
}

int Inet::in_pcballoc(socket* so, inpcbinfo* info, proc*) {
  if (!info->hashbase) return err::NOBUFS;
  auto* inp = static_cast<inpcb*>(st_.host.malloc(sizeof(inpcb), M_NOWAIT));
  if (!inp) return err::NOBUFS;
  *inp = inpcb{};
  inp->inp_pcbinfo = info;
  inp->inp_socket = so;
  inp->inp_ip_ttl = IPDEFTTL;
  inp->inp_list = info->listhead;
  if (info->listhead) info->listhead->inp_lprev = &inp->inp_list;
  info->listhead = inp;
  inp->inp_lprev = &info->listhead;
  ++info->ipi_count;
  so->so_pcb = inp;
  return 0;
}

inpcb* Inet::in_pcblookup_local(inpcbinfo* info, uint32_t laddr, uint16_t lport, bool wild) {
  inpcb* match = nullptr;
  // A score is at most 2, so 3 lets the first candidate win.
  int matchwild = 3;
  for (inpcb* inp = info->porthashbase[lport & info->hashmask]; inp; inp = inp->inp_pnext) {
    if (inp->inp_lport != lport) continue;
    if (!wild) {
      // Without wild, only an unconnected block with the very same local address counts as a
      // conflict.
      if (inp->inp_faddr == INADDR_ANY && inp->inp_laddr == laddr) return inp;
      continue;
    }
    int wildcard = inp->inp_faddr != INADDR_ANY;
    if (inp->inp_laddr != INADDR_ANY) {
      if (laddr == INADDR_ANY)
        ++wildcard;
      else if (inp->inp_laddr != laddr)
        continue;
    } else if (laddr != INADDR_ANY) {
      ++wildcard;
    }
    if (wildcard < matchwild) {
      match = inp;
      matchwild = wildcard;
      if (!matchwild) break;
    }
  }
  return match;
}

int Inet::in_pcbbind(inpcb* inp, const sockaddr_in* nam, proc*) {
  inpcbinfo* info = inp->inp_pcbinfo;
  if (!in_ifaddrhead) return err::ADDRNOTAVAIL;
  if (inp->inp_lport || inp->inp_laddr != INADDR_ANY) return err::INVAL;
  socket* so = inp->inp_socket;
  int options = so ? so->so_options : 0;
  // Either reuse option narrows the search to exact matches, so a specific address can share a
  // port with the wildcard. An exact match is still refused unless both sockets have a bit of
  // reuseport set.
  bool wild = (options & (SO_REUSEADDR | SO_REUSEPORT)) == 0;
  int reuseport = options & SO_REUSEPORT;
  uint16_t lport = 0;
  uint32_t laddr = INADDR_ANY;
  if (nam) {
    if (nam->sin_family != AF_INET) return err::AFNOSUPPORT;
    laddr = sin_addr_of(*nam);
    lport = sin_port_of(*nam);
    if (IN_MULTICAST(laddr)) {
      // Datagrams to a group go to every socket bound to it.
      if (options & SO_REUSEADDR) reuseport = SO_REUSEADDR | SO_REUSEPORT;
    } else if (laddr != INADDR_ANY && !ifa_ifwithaddr(laddr)) {
      return err::ADDRNOTAVAIL;
    }
    if (lport) {
      inpcb* t = in_pcblookup_local(info, laddr, lport, wild);
      if (t && (!t->inp_socket || (reuseport & t->inp_socket->so_options) == 0)) return err::ADDRINUSE;
    }
  }
  if (!lport) {
    // The next free port after the last one handed out.
    int count = IPPORT_LASTAUTO - IPPORT_FIRSTAUTO + 1;
    do {
      if (count-- <= 0) return err::ADDRNOTAVAIL;
      // The step comes before the use, so the search resumes behind the last port given out and
      // wraps at the end of the range. The count allows one try per port.
      ++info->lastport;
      if (info->lastport < IPPORT_FIRSTAUTO || info->lastport > IPPORT_LASTAUTO) info->lastport = IPPORT_FIRSTAUTO;
      lport = info->lastport;
    } while (in_pcblookup_local(info, laddr, lport, wild));
  }
  inp->inp_laddr = laddr;
  inp->inp_lport = lport;
  linkHash(inp);
  inp->inp_flags |= INP_INHASH;
  return 0;
}

int Inet::in_pcbconnect(inpcb* inp, const sockaddr_in* nam, proc* p) {
  if (nam->sin_family != AF_INET) return err::AFNOSUPPORT;
  uint32_t faddr = sin_addr_of(*nam);
  uint16_t fport = sin_port_of(*nam);
  if (!fport) return err::ADDRNOTAVAIL;
  if (in_ifaddrhead) {
    // The 4.4BSD shorthands: 0.0.0.0 for the primary address, and the
    // limited broadcast for the primary interface's broadcast address.
    if (faddr == INADDR_ANY)
      faddr = in_ifaddrhead->ia_addr;
    else if (faddr == INADDR_BROADCAST && (in_ifaddrhead->ifa_ifp->if_flags & IFF_BROADCAST))
      faddr = in_ifaddrhead->ia_broadaddr;
  }
  // The layer below chooses the source, for bound blocks too.
  uint32_t src = st_.host.lookupSrc(faddr);
  if (!src) return err::NETUNREACH;
  uint32_t laddr = inp->inp_laddr != INADDR_ANY ? inp->inp_laddr : src;
  // Checked before anything is changed, so a duplicate connection leaves the block as it was.
  if (in_pcblookup_hash(inp->inp_pcbinfo, faddr, fport, laddr, inp->inp_lport, false)) return err::ADDRINUSE;
  if (inp->inp_laddr == INADDR_ANY) {
    if (!inp->inp_lport) {
      // The block is hashed here under its port with no local address yet; the rehash at the end
      // moves it to its final key.
      int error = in_pcbbind(inp, nullptr, p);
      if (error) return error;
    }
    inp->inp_laddr = src;
  }
  inp->inp_faddr = faddr;
  inp->inp_fport = fport;
  in_pcbrehash(inp);
  return 0;
}

void Inet::in_pcbdisconnect(inpcb* inp) {
  inp->inp_faddr = INADDR_ANY;
  inp->inp_fport = 0;
  in_pcbrehash(inp);
  socket* so = inp->inp_socket;
  // With no descriptor left on the socket, the block is freed here, so a caller must not touch inp
  // afterwards without knowing that state.
  if (so && (so->so_state & SS_NOFDREF)) in_pcbdetach(inp);
}

void Inet::in_pcbdetach(inpcb* inp) {
  inpcbinfo* info = inp->inp_pcbinfo;
  socket* so = inp->inp_socket;
  inp->inp_socket = nullptr;
  if (so) {
    // Both directions of the link are cleared before sofree, so neither side is left pointing at
    // the other.
    so->so_pcb = nullptr;
    st_.so.sofree(so);
  }
  if (inp->inp_route.ro_rt) rtfree(inp->inp_route.ro_rt);
  inp->inp_route.ro_rt = nullptr;
  if (inp->inp_flags & INP_INHASH) unlinkHash(inp);
  if (inp->inp_list) inp->inp_list->inp_lprev = inp->inp_lprev;
  *inp->inp_lprev = inp->inp_list;
  --info->ipi_count;
  st_.host.free(inp);
}

inpcb* Inet::in_pcblookup_hash(inpcbinfo* info, uint32_t faddr, uint16_t fport, uint32_t laddr, uint16_t lport,
                               bool wildcard) {
  for (inpcb* inp = info->hashbase[pcbhash(faddr, lport, fport, info->hashmask)]; inp; inp = inp->inp_hnext)
    if (inp->inp_faddr == faddr && inp->inp_laddr == laddr && inp->inp_fport == fport && inp->inp_lport == lport)
      return inp;
  if (!wildcard) return nullptr;
  inpcb* local_wild = nullptr;
  // Unconnected blocks hash with a zero foreign address and port. Among them an exact local
  // address wins at once, while one bound to any address is only remembered until the bucket ends.
  for (inpcb* inp = info->hashbase[pcbhash(INADDR_ANY, lport, 0, info->hashmask)]; inp; inp = inp->inp_hnext) {
    if (inp->inp_faddr != INADDR_ANY || inp->inp_lport != lport) continue;
    if (inp->inp_laddr == laddr) return inp;
    if (inp->inp_laddr == INADDR_ANY) local_wild = inp;
  }
  return local_wild;
}

void Inet::in_pcbinshash(inpcb* inp) {
  if (inp->inp_flags & INP_INHASH) {
    in_pcbrehash(inp);
    return;
  }
  linkHash(inp);
  inp->inp_flags |= INP_INHASH;
}

// Must follow any change to a hashed block's addresses or ports, or look-ups would search the
// wrong bucket. An unhashed block is left alone.
void Inet::in_pcbrehash(inpcb* inp) {
  if (!(inp->inp_flags & INP_INHASH)) return;
  unlinkHash(inp);
  linkHash(inp);
}

}  // namespace netstack
