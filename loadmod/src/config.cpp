// The configuration block and the module's process classes.
#include <cstdlib>
#include <cstring>

#include "loadmod/dize.h"
#include "ose/ose.h"
#include "utils/platform.h"
#include "utils/sysmem.h"

namespace {

// Framework heap scaling per class and platform type, in 256ths.
struct HeapScale {
  u32 platform_type;  // 0: any
  const char* name;   // null: every class
  u16 factor;
};
constexpr HeapScale dize_heap_scale_list[] = {
    {0, "appMgr", 256}, {0, "sysLogger", 256}, {0, "logMgr", 256}, {0, "evtMgr", 16},
    {3, "SMFBroker", 16}, {3, "CDBJournal", 32}, {3, "OSM", 64},
};

// The platform type of the local card; 0 while the platform is not known.
u32 local_platform_type() { return platGetPlatType(platGetInfo()); }

const HeapScale* find_scale_info(const char* name) {
  u32 type = local_platform_type();
  for (const HeapScale& row : dize_heap_scale_list)
    if ((row.platform_type == 0 || row.platform_type == type) && (!row.name || !strcmp(row.name, name)))
      return &row;
  return nullptr;
}

// Walks s consuming pattern characters in order; returns the position after
// the one that completes the pattern, or null when s ends first.
const char* match_subsequence(const char* s, const char* pattern) {
  for (; *s && *pattern; ++s)
    if (*s == *pattern) ++pattern;
  return *pattern ? nullptr : s;
}

}  // namespace

bool CStrLess::operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }

char* dize_getenv(const char* name) { return ose::get_env(ose::get_bid(ose::current_process()), name); }

void dize_freeenv(char* value) {
  if (!value) return;
  auto* s = reinterpret_cast<ose::SIGNAL*>(value);
  ose::free_buf(&s);
}

u32 getlong(char** p) {
  u32 v = 0;
  while (**p >= '0' && **p <= '9') v = v * 10 + static_cast<u32>(*(*p)++ - '0');
  return v;
}

char* sys::strsep(char** s, const char* delims) {
  char* tok = *s;
  if (!tok || !*tok) return nullptr;
  char* end = tok + strcspn(tok, delims);
  if (*end) {
    *end = '\0';
    *s = end + 1;
  } else {
    *s = end;
  }
  return tok;
}

u32 get_elfaddr(const char* key) {
  char* v = dize_getenv(key);
  if (!v) return 0;
  char* p = v;
  u32 addr = getlong(&p);
  dize_freeenv(v);
  return addr;
}

u32 get_loadaddr(const char* key) { return get_elfaddr(key) + static_cast<u32>(dize_ctx()->lmoffset); }

const PocDef* dize_pocdef_at(u32 address) {
  const ModuleDef* def = dize_ctx()->def;
  if (!def || !address) return nullptr;
  for (u32 i = 0; i < def->registry_count; ++i)
    if (def->registry[i].link_address == address) return def->registry[i].def;
  return nullptr;
}

POC::POC(const char* key) {
  ModuleContext* ctx = dize_ctx();
  u32 addr = get_loadaddr(key);
  record = dize_pocdef_at(addr);
  char* line = dize_getenv(key);
  if (!line || !record) {
    genevent(&amcpevt_poc_not_found, key);
    dize_freeenv(line);
    return;
  }
  char* p = line + strspn(line, "0123456789");
  if (*p) {
    ++p;
    size_t n = strcspn(p, " ");
    if (n) {
      name = static_cast<char*>(sys::malloc(n + 1));
      if (name) {
        memcpy(name, p, n);
        name[n] = '\0';
      }
    }
  }
  dize_freeenv(line);
  if (name && (!strcmp(name, "sysLogger") || !strcmp(name, "install"))) ctx->dize_disable_format_pacing = 1;
  cached_region = 1;
  scale_resources();
}

POC::~POC() { sys::free(name); }

void POC::scale_resources() {
  const HeapScale* row = name ? find_scale_info(name) : nullptr;
  u32 factor = row ? row->factor : 256;
  u32 heap = record->heap_size & 0x7FFFFFFF;
  heap_size = static_cast<u32>(uint64_t{heap} * factor / 256);
  pool_size = record->pool_size & 0x7FFFFFFF;
}

POC* dize_name_to_poc(const char* name) {
  if (!name) return nullptr;
  ModuleContext* ctx = dize_ctx();
  auto it = ctx->pocmap.find(name);
  return it == ctx->pocmap.end() ? nullptr : it->second;
}

void parse_lmdef(const char* key) {
  ModuleContext* ctx = dize_ctx();
  char* lmdef = dize_getenv(key);
  if (!lmdef) {
    genevent(&amcpevt_no_lmdef, key);
    return;
  }
  const char* list = match_subsequence(lmdef, "''  ");
  if (!list) {
    genevent(&amcpevt_lm_format_error, key);
    dize_freeenv(lmdef);
    return;
  }
  char* rest = const_cast<char*>(list);
  while (char* tok = sys::strsep(&rest, " \"")) {
    if (!*tok || !strcmp(tok, "LMPOC_dize_relocation_anchor")) continue;
    auto* poc = new POC(tok);
    ctx->all_pocs.push_back(poc);
    if (poc->name) ctx->pocmap[poc->name] = poc;
  }
  dize_freeenv(lmdef);

  char* sizes = dize_getenv("OSE_LM_STACK_SIZES");
  if (!sizes) {
    genevent(&amcpevt_stack_sizes_not_found, key);
    return;
  }
  u32 n = 0;
  for (char* p = sizes; *p && n < 8;) {
    ctx->stacksize_tab[++n] = getlong(&p);
    if (!*p) break;
    ++p;
  }
  ctx->stacksize_tab[0] = n;
  dize_freeenv(sizes);
}

const char* strip_rcs(char* s) {
  if (!s) return "[N/A]";
  char* v = const_cast<char*>(match_subsequence(s, "$: "));
  if (!v) return s;
  size_t n = strlen(v);
  size_t end = n && v[n - 1] == '"' ? n - 1 : n;
  if (end < 2 || v[end - 2] != ' ' || v[end - 1] != '$') return s;
  v[end - 2] = '\0';
  return v;
}

void generate_build_info_event() {
  char* build = dize_getenv("BUILD");
  char* chg = dize_getenv("CHGNO");
  char* rel = dize_getenv("RELNO");
  char* name = dize_getenv("LMDEF_NAME");
  genevent(&amcpevt_build_info, strip_rcs(name), strip_rcs(rel), strip_rcs(chg), strip_rcs(build));
  dize_freeenv(build);
  dize_freeenv(chg);
  dize_freeenv(rel);
  dize_freeenv(name);
}
