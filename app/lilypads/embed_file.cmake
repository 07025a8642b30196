# Writes the bytes of INPUT as a C++ array named NAME (with NAME_size) into OUTPUT, so a program
# carries a file made at build time.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}
  "// Made at build time from ${INPUT}.\n"
  "#include <cstddef>\n\n"
  "namespace lilypads {\n\n"
  "extern const unsigned char ${NAME}[] = {\n  ${bytes}\n};\n"
  "extern const std::size_t ${NAME}_size = ${size};\n\n"
  "}  // namespace lilypads\n")
