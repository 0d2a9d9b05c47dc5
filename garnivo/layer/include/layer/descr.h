// Layer types and their static descriptors; interface indexes, their names and
// the process names of the layers that hold them.
#pragma once

#include <cstdint>
#include <vector>

using LayerType = uint32_t;   // 0 to 10
using LayerClass = uint32_t;  // 1, 2 or 4
using LayerIfIndex = uint32_t;
using LayerId = uint16_t;    // upper half of an index: type and instance
using LayerIfId = uint16_t;  // lower half: direction and interface number

// Direction of an interface (bits 15-12 of a LayerIfId).
enum LayerIfDir : uint32_t { LIF_SELF = 0, LIF_DNLINK = 1, LIF_UPLINK = 2, LIF_BOTH = 3 };

enum : LayerType {
  LT_LAYERMGR = 0, LT_VSA = 1, LT_IPSEC = 2, LT_SOCK = 3, LT_IP = 4, LT_VLAN = 5, LT_LAG = 6,
  LT_ETHMGMT = 7, LT_ETH = 8, LT_VLANMOD = 9, LT_LOOPBACK = 10, LT_MAX = 10,
};

constexpr LayerIfIndex kNoIfIndex = 0xFFFFFFFF;  // a name that does not parse
constexpr LayerId kHalLayerId = 0x00FF;           // the hardware-abstraction agent as a peer
// The source mark of packets from the management-port driver; the framework
// treats them as any other source, the management-port layer takes them.
constexpr LayerId kMgmtPortDriverId = 0x00AA;

// Fields of an index.
constexpr LayerType lii_type(LayerIfIndex i) { return i >> 28; }
constexpr uint32_t lii_instance(LayerIfIndex i) { return (i >> 16) & 0xFFF; }
constexpr uint32_t lii_slot(LayerIfIndex i) { return (i >> 24) & 0xF; }
constexpr uint32_t lii_port(LayerIfIndex i) { return (i >> 16) & 0xFF; }
constexpr uint32_t lii_dir(LayerIfIndex i) { return (i >> 12) & 0xF; }
constexpr uint32_t lii_id(LayerIfIndex i) { return i & 0xFFF; }
constexpr LayerId lii_layerId(LayerIfIndex i) { return static_cast<LayerId>(i >> 16); }
constexpr LayerIfId lii_ifId(LayerIfIndex i) { return static_cast<LayerIfId>(i & 0xFFFF); }
constexpr LayerIfIndex lii_make(LayerId layer, LayerIfId lif) { return (uint32_t{layer} << 16) | lif; }
constexpr LayerId lid_make(LayerType t, uint32_t instance) {
  return static_cast<LayerId>((t << 12) | (instance & 0xFFF));
}
constexpr LayerIfId lifid_make(uint32_t dir, uint32_t id) { return static_cast<LayerIfId>((dir << 12) | (id & 0xFFF)); }
constexpr uint32_t lifid_dir(LayerIfId i) { return i >> 12; }
constexpr uint32_t lifid_num(LayerIfId i) { return i & 0xFFF; }

using LayerMain = void (*)(int argc, char** argv);

// One static object per layer type, registered at static initialisation and
// never freed; read without locks by every process afterwards.
class LayerDescr {
 public:
  // Lists end with 0. A second descriptor of a registered type is an
  // impossible state.
  LayerDescr(LayerType type, const char* name, LayerClass layerClass, bool sharedProcess, bool dynUplinks,
             bool dynDnlinks, const LayerType* allowedUp, const LayerType* allowedDn, LayerMain main,
             const char* info);
  LayerDescr(const LayerDescr&) = delete;
  LayerDescr& operator=(const LayerDescr&) = delete;

  LayerType type;
  LayerClass layerClass;
  const char* name;
  int32_t logLevel = 6;
  bool sharedProcess;
  bool dynUplinks;
  bool dynDnlinks;
  const LayerType* allowedUplinks;
  const LayerType* allowedDnlinks;
  LayerMain main;
  const char* info;

  static const std::vector<LayerDescr*>& ld_layerDescrList();
  static LayerDescr* ld_find(LayerType t);
  // By the part of the name before its first '.'.
  static LayerDescr* ld_find(const char* name);

  bool ld_isAllowedUp(LayerType t) const;
  bool ld_isAllowedDn(LayerType t) const;
  // Whether one of this type's downlinks may connect to an interface of
  // direction d of a layer of type t.
  bool ld_isAllowedDn(LayerType t, uint32_t d) const;
  bool ld_isEtherType() const;

  // Debug print of the formatted text and a line end when pri is at or below
  // logLevel; 1 when written.
  int LOGEVT(int pri, const char* fmt, ...) const;

  // Texts on the system's malloc; the caller frees them with sys::free.
  static char* ld_allocIfName(LayerIfIndex idx);
  static LayerIfIndex ld_parseIfName(const char* name);
  static char* ld_allocLayerProcName(LayerIfIndex idx);
  static char* ld_allocLayerProcName(LayerType t, uint8_t subscriber, uint8_t realm, uint8_t slot);
};

// The layer name and process-name format of a type; null above 10.
const char* layerTypeName(LayerType t);
const char* layerTypeProcFormat(LayerType t);

// Null for a type above 10 or no memory; the caller frees with sys::free.
char* allocIfName(LayerIfIndex idx);
// kNoIfIndex when the text is not a valid name.
LayerIfIndex parseIfName(const char* name);

// The VSA type: known by name, index and stacking rules; its process entry
// returns at once.
class VsaDescr : public LayerDescr {
 public:
  VsaDescr();
};
extern VsaDescr glbVsaDescr;
void vsa_main(int argc, char** argv);
