# Writes the SHA-256 of EXECUTABLE into OUTPUT as BRIVANE_TREEPACKER_RECTANGLE_SHA256; the file
# is replaced only when the digest changed, so unchanged builds recompile nothing.
file(SHA256 "${EXECUTABLE}" digest)
set(text "#pragma once\n#define BRIVANE_TREEPACKER_RECTANGLE_SHA256 \"${digest}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
