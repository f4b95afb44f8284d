# add_gauge_module(NAME SOURCES ... RESOURCES file.rc [KEEPS_INSTANCE] [LINK libs...]
#                  [DEFINES defs...] [STAGE_DIR dir])
#
# Builds one gauge module from the shared frame, the gauge's sources and its resource
# script, and stages it in GAUGE_DIST_DIR:
#   Linux           NAME.so, no C runtime, exports Linkage, ImportTable, ModuleEntry and
#                   ModuleResources; leaves GetActiveWindow and DirectSoundCreate to the host
#   Windows         NAME.gau, no C runtime, exports exactly Linkage and ImportTable,
#                   imports only from KERNEL32, USER32 and DSOUND
# KEEPS_INSTANCE gives the module the entry that stores its instance handle.

set(GAUGE_FRAME_DIR "${PROJECT_SOURCE_DIR}/frame")

# Compile options of all code that runs inside a module: no exceptions, no RTTI, no runtime
# start-up, nothing visible but the exports.
add_library(gauge_code INTERFACE)
target_include_directories(gauge_code INTERFACE "${PROJECT_SOURCE_DIR}")
target_compile_options(gauge_code INTERFACE
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
  -fno-stack-protector -fvisibility=hidden -fvisibility-inlines-hidden
  $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>
  # Module records are constant tables: one that leaves a field out is a mistake here.
  -Werror=missing-field-initializers)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  # The plain i686 instruction set; doubles are stored back to 64 bits at every assignment.
  target_compile_options(gauge_code INTERFACE -march=i686 -mtune=generic -ffloat-store)
endif()

# The resource script and the files it names, in `out_var`, so that a changed script, bitmap
# or clip rebuilds the module; a changed script also configures again.
function(_gauge_resource_files rc out_var)
  file(STRINGS "${rc}" rc_lines REGEX "\"[^\"]+\"")
  get_filename_component(rc_dir "${rc}" DIRECTORY)
  set(files "${rc}")
  foreach(rc_line IN LISTS rc_lines)
    if(rc_line MATCHES "\"([^\"]+)\"")
      list(APPEND files "${rc_dir}/${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${rc}")
  set(${out_var} "${files}" PARENT_SCOPE)
endfunction()

function(_gauge_embed_native target rc)
  set(out_asm "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S")
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  _gauge_resource_files("${rc}" deps)
  add_custom_command(
    OUTPUT "${out_asm}" "${out_cpp}"
    COMMAND "${CMAKE_COMMAND}" -DRC=${rc} -DMODULE_FILE=${target}.so
            -DOUT_ASM=${out_asm} -DOUT_CPP=${out_cpp}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake"
    DEPENDS ${deps} "${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake"
    COMMENT "Embedding resources of ${target}")
  set_source_files_properties("${out_asm}" PROPERTIES LANGUAGE ASM OBJECT_DEPENDS "${deps}")
  target_sources(${target} PRIVATE "${out_asm}" "${out_cpp}"
                 "${PROJECT_SOURCE_DIR}/platform/native/resources.cpp")
endfunction()

