# Writes the bytes of IN as a C++ string view named NAME (in NAMESPACE) into OUT. The array is named
# after the view too: batched builds compile several of these files as one. With LANG=C, OUT is a C
# header instead: a NUL-terminated char array named NAME.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
if(LANG STREQUAL "C")
  file(WRITE "${OUT}" "/* Generated from ${IN}; do not edit. */\n#pragma once\nstatic const char ${NAME}[] = {${bytes}0};\n")
else()
  file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace ${NAMESPACE} {\nnamespace {\nconstexpr char ${NAME}Bytes[] = {${bytes}0};\n}\nextern const std::string_view ${NAME};\nconst std::string_view ${NAME}(${NAME}Bytes, ${size});\n}\n")
endif()
