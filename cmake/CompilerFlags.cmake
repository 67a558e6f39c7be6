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
endif()
