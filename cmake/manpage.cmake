# Writes the manual page selfpatch.1.gz from the tool's own help texts:
# help2man reads `selfpatch --help` and `--version`; each command's --help
# is added whole, and a few paragraphs in the manual's words around them.
#   TOOL  the built selfpatch   OUT  the .1.gz to write   WORK  a scratch folder
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# Text as it stands, in a roff no-fill block: backslashes, leading dots and
# quotes, and hyphens (which roff would print as hyphens, not minus signs)
# escaped.
function(roff_verbatim text result)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${result} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

set(include "[DESCRIPTION]
selfpatch makes self\\-contained file patchers for Windows. A patcher is one
small 32\\-bit Windows program that carries its own patch script: a block of
patch data appended after the marker @._P\\-DATA_.@. Run, it shows one dialog;
for each of up to 16 steps the user names a target file, and Start checks its
size and CRC\\-32, makes a .bak copy, applies the step's operations in place
and reports the bytes written.
.PP
The tool makes such patchers from a patch description (TOML) or from two
files, shows what a patcher holds, and applies, verifies and undoes its steps
without a window.

[COMMANDS]
")
foreach(command build diff inspect apply verify restore)
  run(${TOOL} ${command} --help)
  roff_verbatim("${out}" text)
  string(APPEND include ".SS \"selfpatch ${command}\"\n${text}")
endforeach()
string(APPEND include "
[FILES]
.TP
.I /usr/share/selfpatch/patcher.exe
the bare patcher, the same program as the stub built into selfpatch, for
\\-\\-stub or a look at it.

[SEE ALSO]
The full manual, with the description format, the JSON output and worked
examples:
.I /usr/share/doc/selfpatch/docs/selfpatch.md
.PP
Complete example descriptions:
.I /usr/share/doc/selfpatch/examples/
")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/selfpatch.h2m "${include}")
run(help2man --no-info --section=1 "--name=makes self-contained file patchers for Windows"
    --include=${WORK}/selfpatch.h2m --output=${WORK}/selfpatch.1 ${TOOL})
# Compressed as Debian wants it: at the highest level, without a name or a
# time in the header, so that the same page gives the same bytes.
execute_process(COMMAND gzip -9 -n -c ${WORK}/selfpatch.1 OUTPUT_FILE ${OUT} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "gzip failed (${code})")
endif()
