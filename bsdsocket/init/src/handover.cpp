// A socket's descriptor removed from one proxy and the socket installed in another.
#include "bsdsocket/handover.h"

namespace bsd {

int bsdclose_half(netstack::proc*, int) { return netstack::err::BADF; }
int falloc_socket(netstack::proc*, netstack::file**, int*, int, netstack::socket*) { return netstack::err::NFILE; }

}  // namespace bsd
