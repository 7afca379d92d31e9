# Rules of the tree that no compiler checks, run as the native build's ctest entry `source_rules`:
# cmake -DOLVO_SOURCE_DIR=<repository> -P cmake/source_rules.cmake
#
# - No ComPtr::Attach: mingw-w64 10's adds a reference and other toolchains' do not, so a reference that is
#   already counted is adopted through olvo::adopt_reference (windows/shared/com_adopt_win.h) alone.
file(GLOB_RECURSE sources "${OLVO_SOURCE_DIR}/windows/*.h" "${OLVO_SOURCE_DIR}/windows/*.cpp"
     "${OLVO_SOURCE_DIR}/tools/*.h" "${OLVO_SOURCE_DIR}/tools/*.cpp" "${OLVO_SOURCE_DIR}/bench/*.h"
     "${OLVO_SOURCE_DIR}/bench/*.cpp")
set(broken "")
foreach(source IN LISTS sources)
  if(source MATCHES "/node_modules/")
    continue()
  endif()
  file(STRINGS "${source}" lines REGEX "(\\.|->)Attach[ \t]*\\(")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH rel "${OLVO_SOURCE_DIR}" "${source}")
    string(APPEND broken "\n  ${rel}: ${line}")
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "ComPtr::Attach found (adopt through olvo::adopt_reference):${broken}")
endif()
