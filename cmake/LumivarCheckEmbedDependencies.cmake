# cmake -DNINJA=<ninja> -DBUILD=<build dir> -DMANIFEST=<manifest> -DOBJECTS=<obj;obj> -P this-file
# Fails unless every file of an embedding manifest is an input of each given object (the resource
# table and the build stamp). The compiler's dependency scan cannot see .incbin inputs, so without
# these edges an edited kernel would ship stale and cached GPU programs would survive the edit.
file(STRINGS "${MANIFEST}" rows)
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND "${NINJA}" -C "${BUILD}" -t query "${object}"
    OUTPUT_VARIABLE inputs RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ninja does not know ${object}")
  endif()
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^.*\t" "" file "${row}")
    string(FIND "${file}" "${BUILD}/" inside)
    if(inside EQUAL 0)
      string(LENGTH "${BUILD}/" skip)
      string(SUBSTRING "${file}" ${skip} -1 file)
    endif()
    string(FIND "${inputs}" "| ${file}\n" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${object} does not depend on the embedded file ${file}")
    endif()
  endforeach()
endforeach()
message(STATUS "every embedded file is a dependency of ${OBJECTS}")
