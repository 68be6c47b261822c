# cmake -DINPUT=<file> -DOUTPUT=<file.c> -P tsj_embed_bytes.cmake: a C source that defines
# tsj_updater_bytes and tsj_updater_size with the bytes of INPUT (what `xxd -i` makes).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty or missing")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.part "/* Made by tsj_embed_bytes.cmake from ${INPUT}. */
#include <stddef.h>
const unsigned char tsj_updater_bytes[] = {${bytes}};
const size_t tsj_updater_size = sizeof tsj_updater_bytes;
")
file(RENAME ${OUTPUT}.part ${OUTPUT})
