# The project's own flags. None of them may reach a target of a project that links the
# launcher kit: the kit's libraries take the compile flags privately and only inside
# this build (updater_kit_library), and only the project's own programs get the link
# options.

# Warnings, the Windows definitions and debug information: how every source file of the
# project is compiled.
add_library(updater_compile_flags INTERFACE)
target_compile_options(updater_compile_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(UPDATER_SANITIZE)
  target_compile_options(updater_compile_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()
if(WIN32)
  # UTF-8 inside, wide APIs outside.
  target_compile_definitions(updater_compile_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Debug information for every build: the shipped programs keep it in a separate file
  # (cmake/WindowsPrograms.cmake), so a crash address can be read in any build type.
  target_compile_options(updater_compile_flags INTERFACE -g)
endif()

# The project's programs and the libraries only they link: the compile flags and the link options.
add_library(updater_flags INTERFACE)
target_link_libraries(updater_flags INTERFACE updater_compile_flags)
if(UPDATER_SANITIZE)
  target_link_options(updater_flags INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
  # No DLLs beyond the system's.
  target_link_options(updater_flags INTERFACE -static -static-libgcc -static-libstdc++)
  # Address-space randomisation and no execution from data pages (the linker's defaults
  # today, asked for by name so that the product check never depends on them).
  target_link_options(updater_flags INTERFACE -Wl,--dynamicbase,--nxcompat)
endif()

# updater_kit_library(<target>)
# A static library of the launcher kit: compiled with the project's flags, which stay
# private to it, and installed as part of the package under the name qelvyn_<target>.
# Its objects need the sanitizers' run-time libraries in a sanitizer build: that is the
# one link option such a build passes on.
function(updater_kit_library target)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:updater_compile_flags>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME qelvyn_${target})
  if(UPDATER_SANITIZE)
    target_link_options(${target} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()
