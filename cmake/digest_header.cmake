# Writes the SHA-256 of EXECUTABLE into OUTPUT as MACRO (BRIVANE_TREEPACKER_RECTANGLE_SHA256 when
# not given); the file is replaced only when the digest changed, so unchanged builds recompile
# nothing.
if(NOT MACRO)
  set(MACRO BRIVANE_TREEPACKER_RECTANGLE_SHA256)
endif()
file(SHA256 "${EXECUTABLE}" digest)
set(text "#pragma once\n#define ${MACRO} \"${digest}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
