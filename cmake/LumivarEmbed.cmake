# lumivar_embed_resources(<target> [MANIFEST <file>]
#                         RESOURCES <name> <file> <TEXT|DATA> [<name> <file> <TEXT|DATA>]...)
#
# Embeds files into <target> as named blobs that core::LoadResource serves, and gives the target its
# own build stamp (core::ProductInfo::BuildDate).
#
# - Names follow the resource-naming rule at configure time: ASCII letters upper case, blank -> "+",
#   backslash -> "/" ("kernels/Pipeline Raw.cl" is stored as "KERNELS/PIPELINE+RAW.CL"). Two names
#   that transform alike fail the configure.
# - Relative files are taken from the calling folder; files outside the repository are accepted.
# - The blobs go in through .incbin in a generated assembler file, never as hex arrays (megabyte
#   LUTs would make huge units). The compiler's dependency scan cannot see .incbin inputs, so every
#   file is an explicit dependency of that unit and of the build-stamp unit: editing an embedded
#   file rebuilds both, and a GPU program cached against the old stamp is rebuilt.
# - MANIFEST writes one line per blob, "<name>\t<TEXT|DATA>\t<absolute file>", with the name as
#   given (untransformed), for the test that reads every blob back.
# Rewrites a generated file only when its content changes, so that a re-configure rebuilds nothing.
function(_lumivar_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

function(lumivar_embed_resources target)
  set(manifest "")
  set(triples "")
  set(mode "")
  foreach(arg IN LISTS ARGN)
    if(mode STREQUAL "" AND arg STREQUAL "MANIFEST")
      set(mode manifest)
    elseif(mode STREQUAL "manifest")
      set(manifest ${arg})
      set(mode "")
    elseif(arg STREQUAL "RESOURCES" AND mode STREQUAL "")
      set(mode resources)
    elseif(mode STREQUAL "resources")
      list(APPEND triples "${arg}")
    else()
      message(FATAL_ERROR "lumivar_embed_resources(${target}): unexpected argument '${arg}'")
    endif()
  endforeach()
  list(LENGTH triples count)
  math(EXPR remainder "${count} % 3")
  if(NOT remainder EQUAL 0)
    message(FATAL_ERROR "lumivar_embed_resources(${target}): RESOURCES takes <name> <file> <TEXT|DATA> triples")
  endif()

  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(blobs "")
  set(table "")
  set(manifest_text "")
  set(files "")
  set(seen "")
  set(index 0)
  math(EXPR last "${count} - 1")
  if(count GREATER 0)
    foreach(i RANGE 0 ${last} 3)
      math(EXPR fi "${i} + 1")
      math(EXPR ti "${i} + 2")
      list(GET triples ${i} name)
      list(GET triples ${fi} file)
      list(GET triples ${ti} type)
      if(NOT type MATCHES "^(TEXT|DATA)$")
        message(FATAL_ERROR "lumivar_embed_resources(${target}): '${name}' has type '${type}', not TEXT or DATA")
      endif()
      if(NOT IS_ABSOLUTE "${file}")
        set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
      endif()
      cmake_path(NORMAL_PATH file)
      # Files in the build tree may be made by a build step (the generated built-in LUTs): they need
      # not exist yet at configure time; the caller makes the target depend on their step.
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${file}" NORMALIZE in_build_tree)
      if((NOT EXISTS "${file}" AND NOT in_build_tree) OR IS_DIRECTORY "${file}")
        message(FATAL_ERROR "lumivar_embed_resources(${target}): no file '${file}' for '${name}'")
      endif()
      if(file MATCHES "[\"\n]")
        message(FATAL_ERROR "lumivar_embed_resources(${target}): cannot embed '${file}' (quote or line end in the path)")
      endif()
      string(TOUPPER "${name}" stored)
      string(REPLACE " " "+" stored "${stored}")
      string(REPLACE "\\" "/" stored "${stored}")
      if(stored MATCHES "[\"\n]")
        message(FATAL_ERROR "lumivar_embed_resources(${target}): name '${name}' holds a quote or a line end")
      endif()
      list(FIND seen "${stored}" clash)
      if(NOT clash EQUAL -1)
        message(FATAL_ERROR "lumivar_embed_resources(${target}): '${name}' is stored as '${stored}', like an earlier resource")
      endif()
      list(APPEND seen "${stored}")
      if(type STREQUAL "TEXT")
        set(code 1)
      else()
        set(code 2)
      endif()
      string(REPLACE "\\" "\\\\" asm_file "${file}")
      string(APPEND blobs
        "        .p2align 4\n"
        ".Lres_data_${index}:\n"
        "        .incbin \"${asm_file}\"\n"
        ".Lres_end_${index}:\n"
        "        .byte 0\n"
        ".Lres_name_${index}:\n"
        "        .asciz \"${stored}\"\n")
      string(APPEND table
        "        .long ${code}, 0\n"
        "        .quad .Lres_name_${index}, .Lres_data_${index}, .Lres_end_${index} - .Lres_data_${index}\n")
      string(APPEND manifest_text "${name}\t${type}\t${file}\n")
      list(APPEND files "${file}")
      math(EXPR index "${index} + 1")
    endforeach()
  endif()

  # The table: {u32 type (1 TEXT, 2 DATA), u32 0, const char* name, const u8* data, u64 size} per
  # blob, plus the count. Hidden, so each shared object that embeds resources serves its own.
  string(CONCAT asm
    "/* Generated by lumivar_embed_resources for ${target}; do not edit. */\n"
    "        .section .rodata.lumivar_resources,\"a\",@progbits\n"
    "${blobs}"
    "        .section .data.rel.ro.lumivar_resources,\"aw\",@progbits\n"
    "        .p2align 3\n"
    "        .globl lumivar_resources\n"
    "        .hidden lumivar_resources\n"
    "        .type lumivar_resources, @object\n"
    "lumivar_resources:\n"
    "${table}"
    "        .size lumivar_resources, . - lumivar_resources\n"
    "        .globl lumivar_resource_count\n"
    "        .hidden lumivar_resource_count\n"
    "        .type lumivar_resource_count, @object\n"
    "lumivar_resource_count:\n"
    "        .quad ${index}\n"
    "        .size lumivar_resource_count, 8\n"
    "        .section .note.GNU-stack,\"\",@progbits\n")
  # Written only when changed, so a re-configure does not rebuild the blobs.
  _lumivar_write_if_changed(${gen}.S "${asm}")
  _lumivar_write_if_changed(${gen}_build_date.cpp
    "// Generated by lumivar_embed_resources for ${target}; do not edit.\n// Rebuilt whenever an embedded file changes (OBJECT_DEPENDS), so the stamp follows the blobs.\nextern \"C\" __attribute__((visibility(\"hidden\"))) const char lumivar_build_date[] = __DATE__ \" \" __TIME__;\n")
  if(manifest)
    _lumivar_write_if_changed(${manifest} "${manifest_text}")
  endif()
  target_sources(${target} PRIVATE ${gen}.S ${gen}_build_date.cpp)
  set_source_files_properties(${gen}.S ${gen}_build_date.cpp PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()

# lumivar_kernel_resources(<out-var>)
#
# Sets <out-var> to the resource triples of the GPU programs, for lumivar_embed_resources: every kernel
# source and header in kernels/ as "kernels/<name>", and the CUDA toolkit's half-precision headers as
# "kernels/cuda_fp16.h" and "kernels/cuda_fp16.hpp" (NVRTC compiles the kernels with them as named
# headers). The toolkit's files are NVIDIA's: they are read from the toolkit when the blobs are
# assembled and never enter the source tree. Without a toolkit both are empty stand-ins in the build
# tree (only CUDA programs include them). The plug-in and the tests that compile its programs from
# resources embed the same list.
function(lumivar_kernel_resources out)
  set(resources "")
  foreach(header cuda_fp16.h cuda_fp16.hpp)
    if(LUMIVAR_CUDA_INCLUDE_DIR AND EXISTS ${LUMIVAR_CUDA_INCLUDE_DIR}/${header})
      list(APPEND resources "kernels/${header}" "${LUMIVAR_CUDA_INCLUDE_DIR}/${header}" TEXT)
    else()
      set(stand_in ${CMAKE_BINARY_DIR}/cuda_stand_ins/${header})
      if(NOT EXISTS ${stand_in})
        file(WRITE ${stand_in} "")
      endif()
      list(APPEND resources "kernels/${header}" "${stand_in}" TEXT)
    endif()
  endforeach()
  file(GLOB kernel_files CONFIGURE_DEPENDS ${LUMIVAR_ROOT}/kernels/*.h ${LUMIVAR_ROOT}/kernels/*.cl ${LUMIVAR_ROOT}/kernels/*.cu)
  foreach(file IN LISTS kernel_files)
    get_filename_component(name "${file}" NAME)
    list(APPEND resources "kernels/${name}" "${file}" TEXT)
  endforeach()
  set(${out} ${resources} PARENT_SCOPE)
endfunction()
