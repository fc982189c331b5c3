# Makes the trust of twk-invoke-testtrust into DIR (run by the build, with
# cmake -P):
#   ca.pem                     a throwaway root authority (its key is deleted)
#   server.pem, server.key     a certificate for 127.0.0.1 signed by it
#   release.pem                a release key from twk-release-sign keygen
#   test_trust.cpp             product_trust.cpp.in (TEMPLATE) filled with
#                              these and SERVER
# Inputs: DIR, SERVER, TEMPLATE, OPENSSL, RELEASE_SIGN. Every run makes new
# keys; nothing here leaves the build folder.
foreach(var DIR SERVER TEMPLATE OPENSSL RELEASE_SIGN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_test_trust: ${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make_test_trust: ${ARGN}: ${rc}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})

run(${OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Tarnwick test update CA"
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
run(${OPENSSL} req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
    -addext "subjectAltName=IP:127.0.0.1" -addext "basicConstraints=critical,CA:FALSE"
    -addext "extendedKeyUsage=serverAuth")
run(${OPENSSL} x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 3650
    -copy_extensions copy -out server.pem)
file(REMOVE ${DIR}/ca.key ${DIR}/server.csr)

run(${RELEASE_SIGN} keygen release.pem)
set(TWK_RELEASE_PUBLIC_KEY "${run_output}")
if(NOT TWK_RELEASE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "make_test_trust: twk-release-sign printed no public key: ${TWK_RELEASE_PUBLIC_KEY}")
endif()
set(TWK_UPDATE_SERVER "${SERVER}")
file(READ ${DIR}/ca.pem TWK_UPDATE_CA_PEM)
configure_file(${TEMPLATE} ${DIR}/test_trust.cpp @ONLY)
