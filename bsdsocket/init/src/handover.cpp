// A socket's descriptor removed from one proxy and the socket installed in
// another: the stack's close and file allocation, less the socket's close and
// its creation.
#include "bsdsocket/handover.h"

#include <cstring>

#include "bsdsocket/port.h"
#include "netstack/stack.h"

namespace bsd {

int bsdclose_half(netstack::proc* p, int fd) {
  netstack::Stack* st = bsdStack();
  if (!st) return netstack::err::BADF;
  const int s = st->splnet();
  netstack::file* fp = st->kern.getfile(p, fd);
  if (!fp) {
    st->splx(s);
    return netstack::err::BADF;
  }
  // Without its socket the record's last reference frees the record alone.
  if (fp->f_type == netstack::DTYPE_SOCKET) {
    fp->f_type = 0;
    fp->f_data = nullptr;
  }
  const int error = st->kern.fdclose(p, fd);
  st->splx(s);
  return error;
}

int falloc_socket(netstack::proc* p, netstack::file** fpp, int* fdp, int minimum, netstack::socket* so) {
  netstack::Stack* st = bsdStack();
  if (!st || !p || !so) return netstack::err::INVAL;
  netstack::Kern& k = st->kern;
  const int s = st->splnet();
  if (k.nfiles >= netstack::maxfiles) {
    st->host.print(4, "file: table is full\n");
    st->splx(s);
    return netstack::err::NFILE;
  }
  int fd = -1;
  if (int error = k.fdallocFrom(p, minimum, &fd)) {
    st->splx(s);
    return error;
  }
  auto* fp = static_cast<netstack::file*>(st->host.malloc(sizeof(netstack::file), netstack::M_WAITOK));
  if (!fp) {
    st->splx(s);
    return netstack::err::NOMEM;
  }
  std::memset(fp, 0, sizeof *fp);
  fp->f_count = 1;
  fp->f_flag = netstack::FREAD | netstack::FWRITE;
  fp->f_type = netstack::DTYPE_SOCKET;
  fp->f_data = so;
  // Behind descriptor 0's file, as the stack's own files of a process are.
  if (netstack::file* first = k.getfile(p, 0); first && first != fp) {
    fp->f_list = first->f_list;
    first->f_list = fp;
  } else {
    fp->f_list = k.filehead;
    k.filehead = fp;
  }
  ++k.nfiles;
  p->p_fd->fd_ofiles[fd] = fp;
  st->splx(s);
  if (fpp) *fpp = fp;
  if (fdp) *fdp = fd;
  return 0;
}

}  // namespace bsd