function(_gauge_embed_windows target rc)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.o")
  _gauge_resource_files("${rc}" deps)
  get_filename_component(rc_dir "${rc}" DIRECTORY)
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_RC_COMPILER}" --include-dir "${rc_dir}" -i "${rc}" -O coff -o "${out}"
    WORKING_DIRECTORY "${rc_dir}"
    DEPENDS ${deps}
    COMMENT "Compiling resources of ${target}")
  target_sources(${target} PRIVATE "${out}")
  set_source_files_properties("${out}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
endfunction()

function(add_gauge_module name)
  cmake_parse_arguments(G "KEEPS_INSTANCE" "RESOURCES;STAGE_DIR" "SOURCES;LINK;DEFINES" ${ARGN})
  # A gauge folder added with a stage folder of its own (add_gauge_folder) stages there.
  if(NOT G_STAGE_DIR AND GAUGE_FOLDER_STAGE_DIR)
    set(G_STAGE_DIR "${GAUGE_FOLDER_STAGE_DIR}")
  endif()
  if(NOT G_STAGE_DIR)
    set(G_STAGE_DIR "${GAUGE_DIST_DIR}")
    set_property(GLOBAL APPEND PROPERTY GAUGE_MODULES ${name})
  endif()
  set_property(GLOBAL PROPERTY GAUGE_LAST_MODULE ${name})
  add_library(${name} SHARED ${G_SOURCES}
    "${GAUGE_FRAME_DIR}/module.cpp" "${GAUGE_FRAME_DIR}/entry.cpp" "${GAUGE_FRAME_DIR}/memory.cpp")
  target_link_libraries(${name} PRIVATE gauge_code ${G_LINK})
  target_compile_definitions(${name} PRIVATE ${G_DEFINES})
  if(G_KEEPS_INSTANCE)
    target_compile_definitions(${name} PRIVATE FRAME_KEEPS_INSTANCE)
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME "${name}")

  if(WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ".gau")
    _gauge_embed_windows(${name} "${G_RESOURCES}")
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
      set(entry "_DllMain@12")
    else()
      set(entry "DllMain")
    endif()
    target_sources(${name} PRIVATE "${GAUGE_FRAME_DIR}/exports.def")
    target_link_options(${name} PRIVATE
      -nostdlib -static-libgcc -Wl,--entry=${entry}
      -Wl,--image-base=0x10000000 -Wl,--disable-dynamicbase,--disable-nxcompat
      -Wl,--disable-auto-import -Wl,--no-insert-timestamp -Wl,--strip-all)
    # The system libraries come last, after whatever the module's own libraries import.
    target_link_libraries(${name} PRIVATE kernel32 user32 gcc)
  else()
    set_target_properties(${name} PROPERTIES SUFFIX ".so")
    _gauge_embed_native(${name} "${G_RESOURCES}")
    target_link_options(${name} PRIVATE -nostdlib -Wl,-Bsymbolic -Wl,--as-needed
      "-Wl,--version-script=${GAUGE_FRAME_DIR}/exports.map")
    target_link_libraries(${name} PRIVATE gcc)
  endif()

  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${G_STAGE_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${name}>" "${G_STAGE_DIR}/"
    VERBATIM)
endfunction()

# add_gauge_folder(FOLDER LINE_VAR [STAGE_DIR dir] [BINARY_DIR dir])
#
# Builds the gauge of FOLDER (a path from the project's root, whose CMakeLists.txt is one
# add_gauge_module call) and sets LINE_VAR to its line of the gauge list: "FOLDER NAME".
# With STAGE_DIR the module stages there and stays out of the shipped modules; BINARY_DIR
# is where it builds (by default the same path under the build folder).
function(add_gauge_folder folder line_var)
  cmake_parse_arguments(G "" "STAGE_DIR;BINARY_DIR" "" ${ARGN})
  if(NOT G_BINARY_DIR)
    set(G_BINARY_DIR "${CMAKE_BINARY_DIR}/${folder}")
  endif()
  set(GAUGE_FOLDER_STAGE_DIR "${G_STAGE_DIR}")
  set_property(GLOBAL PROPERTY GAUGE_LAST_MODULE "")
  add_subdirectory("${PROJECT_SOURCE_DIR}/${folder}" "${G_BINARY_DIR}")
  get_property(name GLOBAL PROPERTY GAUGE_LAST_MODULE)
  if(NOT name)
    message(FATAL_ERROR "${folder}/CMakeLists.txt builds no gauge: it should be one add_gauge_module call")
  endif()
  set(${line_var} "${folder} ${name}" PARENT_SCOPE)
endfunction()

# write_gauge_list(FILE LINES...): the gauge list as the bench and the release tools read it,
# one "FOLDER NAME" line per gauge, in the list's order.
function(write_gauge_list file)
  set(text "# Written by the build from GAUGE_FOLDERS (gauges/CMakeLists.txt): one gauge a line,\n")
  string(APPEND text "# its folder from the source root and its module's name, in the list's order.\n")
  foreach(line IN LISTS ARGN)
    string(APPEND text "${line}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${file}" CONTENT "${text}")
endfunction()
