#include "shc/shc_profile_lines.h"

#include "ombrel/schema/shc_record.h"
#include "shc/shc_shell.h"

bool shc_printTypeLines(const HealthCheckConfigRecord& r, std::span<const ShcTypeLines> table) {
  for (const ShcTypeLines& t : table) {
    if (r.type() < t.first || r.type() > t.last) continue;
    for (const ShcProfileLine& l : t.lines) {
      shc_printf("%s", t.prefix);
      switch (l.shown) {
        case ShcShown::Word: shc_printf(l.format, r.word(l.offset)); break;
        case ShcShown::Text: shc_printf(l.format, r.text(l.offset)); break;
        case ShcShown::Password: shc_printf(l.format, "********"); break;
      }
    }
    return true;
  }
  shc_printf("\t ...Unexpected type... %d\n", r.type());
  return false;
}
