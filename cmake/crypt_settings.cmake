# The constants of the enciphered data-file layout. The writer and the reader of one build share
# them, so files sealed by a build with other values do not open. Changing them changes no code
# and no layout; they obscure data and protect nothing (every key can be derived from the file).
#
#   korvex_crypt_settings(<source files of the current folder>...)
# compiles those sources with the three values as string macros of hex digits (the marker too, so
# that no character of it needs escaping on a command line).
set(KORVEX_CRYPT_MARKER "KORVEX-ENCIPHERED-DATA-001" CACHE STRING
    "Marker text of enciphered data files: 26 printable ASCII characters")
set(KORVEX_CRYPT_KEY_A "EAC324CCA5352400C367A8BD0D3800AF" CACHE STRING
    "Key block A of enciphered data files (enciphers the length block): 32 hex digits")
set(KORVEX_CRYPT_KEY_B "DE875F757B32E60CAAABC7EC997E02C7" CACHE STRING
    "Key block B of enciphered data files (enciphers the derived keys): 32 hex digits")

string(LENGTH "${KORVEX_CRYPT_MARKER}" _korvex_marker_length)
if(NOT _korvex_marker_length EQUAL 26 OR NOT "${KORVEX_CRYPT_MARKER}" MATCHES "^[ -~]*$")
  message(FATAL_ERROR "KORVEX_CRYPT_MARKER must be 26 printable ASCII characters")
endif()
foreach(_korvex_key KORVEX_CRYPT_KEY_A KORVEX_CRYPT_KEY_B)
  if(NOT ${_korvex_key} MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${_korvex_key} must be 32 hex digits")
  endif()
  string(LENGTH "${${_korvex_key}}" _korvex_key_length)
  if(NOT _korvex_key_length EQUAL 32)
    message(FATAL_ERROR "${_korvex_key} must be 32 hex digits")
  endif()
endforeach()

function(korvex_crypt_settings)
  string(HEX "${KORVEX_CRYPT_MARKER}" marker_hex)
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS
               "KORVEX_CRYPT_MARKER_HEX=\"${marker_hex}\""
               "KORVEX_CRYPT_KEY_A=\"${KORVEX_CRYPT_KEY_A}\""
               "KORVEX_CRYPT_KEY_B=\"${KORVEX_CRYPT_KEY_B}\"")
endfunction()
