// The descriptor registry, interface names and layer process names.
#include "layer/descr.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "loadmod/dize.h"
#include "ose/ose.h"
#include "utils/dbgprintf.h"
#include "utils/fmt.h"
#include "utils/sysmem.h"

namespace {

struct NameRow {
  const char* name;
  const char* procFormat;
};
constexpr NameRow sLayerNames[LT_MAX + 1] = {
    {"layerMgr", "layerMgr"}, {"vsa", "vsa.%s"},   {"ipsec", "ipsec.%s"}, {"sock", "sock.%r"},
    {"ip", "ip.%r"},          {"vlan", "vlan.%r"}, {"lag", "lag.%1"},     {"ethMgmt", "ethMgmt.%u"},
    {"eth", "eth.%u"},        {"vlanMod", "vlan.%r"}, {"loopback", "ip.%r"},
};

bool listed(const LayerType* list, LayerType t) {
  if (!list) return false;
  for (; *list; ++list)
    if (*list == t) return true;
  return false;
}

// Longer than any name a layer makes ("vlanMod.4095.4095") or the console takes.
constexpr size_t kMaxParsedName = 63;

// A decimal number that takes the whole text and lies in 0..max.
bool parse_number(const char* s, long max, uint32_t& out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno == ERANGE || end == s || *end != '\0' || v < 0 || v > max) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

LayerIfIndex parse_copy(char* text) {
  char* dot = strchr(text, '.');
  char* rest = nullptr;
  if (dot) {
    *dot = '\0';
    rest = dot + 1;
  }
  LayerType t = 0;
  for (LayerType i = 1; i <= LT_MAX; ++i)
    if (strcmp(text, sLayerNames[i].name) == 0) t = i;
  if (!t) return kNoIfIndex;
  if (t == LT_LOOPBACK) return LayerIfIndex{LT_LOOPBACK} << 28;
  // A port layer of slot 0 is written with the bare name, which reads back.
  if (!rest) return t == LT_ETH || t == LT_ETHMGMT ? t << 28 : kNoIfIndex;
  char* second = strchr(rest, '.');
  if (second) *second++ = '\0';
  uint32_t a = 0, b = 0;
  if (t == LT_ETH || t == LT_ETHMGMT) {
    if (t == LT_ETHMGMT && second) return kNoIfIndex;
    if (!parse_number(rest, 15, a)) return kNoIfIndex;
    if (second && !parse_number(second, 255, b)) return kNoIfIndex;
    return (t << 28) | (a << 24) | (b << 16);
  }
  if (!parse_number(rest, 4095, a)) return kNoIfIndex;
  LayerIfIndex idx = (t << 28) | (a << 16);
  if (second) {
    if (!parse_number(second, 4095, b)) return kNoIfIndex;
    idx |= (uint32_t{LIF_DNLINK} << 12) | b;
  }
  return idx;
}

char* make_proc_name(LayerType t, uint8_t subscriber, uint8_t realm, int instance, const char* numbered) {
  if (t > LT_MAX) return nullptr;
  const char* fmt = sLayerNames[t].procFormat;
  uint32_t size = static_cast<uint32_t>(strlen(fmt)) + 11;
  char* out = static_cast<char*>(sys::malloc(size));
  if (!out) return nullptr;
  // One byte more than the buffer allows tells a result that did not fit.
  char wide[64];
  if (numbered)
    am_make_procname(wide, sizeof wide, fmt, sLayerNames[t].name, subscriber, realm, instance, 1, numbered);
  else
    am_make_procname(wide, sizeof wide, fmt, sLayerNames[t].name, subscriber, realm, instance);
  OSE_ASSERT(strlen(wide) < size);
  memcpy(out, wide, strlen(wide) + 1);
  return out;
}

}  // namespace

const char* layerTypeName(LayerType t) { return t <= LT_MAX ? sLayerNames[t].name : nullptr; }
const char* layerTypeProcFormat(LayerType t) { return t <= LT_MAX ? sLayerNames[t].procFormat : nullptr; }

const std::vector<LayerDescr*>& LayerDescr::ld_layerDescrList() {
  // Built on first use, so that a descriptor in any unit may register during
  // static initialisation.
  static std::vector<LayerDescr*> list;
  return list;
}

LayerDescr::LayerDescr(LayerType type_, const char* name_, LayerClass layerClass_, bool sharedProcess_,
                       bool dynUplinks_, bool dynDnlinks_, const LayerType* allowedUp, const LayerType* allowedDn,
                       LayerMain main_, const char* info_)
    : type(type_),
      layerClass(layerClass_),
      name(name_),
      sharedProcess(sharedProcess_),
      dynUplinks(dynUplinks_),
      dynDnlinks(dynDnlinks_),
      allowedUplinks(allowedUp),
      allowedDnlinks(allowedDn),
      main(main_),
      info(info_) {
  OSE_ASSERT(ld_find(type) == nullptr);
  const_cast<std::vector<LayerDescr*>&>(ld_layerDescrList()).push_back(this);
}

