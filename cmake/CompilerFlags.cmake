# Warnings and link options shared by every target of the project.
add_library(updater_flags INTERFACE)
target_compile_options(updater_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)

if(UPDATER_SANITIZE)
  target_compile_options(updater_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(updater_flags INTERFACE -fsanitize=address,undefined)
endif()

if(WIN32)
  # UTF-8 inside, wide APIs outside; no DLLs beyond the system's.
  target_compile_definitions(updater_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  target_link_options(updater_flags INTERFACE -static -static-libgcc -static-libstdc++)
  # Address-space randomisation and no execution from data pages (the linker's defaults
  # today, asked for by name so that the product check never depends on them).
  target_link_options(updater_flags INTERFACE -Wl,--dynamicbase,--nxcompat)
  # Debug information for every build: the shipped programs keep it in a separate file
  # (cmake/WindowsPrograms.cmake), so a crash address can be read in any build type.
  target_compile_options(updater_flags INTERFACE -g)
endif()
