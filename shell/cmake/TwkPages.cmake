# twk_add_page_table(<lib-target> DIR <built-pages-dir> SYMBOL <ns::function>
#                    [DEPENDS <target-or-file>...] [SCRIPT_DIGESTS <glob>...]
#                    [QUALITY <0-11>])
#
# Compresses every file under DIR with brotli at build time and compiles the
# result into the static library <lib-target>, which provides
#     #include "<lib-target>.h"
#     const twk::shell::PageAssets& ns::function();
# Keys are "/" + the path relative to DIR. SCRIPT_DIGESTS names keys (with
# "*" globs, e.g. "/assets/index-*.js") whose SHA-256 goes into the table's
# global script digests; the inline scripts of each .html page give that
# page's own digests.
#
# DEPENDS lists what produces DIR: the targets (defined before this call) and
# the file their step writes last (its stamp), so that the table is made
# again whenever that step ran. Without DEPENDS, DIR is a folder of the
# checkout and its files are the inputs. The table is made only when an
# input changed (a build with nothing changed runs nothing here), and the
# generated source only changes, and the library only recompiles, when a
# page did.
function(twk_add_page_table target)
  cmake_parse_arguments(P "" "DIR;SYMBOL;QUALITY" "DEPENDS;SCRIPT_DIGESTS" ${ARGN})
  if(NOT P_DIR OR NOT P_SYMBOL)
    message(FATAL_ERROR "twk_add_page_table(${target}): DIR and SYMBOL are required")
  endif()
  if(NOT P_QUALITY)
    set(P_QUALITY 11)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(args --dir ${P_DIR} --out-cpp ${out}/${target}.cpp --out-h ${out}/include/${target}.h
           --symbol ${P_SYMBOL} --quality ${P_QUALITY})
  foreach(g ${P_SCRIPT_DIGESTS})
    list(APPEND args --script-digest ${g})
  endforeach()
  set(inputs ${P_DEPENDS})
  if(NOT inputs)
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${P_DIR}/*)
  endif()
  # The generator rewrites the source and header only when their text
  # changes; the stamp records that the table was made from these inputs.
  set(stamp ${out}/${target}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND twk_page_table_gen ${args}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    BYPRODUCTS ${out}/${target}.cpp ${out}/include/${target}.h
    DEPENDS twk_page_table_gen ${inputs}
    COMMENT "Page table ${target}"
    VERBATIM)
  add_custom_target(${target}_gen DEPENDS ${stamp})
  add_library(${target} STATIC ${out}/${target}.cpp)
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} PUBLIC ${out}/include)
  target_link_libraries(${target} PUBLIC twk_shell_pages)
endfunction()
