// Mbufs and clusters: 2048-byte buffers from the host's region memory, with
// the sizes and limits of this system (2024 data bytes in a plain mbuf, 2000
// in a packet-header mbuf, 2048-byte clusters, at most nmbclusters clusters)
// and a route word in every header that carries the sending socket's route
// to the layer below. Packet bytes are read and written at byte offsets,
// never through structs laid over them.
#pragma once

#include <cstdint>
#include <vector>

namespace netstack {

class Stack;
struct ifnet;

constexpr uint32_t MSIZE = 2048, MCLBYTES = 2048, MCLSHIFT = 11;
constexpr uint32_t MLEN = 2024, MHLEN = 2000, MINCLSIZE = MHLEN + 1;
constexpr uint32_t PAGE_SIZE = 4096;
constexpr uint32_t NMBUFS_DEFAULT = 10000, NMBCLUSTERS_DEFAULT = 10;

// m_type
constexpr int16_t MT_FREE = 0, MT_DATA = 1, MT_HEADER = 2, MT_SONAME = 3, MT_FTABLE = 11, MT_CONTROL = 14,
                  MT_OOBDATA = 15, MT_NTYPES = 16;
// m_flags
constexpr int16_t M_EXT = 0x0001, M_PKTHDR = 0x0002, M_EOR = 0x0004, M_BCAST = 0x0100, M_MCAST = 0x0200;
// The cluster is (or was) shared with a copy: its free room is not this
// mbuf's to write.
constexpr int16_t M_RDONLY = 0x0008;
// The packet leaves by the interface that owns its source address (the layer
// below's "send on the source's interface").
constexpr int16_t M_SRCIF = 0x2000;
// m_get how
constexpr int M_DONTWAIT = 1, M_WAIT = 0;

struct pkthdr {
  ifnet* rcvif;
  int32_t len;
  uint32_t spare[4];
};
struct m_ext {
  uint8_t* ext_buf;
  uint32_t ext_size;
};

// The packet header and its room (a cluster's reference in place of the room).
struct m_pkthdrbuf {
  pkthdr MH_pkthdr;
  union {
    m_ext MH_ext;
    uint8_t MH_databuf[MHLEN];
  };
};

// 24 header bytes, then the data room (or the packet header and its room).
struct mbuf {
  mbuf* m_next;
  mbuf* m_nextpkt;
  uint8_t* m_data;
  int32_t m_len;
  int16_t m_type;
  int16_t m_flags;
  uint32_t m_route;  // the sending socket's route word; 0 none
  union {
    m_pkthdrbuf MH;
    uint8_t M_databuf[MLEN];
  };
};
static_assert(sizeof(mbuf) == MSIZE, "an mbuf is MSIZE bytes");

// Statistics of the mbuf allocator.
struct mbstat {
  uint32_t m_mbufs;     // mbufs taken from the host so far
  uint32_t m_clusters;  // clusters taken from the host so far
  uint32_t m_clfree;    // clusters on the free list
  uint32_t m_drops;     // times an allocation failed
  uint32_t m_wait;      // times a caller waited
  uint32_t m_drain;
  uint32_t m_mcfail, m_mpfail;
  uint32_t m_msize, m_mclbytes, m_minclsize, m_mlen, m_mhlen;
};

class Mbufs {
 public:
  explicit Mbufs(Stack& st) : st_(st) {}
  // Empties the free lists, sets the limits, takes the cluster table and the
  // map from the host and pre-allocates 32 mbufs and one page of clusters;
  // false ("mbinit") when any of it fails.
  bool mbinit();
  // Gives every mbuf page, cluster page, the map and the reference counts
  // back to the host (the stack's end).
  void teardown();

  mbuf* m_get(int how, int type);
  mbuf* m_gethdr(int how, int type);
  mbuf* m_getclr(int how, int type);
  // A packet-header mbuf with a cluster attached; null when either fails.
  mbuf* m_getcl(int how, int type, int flags);
  // Attaches a cluster; false (m unchanged) when none can be had.
  bool m_clget(mbuf* m, int how);
  // Frees one mbuf and returns its successor; m_freem frees the chain.
  mbuf* m_free(mbuf* m);
  void m_freem(mbuf* m);

  // Copies len bytes from offset off of the chain into cp; false (nothing
  // copied) when the chain does not hold them.
  bool m_copydata(const mbuf* m, int off, int len, uint8_t* cp) const;
  // Copies len bytes from cp into the chain at off, growing it as needed
  // (a gap is zero-filled); false when an mbuf could not be had.
  bool m_copyback(mbuf* m, int off, int len, const uint8_t* cp);
  // A new chain holding len bytes (M_COPYALL: all) from off, clusters shared;
  // null on failure or when the chain does not hold them.
  mbuf* m_copym(const mbuf* m, int off, int len, int how);
  static constexpr int M_COPYALL = 1000000000;
  // The first len bytes contiguous in the first mbuf; the chain is freed and
  // null returned when that cannot be done.
  mbuf* m_pullup(mbuf* m, int len);
  // Room for len bytes in front; the chain is freed and null returned on failure.
  mbuf* m_prepend(mbuf* m, int len, int how);
  // Trims len bytes from the front (len > 0) or the back (len < 0); at most
  // the whole chain.
  void m_adj(mbuf* m, int len);
  // Appends n to m (n's header, if any, is dropped).
  void m_cat(mbuf* m, mbuf* n);
  // A packet-header chain holding the len bytes at buf, received on ifp.
  mbuf* m_devget(const uint8_t* buf, int len, ifnet* ifp);
  // Total length of a chain.
  static int m_length(const mbuf* m);

  // Data start of m as a byte pointer.
  static uint8_t* mtod(mbuf* m) { return m->m_data; }
  static const uint8_t* mtod(const mbuf* m) { return m->m_data; }
  // Bytes free in front of and behind the data (none in a cluster's front,
  // none behind the data of a shared cluster).
  static int m_leadingspace(const mbuf* m);
  static int m_trailingspace(const mbuf* m);
  // Places a len-byte object at the end of a fresh mbuf's room (M_ALIGN/MH_ALIGN).
  static void m_align(mbuf* m, int len);

  uint32_t nmbufs = NMBUFS_DEFAULT;
  uint32_t nmbclusters = NMBCLUSTERS_DEFAULT;
  // The cluster table's size fixed at start (map size / 2048).
  uint32_t clusterTableSize = 0;
  mbstat stat{};
  // Mbufs of each type now (MT_FREE: on the free list).
  uint32_t mtypes[MT_NTYPES] = {};
  // Cluster reference counts, indexed by the host's cluster index.
  uint8_t* mclrefcnt = nullptr;

 private:
  bool m_mballoc(int nmb, int how);
  bool m_clalloc(int pages, int how);
  uint8_t& refcnt(const uint8_t* buf);
  void* takePages(uint32_t bytes, int how);
  Stack& st_;
  mbuf* mfree_ = nullptr;
  uint8_t* mclfree_ = nullptr;
  void* map_ = nullptr;
  uint32_t mapSize_ = 0;
  uint32_t hostClusterLimit_ = 0;
  struct Chunk {
    void* p;
    uint32_t size;
  };
  std::vector<Chunk> chunks_;  // the pages taken for mbufs and clusters
};

}  // namespace netstack
