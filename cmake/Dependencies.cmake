if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
else()
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(JANSSON REQUIRED IMPORTED_TARGET jansson)
  pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
  pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
  find_package(GTest REQUIRED)
endif()

# The addon is compiled against the headers of the Node.js that loads it. Inside
# Node, libuv and OpenSSL resolve to Node's own copies, so the addon build uses
# Node's uv.h and OpenSSL headers and links neither library.
if(TARVO_BUILD_ADDON)
  if(NOT TARVO_NODE_INCLUDE_DIR)
    execute_process(COMMAND node -p "require('path').resolve(process.execPath, '../../include/node')"
                    OUTPUT_VARIABLE TARVO_NODE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT EXISTS "${TARVO_NODE_INCLUDE_DIR}/node.h")
    message(FATAL_ERROR "Node.js headers not found in '${TARVO_NODE_INCLUDE_DIR}'; set TARVO_NODE_INCLUDE_DIR")
  endif()
  set(TARVO_NAN_INCLUDE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/node_modules/nan")
  if(NOT EXISTS "${TARVO_NAN_INCLUDE_DIR}/nan.h")
    message(FATAL_ERROR "nan.h not found; run 'npm ci' in ${CMAKE_CURRENT_SOURCE_DIR} first")
  endif()
endif()
