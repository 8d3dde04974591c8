# The Windows build made on Linux: its test programs run under Wine through
# <build>/wine-run, which finds the DLLs of the libraries' prefix and of
# the compiler's runtime.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(gcc_runtime "${libgcc}" DIRECTORY)
set(QUILLET_WINEPATH "${QUILLET_WINDOWS_PREFIX}/bin;${gcc_runtime};/usr/x86_64-w64-mingw32/lib")
set(QUILLET_WINEPREFIX "$ENV{HOME}/.wine")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
