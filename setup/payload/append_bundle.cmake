# Appends "payload.bin" and "Uninstall.exe" to the setup program with the
# trailer the program reads when it travels alone
# (cmake -DPROGRAM=... -DPAYLOAD=... -DUNINSTALLER=... -P append_bundle.cmake).
file(SIZE ${PAYLOAD} payload_size)
file(SIZE ${UNINSTALLER} uninstaller_size)
function(twenty_digits value out)
  string(LENGTH "${value}" length)
  math(EXPR pad "20 - ${length}")
  string(REPEAT "0" ${pad} zeros)
  set(${out} "${zeros}${value}" PARENT_SCOPE)
endfunction()
twenty_digits(${payload_size} payload_digits)
twenty_digits(${uninstaller_size} uninstaller_digits)
set(trailer ${PROGRAM}.trailer)
file(WRITE ${trailer} "KVRBNDL1 ${payload_digits} ${uninstaller_digits}\n")
execute_process(COMMAND cat ${PROGRAM} ${PAYLOAD} ${UNINSTALLER} ${trailer} OUTPUT_FILE ${PROGRAM}.bundled
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the setup program could not be bundled")
endif()
file(CHMOD ${PROGRAM}.bundled PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                          WORLD_READ WORLD_EXECUTE)
file(RENAME ${PROGRAM}.bundled ${PROGRAM})
file(REMOVE ${trailer})
