# Writes OUT, a C++ source holding the bytes of STUB as BuiltinStub, or an
# empty BuiltinStub when STUB does not exist (yet). Rewrites OUT only when
# its text changes, so that an unchanged stub rebuilds nothing.
if(EXISTS "${STUB}")
  file(READ "${STUB}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  set(from "${STUB}")
else()
  set(size 0)
  set(bytes "0")
  set(from "nothing: ${STUB} was missing when the tool was built")
endif()
set(text "// Generated from ${from}\n#include \"tool/stub.h\"\n\nconst unsigned char BuiltinStub[] = {\n${bytes}\n};\nconst size_t BuiltinStubSize = ${size};\n")
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
