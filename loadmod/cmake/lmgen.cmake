# Generates a load module's configuration block and its class-record registry
# from the module's configuration text (IN). Class lines name their record as
# @entry@ in place of its link address; each gets an address of its own.
# @vextfiles@ stands for the link addresses of the schema documents (VEXT, a
# list of files) that the module carries; without documents its line is left
# out.
#   cmake -DIN=x.lm -DOUT=x_lm.cpp -DSYMBOL=x [-DVEXT=a.vext|b.vext] -P lmgen.cmake
file(STRINGS "${IN}" lines)
string(REPLACE "|" ";" VEXT "${VEXT}")
set(vext_records "")
set(vext_registry "")
set(vext_addrs "")
set(vext_count 0)
set(vaddr 1048576)
foreach(doc IN LISTS VEXT)
  get_filename_component(docname "${doc}" NAME)
  file(READ "${doc}" dochex HEX)
  string(LENGTH "${dochex}" hexlen)
  math(EXPR doclen "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," docbytes "${dochex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n  " docbytes "${docbytes}")
  string(APPEND vext_records "const char vext_text_${vext_count}[${doclen} + 1] = {\n  ${docbytes}0};\n"
         "const VextFile vext_file_${vext_count} = {\"${docname}\", ${doclen}u, vext_text_${vext_count}};\n")
  string(APPEND vext_registry "    {${vaddr}u, &vext_file_${vext_count}},\n")
  string(APPEND vext_addrs " ${vaddr}")
  math(EXPR vaddr "${vaddr} + 64")
  math(EXPR vext_count "${vext_count} + 1")
endforeach()
string(STRIP "${vext_addrs}" vext_addrs)
set(text "")
set(registry "")
set(externs "")
set(addr 65536)
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "@vextfiles@")
    if(vext_count EQUAL 0)
      continue()
    endif()
    string(REPLACE "@vextfiles@" "${vext_addrs}" line "${line}")
  endif()
  if(line MATCHES "@([A-Za-z0-9_]+)@")
    set(entry "${CMAKE_MATCH_1}")
    string(REPLACE "@${entry}@" "${addr}" line "${line}")
    if(NOT entry STREQUAL "dize_relocation_anchor")
      string(APPEND externs "extern const PocDef __${entry}__pocdef__;\n")
    endif()
    string(APPEND registry "    {\"${entry}\", ${addr}u, &__${entry}__pocdef__},\n")
    math(EXPR addr "${addr} + 64")
    math(EXPR count "${count} + 1")
  endif()
  if(line MATCHES "^OSE_LM_IDENTITY=(.*)$")
    set(identity "${CMAKE_MATCH_1}")
  endif()
  string(APPEND text "${line}\n")
endforeach()
if(NOT identity)
  message(FATAL_ERROR "${IN}: no OSE_LM_IDENTITY")
endif()
if(vext_count GREATER 0)
  set(vext_table "const VextRegistryEntry ${SYMBOL}_vext_registry[] = {\n${vext_registry}};\n")
  set(vext_ref "${SYMBOL}_vext_registry")
else()
  set(vext_table "")
  set(vext_ref "nullptr")
endif()
string(LENGTH "${text}" len)
if(len GREATER 4095)
  message(FATAL_ERROR "${IN}: configuration text of ${len} bytes does not fit the 4096-byte area")
endif()
# Header: magic, text area size, text length, 8 zero bytes, block address (set
# at load), 12 zero bytes, the format name.
set(bytes "0x2b,0xad,0x4a,0xda, 0x00,0x00,0x10,0x00,")
math(EXPR b0 "(${len} >> 24) & 255")
math(EXPR b1 "(${len} >> 16) & 255")
math(EXPR b2 "(${len} >> 8) & 255")
math(EXPR b3 "${len} & 255")
string(APPEND bytes " ${b0},${b1},${b2},${b3},")
foreach(i RANGE 1 24)
  string(APPEND bytes "0,")
endforeach()
set(fmt "OSE load module")
string(HEX "${fmt}" fmthex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," fmtbytes "${fmthex}")
string(APPEND bytes "\n  ${fmtbytes}")
string(LENGTH "${fmt}" fmtlen)
math(EXPR pad "32 - ${fmtlen}")
foreach(i RANGE 1 ${pad})
  string(APPEND bytes "0,")
endforeach()
string(HEX "${text}" texthex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," textbytes "${texthex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " textbytes "${textbytes}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}; do not edit.
#include <cstdint>

#include \"dizemgt/mgmt_tables.h\"
#include \"loadmod/dize.h\"
#include \"loadmod/vext.h\"
#include \"${SYMBOL}/module.h\"

${externs}
const uint8_t ${SYMBOL}_config_block[68 + 4096] = {
  ${bytes}
  ${textbytes}
};

namespace {

const PocRegistryEntry ${SYMBOL}_poc_registry[] = {
${registry}};

${vext_records}${vext_table}
const ModuleDef ${SYMBOL}_def = {\"${identity}\", ${SYMBOL}_poc_registry, ${count}, &__dize_relocation_anchor__pocdef__,
                                 ${vext_ref}, ${vext_count}, &dize_event_filter_tables};

int ${SYMBOL}_main(int argc, char** argv) { return dize_keepalive_main(argc, argv, &${SYMBOL}_def); }

}  // namespace

const LoadModuleImage& ${SYMBOL}_image() {
  static const LoadModuleImage image{\"${identity}\", ${SYMBOL}_config_block, sizeof ${SYMBOL}_config_block, ${SYMBOL}_main};
  return image;
}
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
file(REMOVE "${OUT}.tmp")
