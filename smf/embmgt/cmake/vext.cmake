# vext_generate(<target> DOCUMENTS <doc.vext>... [IMPORT_DIR <dir>])
# Generates the table classes and metadata of each schema document into the
# build tree and adds them to the target.
function(vext_generate target)
  cmake_parse_arguments(V "" "IMPORT_DIR" "DOCUMENTS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/vext)
  file(MAKE_DIRECTORY ${out})
  set(import "")
  if(V_IMPORT_DIR)
    get_filename_component(import ${V_IMPORT_DIR} ABSOLUTE)
  endif()
  foreach(doc ${V_DOCUMENTS})
    get_filename_component(abs ${doc} ABSOLUTE)
    get_filename_component(stem ${doc} NAME_WE)
    add_custom_command(OUTPUT ${out}/${stem}_vext.h ${out}/${stem}_vext.cpp
      COMMAND vextgen ${abs} ${out} ${import}
      DEPENDS vextgen ${abs}
      COMMENT "Generating the table classes of ${stem}.vext" VERBATIM)
    target_sources(${target} PRIVATE ${out}/${stem}_vext.cpp)
  endforeach()
  target_include_directories(${target} PUBLIC ${out})
endfunction()
