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
# page's own digests. DEPENDS lists targets (defined before this call) or
# files that produce DIR. The folder is read on every build; the generated
# source only changes, and the library only recompiles, when a file did.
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
  set(file_deps)
  set(target_deps)
  foreach(d ${P_DEPENDS})
    if(TARGET ${d})
      list(APPEND target_deps ${d})
    else()
      list(APPEND file_deps ${d})
    endif()
  endforeach()
  add_custom_target(${target}_gen
    COMMAND twk_page_table_gen ${args}
    BYPRODUCTS ${out}/${target}.cpp ${out}/include/${target}.h
    DEPENDS twk_page_table_gen ${file_deps}
    COMMENT "Page table ${target}"
    VERBATIM)
  if(target_deps)
    add_dependencies(${target}_gen ${target_deps})
  endif()
  add_library(${target} STATIC ${out}/${target}.cpp)
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} PUBLIC ${out}/include)
  target_link_libraries(${target} PUBLIC twk_shell_pages)
endfunction()
