# The layers' direction, checked on the sources: a file of format/ includes
# nothing of storage/ or cli/, a file of storage/ nothing of format/ or cli/.
#   cmake -DSOURCES=... -P layers.cmake
set(faults "")
foreach(rule "format:storage|cli" "storage:format|cli")
  string(REPLACE ":" ";" rule "${rule}")
  list(GET rule 0 layer)
  list(GET rule 1 forbidden)
  file(GLOB files "${SOURCES}/${layer}/*.h" "${SOURCES}/${layer}/*.cc")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^#include \"(${forbidden})/")
    foreach(line IN LISTS includes)
      string(APPEND faults "\n  ${file}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes against the layers' direction:${faults}")
endif()
