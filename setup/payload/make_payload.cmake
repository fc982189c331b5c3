# Lays out what ships beside the setup program and writes its catalog
# (cmake -D... -P make_payload.cmake):
#   PROGRAM   the desktop program as built
#   STRIP     the strip tool (debug sections are not shipped)
#   NOTICES   the notices' header; LICENSES: licence texts appended to it
#   ICON      the PNG of the setup window icon
#   OUT       the folder of the setup program: payload.bin, Uninstall.exe
#   CATALOG   the catalog JSON to write
#   VERSION   the desktop program's version
# "payload.bin" is the desktop program, the notices and the product's icon
# (named by its shortcuts) end to end; the catalog carries their sizes, offsets and SHA-256 digests and those of
# "payload.bin" and "Uninstall.exe".
set(work ${OUT}/payload-parts)
file(MAKE_DIRECTORY ${work})

set(program ${work}/tarnwick-desktop.exe)
execute_process(COMMAND ${STRIP} --strip-debug -o ${program} ${PROGRAM} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "strip failed: ${rc}")
endif()

set(notices ${work}/THIRD-PARTY-NOTICES.txt)
file(READ ${NOTICES} text)
foreach(licence ${LICENSES})
  get_filename_component(name ${licence} NAME_WE)
  file(READ ${licence} body)
  string(APPEND text "\n==== ${name} ====\n\n${body}")
endforeach()
file(WRITE ${notices} "${text}")

# The uninstaller: a small script that runs the copy of the setup program
# the install keeps in ".kvr" with "--remove". That copy removes itself
# with the rest: Linux lets a running program's file be renamed and
# unlinked, and the setup program's in-use test exempts its own file.
set(uninstaller ${OUT}/Uninstall.exe)
file(WRITE ${uninstaller} [=[#!/bin/sh
# Removes Tarnwick: runs the setup program kept in ".kvr" with --remove;
# "/S" (the registration's quiet form) removes without a window. Other
# arguments go to the setup program as they are.
setup="$(dirname -- "$0")/.kvr/setup-ui.exe"
if [ "$1" = "/S" ]; then shift; exec "$setup" --remove --silent "$@"; fi
exec "$setup" --remove "$@"
]=])
file(CHMOD ${uninstaller} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(payload ${OUT}/payload.bin)
file(REMOVE ${payload}.tmp)
file(TOUCH ${payload}.tmp)
execute_process(COMMAND cat ${program} ${notices} ${ICON} OUTPUT_FILE ${payload}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "payload.bin could not be written")
endif()
file(RENAME ${payload}.tmp ${payload})

file(SIZE ${program} program_size)
file(SIZE ${ICON} icon_size)
file(SHA256 ${ICON} icon_sha)
file(SIZE ${notices} notices_size)
file(SHA256 ${program} program_sha)
file(SHA256 ${notices} notices_sha)
file(SHA256 ${payload} payload_sha)
file(SHA256 ${uninstaller} uninstaller_sha)

math(EXPR icon_offset "${program_size} + ${notices_size}")
file(READ ${ICON} icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1," icon_hex "${icon_hex}")
string(REGEX REPLACE ",$" "" icon_hex "${icon_hex}")
set(icon_bytes)
string(REPLACE "," ";" icon_list "${icon_hex}")
foreach(byte ${icon_list})
  math(EXPR value "0x${byte}")
  list(APPEND icon_bytes ${value})
endforeach()
list(JOIN icon_bytes "," icon_json)

file(WRITE ${CATALOG}.tmp "[
  {
    \"id\": \"tarnwick\",
    \"name\": \"Tarnwick\",
    \"version\": \"${VERSION}\",
    \"exe\": \"tarnwick-desktop.exe\",
    \"folder\": \"Tarnwick\",
    \"appId\": \"com.brellan.tarnwick\",
    \"icon\": [${icon_json}],
    \"style\": \"wispbrand\",
    \"palette\": \"toffee\",
    \"theme\": \"system\",
    \"payloadSha256\": \"${payload_sha}\",
    \"uninstallerSha256\": \"${uninstaller_sha}\",
    \"files\": [
      {\"path\": \"tarnwick-desktop.exe\", \"size\": ${program_size}, \"offset\": 0, \"sha256\": \"${program_sha}\"},
      {\"path\": \".kvr/THIRD-PARTY-NOTICES.txt\", \"size\": ${notices_size}, \"offset\": ${program_size}, \"sha256\": \"${notices_sha}\"},
      {\"path\": \".kvr/icon.png\", \"size\": ${icon_size}, \"offset\": ${icon_offset}, \"sha256\": \"${icon_sha}\"}
    ]
  }
]
")
file(COPY_FILE ${CATALOG}.tmp ${CATALOG} ONLY_IF_DIFFERENT)
file(REMOVE ${CATALOG}.tmp)