LayerDescr* LayerDescr::ld_find(LayerType t) {
  for (LayerDescr* d : ld_layerDescrList())
    if (d->type == t) return d;
  return nullptr;
}

LayerDescr* LayerDescr::ld_find(const char* n) {
  if (!n) return nullptr;
  const char* dot = strchr(n, '.');
  size_t len = dot ? static_cast<size_t>(dot - n) : strlen(n);
  for (LayerDescr* d : ld_layerDescrList())
    if (strlen(d->name) == len && strncmp(d->name, n, len) == 0) return d;
  return nullptr;
}

bool LayerDescr::ld_isAllowedUp(LayerType t) const { return listed(allowedUplinks, t); }
bool LayerDescr::ld_isAllowedDn(LayerType t) const { return listed(allowedDnlinks, t); }

bool LayerDescr::ld_isAllowedDn(LayerType t, uint32_t d) const {
  if (!ld_isAllowedDn(t)) return false;
  const LayerDescr* peer = ld_find(t);
  if (!peer) return false;
  if (d == LIF_DNLINK) return peer->ld_isAllowedDn(type);
  if (d == LIF_UPLINK) return peer->ld_isAllowedUp(type);
  return false;
}

bool LayerDescr::ld_isEtherType() const {
  return type == LT_ETH || type == LT_LAG || type == LT_ETHMGMT || type == LT_VLAN;
}

int LayerDescr::LOGEVT(int pri, const char* fmt, ...) const {
  if (pri > logLevel) return 0;
  va_list ap;
  va_start(ap, fmt);
  vdbgprintf(fmt, ap);
  va_end(ap);
  dbgprintf("\n");
  return 1;
}

char* allocIfName(LayerIfIndex idx) {
  LayerType t = lii_type(idx);
  if (t > LT_MAX) return nullptr;
  const char* n = sLayerNames[t].name;
  size_t size = strlen(n) + 20;
  char* out = static_cast<char*>(sys::malloc(size));
  if (!out) return nullptr;
  int len;
  if (t == LT_ETH || t == LT_ETHMGMT) {
    if (lii_port(idx))
      len = sys::snprintf(out, size, "%s.%d.%d", n, lii_slot(idx), lii_port(idx));
    else if (lii_slot(idx))
      len = sys::snprintf(out, size, "%s.%d", n, lii_slot(idx));
    else
      len = sys::snprintf(out, size, "%s", n);
  } else if (t == LT_LOOPBACK) {
    sys::snprintf(out, size, "%s", n);  // every loopback index has the bare name
    return out;
  } else {
    len = sys::snprintf(out, size, "%s.%d", n, lii_instance(idx));
  }
  if (len >= 0 && lii_dir(idx) == LIF_DNLINK)
    sys::snprintf(out + len, size - static_cast<size_t>(len), ".%d", lii_id(idx));
  return out;
}

LayerIfIndex parseIfName(const char* name) {
  if (!name || !*name) return kNoIfIndex;
  // The copy is taken on the stack: a name is short, and a parse that a
  // refused allocation could fail would fail the check of every new name.
  char copy[kMaxParsedName + 1];
  size_t n = strnlen(name, sizeof copy);
  if (n == sizeof copy) return kNoIfIndex;  // longer than any name
  memcpy(copy, name, n + 1);
  return parse_copy(copy);
}

char* LayerDescr::ld_allocIfName(LayerIfIndex idx) {
  char* n = allocIfName(idx);
  if (n && lii_dir(idx) != LIF_UPLINK && lii_type(idx) != LT_LOOPBACK) OSE_ASSERT(ld_parseIfName(n) == idx);
  return n;
}

LayerIfIndex LayerDescr::ld_parseIfName(const char* name) { return parseIfName(name); }

char* LayerDescr::ld_allocLayerProcName(LayerIfIndex idx) {
  char instance[8];
  sys::snprintf(instance, sizeof instance, "%d", lii_instance(idx));
  auto sr = static_cast<uint8_t>(lii_port(idx));
  return make_proc_name(lii_type(idx), sr, sr, static_cast<int>(lii_slot(idx)) - 1, instance);
}

char* LayerDescr::ld_allocLayerProcName(LayerType t, uint8_t subscriber, uint8_t realm, uint8_t slot) {
  return make_proc_name(t, subscriber, realm, static_cast<int>(slot) - 1, nullptr);
}

// ---- the VSA type ------------------------------------------------------------------------

namespace {
const LayerType vsaAllowedUplinks[] = {0};
const LayerType vsaAllowedDnlinks[] = {LT_IP, 0};
}  // namespace

void vsa_main(int, char**) {}

VsaDescr::VsaDescr()
    : LayerDescr(LT_VSA, "vsa", 2, false, false, true, vsaAllowedUplinks, vsaAllowedDnlinks, vsa_main,
                 "The VSA layer implements load balancing and network address translation. Inbound traffic to a "
                 "public 'virtual' service is load balanced to a set of private 'real' services.") {
  LOGEVT(7, "VSA Layer Descriptor created");
}

VsaDescr glbVsaDescr;
