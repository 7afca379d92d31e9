# qrcodegen, the QR code encoder, as one target for both builds: olvo_qrcodegen (include <qrcodegen.hpp>).
#   native:  Debian's libqrcodegencpp (libqrcodegencpp-dev);
#   windows: the same release's C++ sources, which scripts/deps takes from Debian's source archive into build/deps.
# Its headers are SYSTEM includes and its source is compiled without our warnings: it is not our code to fix.
if(WIN32)
  set(OLVO_QRCODEGEN_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/deps/qrcodegen" CACHE PATH
    "qrcodegen's C++ sources (qrcodegen.hpp and qrcodegen.cpp), as scripts/deps unpacks them")
  if(NOT EXISTS "${OLVO_QRCODEGEN_SOURCE_DIR}/qrcodegen.cpp" OR
     NOT EXISTS "${OLVO_QRCODEGEN_SOURCE_DIR}/qrcodegen.hpp")
    message(FATAL_ERROR "qrcodegen's sources are missing from ${OLVO_QRCODEGEN_SOURCE_DIR}: run scripts/deps")
  endif()
  add_library(olvo_qrcodegen STATIC "${OLVO_QRCODEGEN_SOURCE_DIR}/qrcodegen.cpp")
  target_include_directories(olvo_qrcodegen SYSTEM PUBLIC "${OLVO_QRCODEGEN_SOURCE_DIR}")
  target_compile_options(olvo_qrcodegen PRIVATE -w)
else()
  find_path(OLVO_QRCODEGEN_INCLUDE_DIR qrcodegen.hpp PATH_SUFFIXES qrcodegen REQUIRED)
  find_library(OLVO_QRCODEGEN_LIBRARY qrcodegencpp REQUIRED)
  add_library(olvo_qrcodegen INTERFACE)
  target_include_directories(olvo_qrcodegen SYSTEM INTERFACE "${OLVO_QRCODEGEN_INCLUDE_DIR}")
  target_link_libraries(olvo_qrcodegen INTERFACE "${OLVO_QRCODEGEN_LIBRARY}")
endif()
