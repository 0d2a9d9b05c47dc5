// The protocol-layer module's process classes; its configuration block and keep-alive entry are generated from garnivo.lm.
#include "garnivo/module.h"

#include "eth/eth_mgmt.h"
#include "eth/eth_port.h"
#include "ethLag/eth_lag.h"
#include "loadmod/dize.h"
#include "sock/sock.h"
#include "vipr/vipr.h"
#include "vlan/vlan.h"

namespace {
constexpr u32 vipr_buffer_sizes[] = {28, 139, 1599, 16384, 0};
constexpr u32 sock_buffer_sizes[] = {16, 64, 128, 256, 1024, 2048, 4096, 73728, 0};
}  // namespace

// The layer framework and its formatted events take more than 2048 bytes of stack on this host.
GARNIVO_CLASS(ethMgmt_main, "ethMgmt", 0, ethMgmt_main, 4096, __lmpoc_buffer_sizes, 0x16800, "ethMgmt.%u");
GARNIVO_CLASS(sock_main, "sock", 73728, sock_main, 4096, sock_buffer_sizes, 0x200000, "sock.%r");
GARNIVO_CLASS(vipr_main, "ip", 35840, vipr_main, 4096, vipr_buffer_sizes, 0x80000, "ip.%r");
GARNIVO_CLASS(ethLag_main, "lag", 0, ethLag_main, 8192, __lmpoc_buffer_sizes, 0x18000, "lag.%1");
GARNIVO_CLASS(vlanMod_main, "vlanMod", 0, vlanMod_main, 4096, vlan_buffer_sizes, vlan_pool_size, "vlan.%r");
GARNIVO_CLASS(ethMod_main, "eth", 0, ethMod_main, 8192, __lmpoc_buffer_sizes, 0x3E800, "eth.%u");
