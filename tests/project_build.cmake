# Builds the example project as a user would: the README shows its project
# file as it stands, tesk build makes a complete patch from it, and a script
# named but missing stops it with a non-zero status and no patch.
#   cmake -DTESK=... [-DEMULATOR=...] -DEXAMPLES=... -DREADME=... -DWORK=...
#         -P project_build.cmake

# The README holds the project file word for word.
file(READ "${EXAMPLES}/tesk.toml" project)
string(REPLACE "\r\n" "\n" project "${project}")
file(READ "${README}" readme)
string(FIND "${readme}" "${project}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not show examples/tesk.toml as it stands")
endif()

# Builds a fresh copy of the example with `text` as its project file; sets
# `result` and `output`.
function(build_project name text)
  set(folder "${WORK}/${name}")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(COPY "${EXAMPLES}/intro.tbl" "${EXAMPLES}/intro.txt" DESTINATION "${folder}")
  file(WRITE "${folder}/tesk.toml" "${text}")
  execute_process(COMMAND ${EMULATOR} ${TESK} build WORKING_DIRECTORY "${folder}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(result "${status}" PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

build_project(example "${project}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tesk build failed (${result}):\n${output}")
endif()
# PATCH, three records (the tree, the text, the pointers), EOF.
file(READ "${WORK}/example/intro-patch.ips" patch HEX)
string(SUBSTRING "${patch}" 0 10 head)
string(LENGTH "${patch}" digits)
math(EXPR tail_at "${digits} - 6")
string(SUBSTRING "${patch}" ${tail_at} 6 tail)
if(NOT head STREQUAL "5041544348" OR NOT tail STREQUAL "454f46" OR
   digits LESS 24000)
  message(FATAL_ERROR "intro-patch.ips is not PATCH, the records and EOF")
endif()

# A script named but missing: a non-zero status and no patch.
string(REPLACE "name = \"intro\"" "name = \"intor\"" typo "${project}")
if(typo STREQUAL project)
  message(FATAL_ERROR "tesk.toml names its script in an unexpected way")
endif()
build_project(typo "${typo}")
if(result EQUAL 0)
  message(FATAL_ERROR "tesk build passed with a missing script:\n${output}")
endif()
if(EXISTS "${WORK}/typo/intro-patch.ips")
  message(FATAL_ERROR "tesk build left a patch behind with a missing script")
endif()
