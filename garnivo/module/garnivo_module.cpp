// The protocol-layer module's process classes; its configuration block and keep-alive entry are generated from garnivo.lm.
#include "garnivo/module.h"

#include "loadmod/dize.h"

namespace {
constexpr u32 vipr_buffer_sizes[] = {28, 139, 1599, 16384, 0};
constexpr u32 sock_buffer_sizes[] = {16, 64, 128, 256, 1024, 2048, 4096, 73728, 0};
}  // namespace

// Classes whose layers are not here yet run the placeholder entry.
extern const PocDef __ethMgmt_main__pocdef__ = {
    "ethMgmt", "1.0", 0, dize_placeholder_main, 2048, 20, 0, 0, __lmpoc_buffer_sizes, 0x16800, 0, "ethMgmt.%u"};
extern const PocDef __ethLag_main__pocdef__ = {
    "lag", "1.0", 0, dize_placeholder_main, 4096, 20, 0, 0, __lmpoc_buffer_sizes, 0x18000, 0, "lag.%1"};
extern const PocDef __vipr_main__pocdef__ = {
    "ip", "1.0", 0, dize_placeholder_main, 4096, 20, 0, 35840, vipr_buffer_sizes, 0x80000, 0, "ip.%r"};
extern const PocDef __sock_main__pocdef__ = {
    "sock", "1.0", 0, dize_placeholder_main, 4096, 20, 0, 73728, sock_buffer_sizes, 0x200000, 0, "sock.%r"};
extern const PocDef __ethMod_main__pocdef__ = {
    "eth", "1.0", 0, dize_placeholder_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x3E800, 0, "eth.%u"};
extern const PocDef __vlanMod_main__pocdef__ = {
    "vlanMod", "1.0", 0, dize_placeholder_main, 4096, 20, 0, 0, __lmpoc_buffer_sizes, 0x271000, 0, "vlan.%r"};
