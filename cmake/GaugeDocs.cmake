# Remakes what is made from the gauge list and the 32-bit modules, in the source tree:
# tools/release/README.txt, the gauges' pictures in docs/pictures/ and README.md's two tables
# of the gauges. Run by the `gauge_docs` target (tools/release/CMakeLists.txt):
#
#   cmake -DMAKE_README=... -DSOURCE_DIR=... -DMODULES=... -DGAUGE_LIST=... -P GaugeDocs.cmake
set(ENV{GAUGE_LIST} "${GAUGE_LIST}")

function(make_readme)
  execute_process(COMMAND "${MAKE_README}" ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_readme ${ARGN}: ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

make_readme("${SOURCE_DIR}" "${MODULES}")
file(WRITE "${SOURCE_DIR}/tools/release/README.txt" "${out}")

file(GLOB old_pictures "${SOURCE_DIR}/docs/pictures/*.png")
if(old_pictures)
  file(REMOVE ${old_pictures})
endif()
make_readme("${SOURCE_DIR}" "${MODULES}" "${SOURCE_DIR}/docs/pictures")

# README.md: each table runs from its first line to the blank line after it.
make_readme(--markdown "${SOURCE_DIR}")
string(FIND "${out}" "\n\n" split)
string(SUBSTRING "${out}" 0 ${split} gauge_table)
math(EXPR picture_start "${split} + 2")
string(SUBSTRING "${out}" ${picture_start} -1 picture_table)
string(REGEX REPLACE "\n$" "" picture_table "${picture_table}")
file(READ "${SOURCE_DIR}/README.md" readme)
function(replace_table text first_line table out_var)
  string(FIND "${text}" "\n${first_line}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no table starting with '${first_line}'")
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n\n" length)
  string(SUBSTRING "${text}" 0 ${start} before)
  string(SUBSTRING "${rest}" ${length} -1 after)
  set(${out_var} "${before}${table}${after}" PARENT_SCOPE)
endfunction()
replace_table("${readme}" "| Gauge | What it is |" "${gauge_table}" readme)
string(REGEX MATCH "^[^\n]*" picture_header "${picture_table}")
replace_table("${readme}" "${picture_header}\n|---|" "${picture_table}" readme)
file(WRITE "${SOURCE_DIR}/README.md" "${readme}")
message(STATUS "remade tools/release/README.txt, docs/pictures/ and README.md's gauge tables")
