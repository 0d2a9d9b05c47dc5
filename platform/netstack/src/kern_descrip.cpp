// Descriptor tables and open files. A table starts in its 20 built-in slots
// and grows from the host's memory up to the process's descriptor limit.
#include "netstack/stack.h"

#include <algorithm>
#include <cstring>


namespace netstack {

namespace {
constexpr int NDEXTENT = 50;  // first size of a grown table

int fileLimit(const proc* p) {
  int lim = maxfilesperproc;
  if (p->p_limit) lim = std::min(lim, static_cast<int>(p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur));
  return std::max(lim, 0);
}
}  // namespace

int Kern::fdalloc(proc* p, int* result) { return fdallocFrom(p, 0, result); }

int Kern::fdallocFrom(proc* p, int want, int* result) {
  filedesc* fdp = p->p_fd;
  if (!fdp) return err::MFILE;
  if (!fdp->fd_ofiles) {
    fdp->fd_ofiles = fdp->fd_dfiles;
    fdp->fd_ofileflags = fdp->fd_dfileflags;
    fdp->fd_nfiles = NDFILE;
    fdp->fd_lastfile = -1;
    fdp->fd_freefile = 0;
  }
  int lim = fileLimit(p);
  for (;;) {
    int last = std::min(fdp->fd_nfiles, lim);
    for (int i = std::max({fdp->fd_freefile, want, 0}); i < last; ++i) {
      if (fdp->fd_ofiles[i]) continue;
      fdp->fd_ofileflags[i] = 0;
      fdp->fd_lastfile = std::max(fdp->fd_lastfile, i);
      // Slots below want may still be free.
      if (want <= fdp->fd_freefile) fdp->fd_freefile = i;
      *result = i;
      return 0;
    }
    if (fdp->fd_nfiles >= lim) return err::MFILE;
    int nf = std::min(fdp->fd_nfiles < NDEXTENT ? NDEXTENT : 2 * fdp->fd_nfiles, lim);
    auto* mem = static_cast<uint8_t*>(st_.host.malloc(static_cast<uint32_t>(nf) * (sizeof(file*) + 1), M_WAITOK));
    if (!mem) return err::NOMEM;
    auto** files = reinterpret_cast<file**>(mem);
    uint8_t* flags = mem + nf * sizeof(file*);
    std::memset(mem, 0, static_cast<size_t>(nf) * (sizeof(file*) + 1));
    std::memcpy(files, fdp->fd_ofiles, static_cast<size_t>(fdp->fd_nfiles) * sizeof(file*));
    std::memcpy(flags, fdp->fd_ofileflags, static_cast<size_t>(fdp->fd_nfiles));
    if (fdp->fd_ofiles != fdp->fd_dfiles) st_.host.free(fdp->fd_ofiles);
    fdp->fd_ofiles = files;
    fdp->fd_ofileflags = flags;
    fdp->fd_nfiles = nf;
  }
}

int Kern::falloc(proc* p, file** out, int* fd) {
  if (!p) return err::INVAL;
  if (nfiles >= maxfiles) return err::NFILE;
  int i;
  if (int error = fdalloc(p, &i)) return error;
  auto* fp = static_cast<file*>(st_.host.malloc(sizeof(file), M_WAITOK));
  if (!fp) return err::NOMEM;
  std::memset(fp, 0, sizeof *fp);
  fp->f_count = 1;
  fp->f_list = filehead;
  filehead = fp;
  ++nfiles;
  p->p_fd->fd_ofiles[i] = fp;
  if (out) *out = fp;
  if (fd) *fd = i;
  return 0;
}

file* Kern::getfile(proc* p, int fd) {
  if (!p || !p->p_fd || !p->p_fd->fd_ofiles || fd < 0 || fd >= p->p_fd->fd_nfiles) return nullptr;
  return p->p_fd->fd_ofiles[fd];
}

int Kern::fdrop(file* fp, proc*) {
  if (!fp) return err::BADF;
  if (--fp->f_count > 0) return 0;
  int error = 0;
  if (fp->f_type == DTYPE_SOCKET && fp->f_data) {
    socket* so = fp->f_data;
    fp->f_data = nullptr;
    error = st_.so.soclose(so);
  }
  for (file** link = &filehead; *link; link = &(*link)->f_list)
    if (*link == fp) {
      *link = fp->f_list;
      break;
    }
  --nfiles;
  st_.host.free(fp);
  return error;
}

int Kern::fdclose(proc* p, int fd) {
  file* fp = getfile(p, fd);
  if (!fp) return err::BADF;
  filedesc* fdp = p->p_fd;
  fdp->fd_ofiles[fd] = nullptr;
  fdp->fd_ofileflags[fd] = 0;
  if (fd < fdp->fd_freefile) fdp->fd_freefile = fd;
  while (fdp->fd_lastfile >= 0 && !fdp->fd_ofiles[fdp->fd_lastfile]) --fdp->fd_lastfile;
  return fdrop(fp, p);
}

}  // namespace netstack
