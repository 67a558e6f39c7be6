# What every Windows program of the project carries: a version resource that file
# properties, software inventories and crash reports read, and its debug information in a
# separate file beside it rather than inside the shipped executable. Both functions do
# nothing in a build for another system, so a target can call them unconditionally.

set(UPDATER_COMPANY_NAME "QEL VYN")
set(UPDATER_PRODUCT_NAME "QEL VYN")
set(_updater_version_template ${CMAKE_CURRENT_LIST_DIR}/version_resource.rc.in)

# updater_add_version_resource(<target> "<file description>")
# Adds a VERSIONINFO resource to an executable or DLL target: the project's version as
# FileVersion and ProductVersion, the build identity as Comments, the description, and the
# target's own file name.
function(updater_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(UPDATER_RC_FILE_TYPE "0x1L")  # VFT_APP
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(UPDATER_RC_FILE_TYPE "0x2L")  # VFT_DLL
  else()
    message(FATAL_ERROR "updater_add_version_resource: ${target} is a ${type}, not an executable or a DLL")
  endif()

  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      message(FATAL_ERROR "updater_add_version_resource: the project version needs four numbers, it is ${PROJECT_VERSION}")
    endif()
  endforeach()
  set(UPDATER_RC_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
  set(UPDATER_RC_VERSION_TEXT "${PROJECT_VERSION}")
  set(UPDATER_RC_TARGET "${target}")
  # Resource strings double their quotes; a backslash starts an escape.
  foreach(text description UPDATER_BUILD_IDENTITY UPDATER_COMPANY_NAME UPDATER_PRODUCT_NAME)
    string(REPLACE "\\" "\\\\" escaped "${${text}}")
    string(REPLACE "\"" "\"\"" escaped "${escaped}")
    set(UPDATER_RC_${text} "${escaped}")
  endforeach()

  file(READ ${_updater_version_template} template)
  string(CONFIGURE "${template}" content @ONLY)
  set(generated ${PROJECT_BINARY_DIR}/generated/resources/${target}_version.rc)
  # GENERATE rather than configure_file: the file name comes from a generator expression.
  file(GENERATE OUTPUT ${generated} CONTENT "${content}")
  target_sources(${target} PRIVATE ${generated})
endfunction()

# updater_split_debug_info(<target>)
# After each link, moves the target's debug information to "<file>.debug" beside it
# (objcopy --only-keep-debug), strips the target and links it to that file by a
# .gnu_debuglink section, through which debuggers and addr2line find the symbols again.
function(updater_split_debug_info target)
  if(NOT WIN32)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "updater_split_debug_info: no objcopy for this toolchain (binutils-mingw-w64)")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    COMMENT "Moving the debug information of ${target} to a .debug file beside it"
    VERBATIM)
endfunction()

# updater_windows_program(<target> "<file description>")
# Both of the above: what each program the project ships or runs on Windows gets.
function(updater_windows_program target description)
  updater_add_version_resource(${target} "${description}")
  updater_split_debug_info(${target})
endfunction()
